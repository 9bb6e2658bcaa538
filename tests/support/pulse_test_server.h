#pragma once
// A private PulseAudio daemon for tests, set up as a desktop's (shared memory, the default
// resampler, 48 kHz devices): its own runtime directory, a null sink and a null source,
// no autospawn and nothing from the user's session. While it runs PULSE_SERVER
// points this process's clients at it; stop() (or the destructor) ends it and restores
// the environment.

#include <string>
#include <vector>
#include <sys/types.h>

namespace halvero::test {

class PulseTestServer {
 public:
  static constexpr const char* kSinkName = "halvero_test_sink";
  static constexpr const char* kSourceName = "halvero_test_source";

  PulseTestServer() = default;
  ~PulseTestServer() { stop(); }
  PulseTestServer(const PulseTestServer&) = delete;
  PulseTestServer& operator=(const PulseTestServer&) = delete;

  // False when the daemon cannot be started or does not answer within the wait.
  // extraModules: more "module-name arguments" lines to load at start.
  bool start(int waitMs = 10000, const std::vector<std::string>& extraModules = {});
  // Before start: the daemon without shared memory (a setting some desktops run with),
  // every block then passing through the daemon's main thread.
  void setSharedMemory(bool on) { sharedMemory_ = on; }
  // Before start: the daemon logs what its modules do (its debug level, each line with the
  // seconds since it started), readable with log() while it runs.
  void setLogModules(bool on) { logModules_ = on; }
  // What the daemon logged so far ("" when not running).
  std::string log() const;
  void stop();
  const std::string& error() const { return error_; }
  // The daemon's process, for tests that stall it (SIGSTOP); -1 when not running.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string error_;
  std::string oldServer_;
  bool hadOldServer_ = false;
  bool sharedMemory_ = true;
  bool logModules_ = false;
};

}  // namespace halvero::test
