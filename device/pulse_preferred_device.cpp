/*
 * Runs a private PulseAudio main loop on the calling thread, so no callback arrives outside Set.
 * Set connects a context, waits until it is ready, sends one request for the default source or
 * sink and waits for the answer. Both waits share one deadline, and a failure at any step just
 * ends the call.
 */
#include "device/pulse_preferred_device.h"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// One pass of the main loop, waiting at most until the deadline. False once it passed or
// the loop failed.
bool RunOnce(pa_mainloop* loop, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  // Less than a microsecond left truncates to 0 and counts as passed. A negative timeout must not
  // reach the poll, where it would mean waiting without limit.
  if (left <= 0) return false;
  return pa_mainloop_prepare(loop, static_cast<int>(left)) >= 0 && pa_mainloop_poll(loop) >= 0 &&
         pa_mainloop_dispatch(loop) >= 0;
}

// The success flag is ignored: a refusal by the server also ends the wait.
void OnDone(pa_context*, int, void* user) { *static_cast<bool*>(user) = true; }

}  // namespace

void PulsePreferredDevice::Set(halvero::audio::AudioDirection direction,
                               const halvero::audio::AudioDeviceEntry& device) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs_);
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Tamblin");
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) &&
           RunOnce(loop, deadline)) {
    }
    if (state == PA_CONTEXT_READY) {
      bool done = false;
      pa_operation* operation =
          direction == halvero::audio::AudioDirection::capture
              ? pa_context_set_default_source(context, device.backendId.c_str(), OnDone, &done)
              : pa_context_set_default_sink(context, device.backendId.c_str(), OnDone, &done);
      while (operation && !done && RunOnce(loop, deadline)) {
      }
      if (operation) {
        // Still pending at the deadline: the callback must not write to done afterwards.
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
      }
    }
    pa_context_disconnect(context);
  }
  // The context works through the loop's API table, so its reference goes before the loop is
  // freed.
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
}
