/*
 * Asks a PulseAudio server for its sources or sinks, for a device's sample rate, or just whether
 * it answers. Each call makes its own PulseConnection and runs that connection's loop on the
 * calling thread, first until the context is ready, then until the query ends. The callbacks run
 * inside that loop and write through their user pointer into the caller's locals. When the
 * connection does not become ready or the time runs out, the answer is an empty list, 0 or false.
 */
#include "platform/audio/pulse_device_backend.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>

namespace halvero::audio {

namespace {

// A private main loop and context, connected with a bounded wait so that a server that
// hangs cannot stall the caller.
class PulseConnection {
 public:
  // The deadline is fixed once and covers connecting and the later query together: of 3000 ms, a
  // connect that takes 1000 leaves 2000 for wait(). A step that fails returns early with ready_
  // still false, and the destructor releases whatever was made by then.
  explicit PulseConnection(int waitMs) : deadline_(Clock::now() + std::chrono::milliseconds(waitMs)) {
    loop_ = pa_mainloop_new();
    if (!loop_) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Halvero device list");
    if (!context_) return;
    // The flag keeps a mere query from starting a server where none runs.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    while (true) {
      pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) {
        ready_ = true;
        return;
      }
      if (!PA_CONTEXT_IS_GOOD(state) || !step()) return;
    }
  }

  ~PulseConnection() {
    // The context works through the loop's API, so it goes before the loop is freed.
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  bool ready() const { return ready_; }
  pa_context* context() { return context_; }

  // Runs the loop until the operation is done; false when the wait ran out.
  bool wait(pa_operation* operation) {
    if (!operation) return false;
    bool done = true;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
      if (!step()) {
        // After the cancel the callback is not called again, so it cannot write into a caller's
        // local that has gone out of scope.
        pa_operation_cancel(operation);
        done = false;
        break;
      }
    }
    pa_operation_unref(operation);
    return done;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // One bounded pass of the loop; false when the deadline has passed or the loop failed.
  bool step() {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
    // Checked before the poll is prepared, since a negative timeout would make it block without
    // limit.
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
  }

  Clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

constexpr int kListWaitMs = 3000;

struct Collected {
  std::vector<std::pair<uint32_t, AudioDeviceEntry>> entries;
};

AudioDeviceEntry entryOf(const char* name, const char* description) {
  std::string id = name ? name : "";
  // A missing or empty description falls back to the id, so the entry still has something to show.
  std::string shown = description && *description ? description : id;
  return {shown, id};
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* user) {
  // The list ends with a call that has eol set and no info; an error also sets eol, so neither
  // adds an entry.
  if (eol || !info || !info->name) return;
  // A source tied to a sink is its monitor, which carries what that sink plays, so it is left out
  // of the capture devices.
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;
  static_cast<Collected*>(user)->entries.push_back({info->index, entryOf(info->name, info->description)});
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  if (eol || !info || !info->name) return;
  static_cast<Collected*>(user)->entries.push_back({info->index, entryOf(info->name, info->description)});
}

}  // namespace

std::vector<AudioDeviceEntry> PulseDeviceBackend::devices(AudioDirection direction) const {
  PulseConnection connection(kListWaitMs);
  if (!connection.ready()) return {};
  Collected collected;
  pa_operation* operation =
      direction == AudioDirection::capture
          ? pa_context_get_source_info_list(connection.context(), onSource, &collected)
          : pa_context_get_sink_info_list(connection.context(), onSink, &collected);
  if (!connection.wait(operation)) return {};
  // The server answers in index order already; sorting keeps that promise explicit.
  std::stable_sort(collected.entries.begin(), collected.entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AudioDeviceEntry> list;
  list.reserve(collected.entries.size());
  // The index served only for the order and is dropped here.
  for (auto& [index, entry] : collected.entries) list.push_back(std::move(entry));
  return list;
}

int pulseDeviceRateHz(AudioDirection direction, const std::string& name, int waitMs) {
  PulseConnection connection(waitMs);
  if (!connection.ready()) return 0;
  int rateHz = 0;
  const bool capture = direction == AudioDirection::capture;
  // For an empty name, these special names let the server pick its current default.
  const std::string device = !name.empty() ? name : capture ? "@DEFAULT_SOURCE@" : "@DEFAULT_SINK@";
  pa_operation* operation =
      capture ? pa_context_get_source_info_by_name(
                    connection.context(), device.c_str(),
                    [](pa_context*, const pa_source_info* info, int eol, void* user) {
                      // Lambdas without captures convert to the C callback type, so the result
                      // travels through the user pointer. For a name the server does not know,
                      // info is null and rateHz stays 0.
                      if (!eol && info) *static_cast<int*>(user) = static_cast<int>(info->sample_spec.rate);
                    },
                    &rateHz)
              : pa_context_get_sink_info_by_name(
                    connection.context(), device.c_str(),
                    [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                      if (!eol && info) *static_cast<int*>(user) = static_cast<int>(info->sample_spec.rate);
                    },
                    &rateHz);
  return connection.wait(operation) ? rateHz : 0;
}

bool pulseServerAnswers(int waitMs) {
  // The temporary connection is closed again before the caller gets the answer.
  return PulseConnection(waitMs).ready();
}

}  // namespace halvero::audio
