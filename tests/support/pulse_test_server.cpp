/*
 * Runs a PulseAudio daemon as a child process in a fresh temporary directory and takes it down
 * again. start() writes the configuration, forks, points PULSE_SERVER at the daemon's socket and
 * polls until that socket accepts a connection. stop() ends the child, removes the directory and
 * puts the variable back. A positive pid_ marks a child to end, a non-empty dir_ a directory and
 * environment to undo. PULSE_SERVER belongs to the whole process, so clients should connect
 * between start() and stop().
 */
#include "support/pulse_test_server.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>

namespace halvero::test {

namespace {

// The daemon is up once its socket accepts a connection.
bool socketAccepts(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for a terminating zero; the address was zeroed, so the copy below
  // needs to add none.
  if (path.size() >= sizeof(address.sun_path)) {
    ::close(fd);
    return false;
  }
  path.copy(address.sun_path, path.size());
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool PulseTestServer::start(int waitMs, const std::vector<std::string>& extraModules) {
  // A second start() ends the earlier daemon first, so one object has at most one.
  stop();
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/halvero-pulse-XXXXXX";
  if (!::mkdtemp(pattern)) {
    error_ = "mkdtemp failed";
    return false;
  }
  dir_ = pattern;
  const std::string socket = dir_ + "/native";
  const std::string protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
  const std::string sink = std::string("module-null-sink rate=48000 sink_name=") + kSinkName;
  const std::string source = std::string("module-null-source rate=48000 source_name=") + kSourceName;
  // Run as a desktop's daemon is: shared memory on (without it every block passes the
  // daemon's main thread, which is not real-time, and on a busy machine the daemon itself
  // rewrites late playback and its loopbacks add and drop sound), the default resampler
  // and 48 kHz devices, so that the sound is converted where a user's is.
  const std::string config = dir_ + "/daemon.conf";
  {
    // The inner block closes the file, which flushes the settings before the daemon is forked.
    std::ofstream conf(config);
    conf << "default-sample-rate = 48000\nalternate-sample-rate = 48000\n";
  }
  // The array holds pointers into the strings above and into extraModules, which must all live
  // until the exec. With -n the daemon skips its default script and loads just the modules given
  // by -L; the idle time of -1 keeps it running without clients.
  std::vector<const char*> argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                   "--use-pid-file=no", "--log-target=stderr",
                                   "-L", protocol.c_str(), "-L", sink.c_str(), "-L", source.c_str()};
  if (!sharedMemory_) argv.push_back("--disable-shm=yes");
  if (logModules_) {
    argv.push_back("--log-level=debug");
    argv.push_back("--log-time=1");
  }
  // Each entry is passed as one argument with its spaces; no shell splits it.
  for (const std::string& module : extraModules) {
    argv.push_back("-L");
    argv.push_back(module.c_str());
  }
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // A test that crashes must not leave its daemon behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::setenv("HOME", dir_.c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    ::setenv("PULSE_CONFIG", config.c_str(), 1);
    int quiet = ::open((dir_ + "/daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (quiet >= 0) {
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
    }
    ::execvp("pulseaudio", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  // The value is copied because the setenv below may invalidate the pointer. The flag tells a
  // variable that was unset from one that was empty.
  if (const char* old = std::getenv("PULSE_SERVER")) {
    oldServer_ = old;
    hadOldServer_ = true;
  }
  ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (socketAccepts(socket)) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped, so pid_ is cleared before stop(), which would otherwise
      // signal and wait for it. stop() also deletes the log, so log() is empty after this failure.
      pid_ = -1;
      error_ = "pulseaudio exited at start";
      stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "pulseaudio did not answer in time";
  stop();
  return false;
}

std::string PulseTestServer::log() const {
  if (dir_.empty()) return {};
  std::ifstream in(dir_ + "/daemon.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PulseTestServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool gone = false;
    // 100 tries 50 ms apart give the daemon about five seconds before SIGKILL.
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!gone) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  // The directory goes only after the daemon has ended, as it holds its socket and log. Clearing
  // dir_ makes a repeated stop(), such as the destructor's, do nothing.
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
    if (hadOldServer_) {
      ::setenv("PULSE_SERVER", oldServer_.c_str(), 1);
    } else {
      ::unsetenv("PULSE_SERVER");
    }
    hadOldServer_ = false;
  }
}

}  // namespace halvero::test
