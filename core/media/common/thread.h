#pragma once
// The engine's thread base class: a derived class overrides Run, makes Run return
// (usually by signalling its own stop event) and then calls Stop to join.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace OrvaLib {

// Thread: Start, Stop, SetPriority and GetExitCode are called by the owner's thread;
// Run runs on the started thread. Stop must not be called from Run's own thread.
// A derived class stops and joins its thread in its own destructor (the base
// destructor cannot: by then the derived part that Run uses is gone).
class CThread {
public:
  // Priorities in the platform's classic numbering; above normal asks for real-time
  // scheduling, which the system may refuse (the thread then runs at normal priority).
  static constexpr int kPriorityNormal = 0;
  static constexpr int kPriorityHighest = 2;
  static constexpr int kPriorityTimeCritical = 15;
  // What GetExitCode reports while the thread still runs.
  static constexpr unsigned kStillActive = 259;

  explicit CThread(const char* name = nullptr);
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Starts the thread unless one is already held; 1 when a thread is held afterwards.
  virtual int Start();
  // With the flag set, the thread deletes this object after Run returns; such an
  // object is never stopped or touched by anyone else once started.
  virtual int SetAutoDelete(int autoDelete);
  // Best effort: 1 when the system took the priority, 0 when it refused (harmless).
  virtual int SetPriority(int priority);
  // 1 and the code (kStillActive while running) when a thread was started, else 0.
  virtual int GetExitCode(unsigned* code);
  // Waits for the thread to end (no time limit) and forgets it; returns at once when
  // no thread is held or when called from the thread itself.
  virtual void Stop();
  // The thread's body; the exit code.
  virtual unsigned Run();

  const std::string& GetName() const { return name_; }
  bool IsRunning() const { return running_.load(); }

private:
  static void Entry(CThread* self);

  std::atomic<int> autoDelete_{0};
  std::atomic<bool> running_{false};
  std::atomic<unsigned> exitCode_{0};
  std::atomic<bool> started_{false};
  std::mutex handleLock_; // held while Start stores the handle, so Entry sees it
  std::thread thread_;
  std::string name_;
};

} // namespace OrvaLib
