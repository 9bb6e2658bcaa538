// The engine's thread base and scope lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/media/common/auto_mutex.h"
#include "core/media/common/thread.h"

namespace {

using namespace std::chrono_literals;

// Runs until told to stop; counts its runs.
class Worker : public OrvaLib::CThread {
public:
  Worker() : CThread("worker") {}
  ~Worker() override {
    Finish();
    Stop();
  }
  unsigned Run() override {
    ++runs;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return finish_; });
    return 42;
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finish_ = true;
    wake_.notify_all();
  }
  std::atomic<int> runs{0};

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finish_ = false;
};

TEST(Thread, StartTwiceRunsOnceAndStopJoins) {
  Worker worker;
  EXPECT_EQ(1, worker.Start());
  EXPECT_EQ(1, worker.Start());
  unsigned code = 0;
  EXPECT_EQ(1, worker.GetExitCode(&code));
  EXPECT_EQ(OrvaLib::CThread::kStillActive, code);
  worker.SetPriority(OrvaLib::CThread::kPriorityTimeCritical); // may be refused; must not fail anything
  worker.Finish();
  worker.Stop();
  EXPECT_EQ(1, worker.runs.load());
  EXPECT_EQ(1, worker.GetExitCode(&code));
  EXPECT_EQ(42u, code);
  EXPECT_EQ("worker", worker.GetName());
}

TEST(Thread, StopWithoutStartReturnsAtOnce) {
  OrvaLib::CThread thread;
  thread.Stop();
  unsigned code = 0;
  EXPECT_EQ(0, thread.GetExitCode(&code));
  EXPECT_EQ("No name", thread.GetName());
  EXPECT_EQ(0, thread.SetPriority(OrvaLib::CThread::kPriorityNormal));
}

// Deletes itself after Run; tells the test from its destructor.
class SelfDeleting : public OrvaLib::CThread {
public:
  SelfDeleting(std::mutex& m, std::condition_variable& cv, bool& gone) : m_(m), cv_(cv), gone_(gone) {}
  ~SelfDeleting() override {
    std::lock_guard<std::mutex> lock(m_);
    gone_ = true;
    cv_.notify_all();
  }
  unsigned Run() override { return 7; }

private:
  std::mutex& m_;
  std::condition_variable& cv_;
  bool& gone_;
};

TEST(Thread, AutoDeleteObjectIsDeletedByItsOwnThread) {
  std::mutex m;
  std::condition_variable cv;
  bool gone = false;
  auto* thread = new SelfDeleting(m, cv, gone);
  EXPECT_EQ(1, thread->SetAutoDelete(1));
  ASSERT_EQ(1, thread->Start());
  thread = nullptr; // no longer ours
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return gone; }));
}

TEST(AutoMutex, EntersReentrantlyAndAcceptsNull) {
  OrvaLib::CriticalSection lock;
  {
    OrvaLib::CAutoMutex outer(&lock);
    OrvaLib::CAutoMutex inner(&lock); // the same thread enters again
    OrvaLib::CAutoMutex none(nullptr);
    std::thread other([&] { EXPECT_FALSE(lock.try_lock()); });
    other.join();
  }
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

} // namespace
