#include "core/media/common/thread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace OrvaLib {

namespace {
constexpr size_t kMaxNameChars = 259;
constexpr size_t kMaxSystemNameChars = 15; // what the kernel keeps of a thread name
} // namespace

CThread::CThread(const char* name)
    : name_(name != nullptr ? std::string(name).substr(0, kMaxNameChars) : std::string("No name")) {}

CThread::~CThread() {
  // A thread that still runs here would use a destroyed object; the derived class
  // must have stopped it. Joining is the least harmful fallback for a missed Stop.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

int CThread::Start() {
  std::lock_guard<std::mutex> guard(handleLock_);
  if (thread_.joinable()) return 1;
  running_ = true;
  exitCode_ = kStillActive;
  started_ = true;
  try {
    thread_ = std::thread(&CThread::Entry, this);
  } catch (const std::system_error&) {
    running_ = false;
    started_ = false;
    return 0;
  }
  pthread_setname_np(thread_.native_handle(), name_.substr(0, kMaxSystemNameChars).c_str());
  return 1;
}

int CThread::SetAutoDelete(int autoDelete) {
  autoDelete_ = autoDelete;
  return autoDelete;
}

int CThread::SetPriority(int priority) {
  std::lock_guard<std::mutex> guard(handleLock_);
  if (!thread_.joinable()) return 0;
  sched_param param{};
  int policy = SCHED_OTHER;
  if (priority > kPriorityNormal) {
    policy = SCHED_FIFO;
    const int low = sched_get_priority_min(SCHED_FIFO);
    const int high = sched_get_priority_max(SCHED_FIFO);
    param.sched_priority = std::clamp(low + priority, low, high);
  }
  return pthread_setschedparam(thread_.native_handle(), policy, &param) == 0 ? 1 : 0;
}

int CThread::GetExitCode(unsigned* code) {
  if (!started_ || code == nullptr) return 0;
  *code = running_ ? kStillActive : exitCode_.load();
  return 1;
}

void CThread::Stop() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> guard(handleLock_);
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    finished = std::move(thread_);
  }
  finished.join();
}

unsigned CThread::Run() { return 0; }

void CThread::Entry(CThread* self) {
  // Wait until Start has stored the handle: an auto-delete object detaches it below.
  { std::lock_guard<std::mutex> guard(self->handleLock_); }
  const unsigned code = self->Run();
  self->exitCode_ = code;
  if (self->autoDelete_) {
    {
      std::lock_guard<std::mutex> guard(self->handleLock_);
      self->thread_.detach();
    }
    self->running_ = false;
    delete self;
    return;
  }
  self->running_ = false;
}

} // namespace OrvaLib
