/*
 * Connects to the server in two stages, the context and then the stream, by running the main loop
 * on the caller's thread until each reports ready. Both stages share one deadline, so a slow
 * connection leaves less time for the stream. Once the loop exists, every failure goes through
 * close(), which accepts a half-built state.
 */
#include "platform/audio/pulse_loop.h"

#include <chrono>

namespace halvero::audio {

namespace {
// How long open() waits for the server to accept the context and the stream.
constexpr int kOpenWaitMs = 3000;
constexpr int kOpenPollUs = 20000;
}  // namespace

bool PulseLoop::open(const std::function<pa_stream*(pa_context*)>& makeStream) {
  close();
  loop_ = pa_mainloop_new();
  if (loop_ == nullptr) return false;
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "Halvero");
  if (context_ == nullptr || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    close();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenWaitMs);
  // A failed state is tested before each pass, since it would never turn ready. A pass waits 20 ms
  // at most, so the deadline is noticed soon after it passes.
  auto waitUntil = [&](auto ready, auto failed) {
    while (!ready()) {
      if (failed() || std::chrono::steady_clock::now() >= deadline || !iterate(kOpenPollUs)) return false;
    }
    return true;
  };
  if (!waitUntil([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                 [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); })) {
    close();
    return false;
  }
  stream_ = makeStream(context_);
  if (stream_ == nullptr || !waitUntil([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
                                       [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); })) {
    close();
    return false;
  }
  return true;
}

void PulseLoop::close() {
  // Released in reverse order of making: the stream needs its context, and the context the loop's
  // API.
  if (stream_ != nullptr) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  if (loop_ != nullptr) {
    pa_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

bool PulseLoop::iterate(int timeoutUs) {
  // A timeout with nothing to dispatch counts as success; only negative results are failures.
  if (pa_mainloop_prepare(loop_, timeoutUs) < 0) return false;
  if (pa_mainloop_poll(loop_) < 0) return false;
  return pa_mainloop_dispatch(loop_) >= 0;
}

}  // namespace halvero::audio
