// The engine's thread base and scope lock, and the hand-off from the device threads to a
// worker.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/media/audio/block_hand_off.h"
#include "core/media/common/auto_mutex.h"
#include "core/media/common/thread.h"
#include "platform/audio/device_log.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/real_time_class.h"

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

// What a consumer saw: each block's kind, tag, ticks and bytes.
struct Seen {
  std::mutex mutex;
  std::vector<OrvaLib::HandOffBlock> blocks;
  std::vector<std::vector<uint8_t>> bytes;
  void Note(const OrvaLib::HandOffBlock& block) {
    std::lock_guard lock(mutex);
    blocks.push_back(block);
    bytes.emplace_back(block.data, block.data + block.lengthBytes);
  }
};

// Block i holds i % 700 bytes, each (i + offset) & 0xFF.
std::vector<uint8_t> bytesOf(int i) {
  std::vector<uint8_t> bytes(static_cast<size_t>(i % 700));
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(i + static_cast<int>(k));
  return bytes;
}

OrvaLib::HandOffBlock blockOf(int i, const std::vector<uint8_t>& bytes) {
  return {.kind = i % 3, .tag = i, .ticks = static_cast<uint32_t>(7 * i), .extraTicks = static_cast<uint32_t>(i / 2),
          .data = bytes.data(), .lengthBytes = static_cast<int>(bytes.size())};
}

// Thousands of blocks of every length through a ring of 4 KiB: each comes out once,
// whole, in order, whatever the place where the ring wrapped; a block the ring refused
// was counted.
TEST(BlockHandOff, BlocksComeOutWholeAndInOrderAcrossWraps) {
  Seen seen;
  OrvaLib::CBlockHandOff handOff("test-handoff", 4096, [&](const OrvaLib::HandOffBlock& b) { seen.Note(b); });
  constexpr int kBlocks = 3000;
  uint64_t refused = 0;
  for (int i = 0; i < kBlocks; ++i) {
    const std::vector<uint8_t> bytes = bytesOf(i);
    while (!handOff.Put(blockOf(i, bytes))) {
      ++refused;
      ASSERT_TRUE(handOff.WaitConsumed(10s));
    }
  }
  ASSERT_TRUE(handOff.WaitConsumed(10s));
  EXPECT_EQ(refused, handOff.Dropped());
  std::lock_guard lock(seen.mutex);
  ASSERT_EQ(static_cast<size_t>(kBlocks), seen.blocks.size());
  for (int i = 0; i < kBlocks; ++i) {
    const OrvaLib::HandOffBlock& b = seen.blocks[static_cast<size_t>(i)];
    ASSERT_EQ(i, b.tag);
    ASSERT_EQ(i % 3, b.kind);
    ASSERT_EQ(static_cast<uint32_t>(7 * i), b.ticks);
    ASSERT_EQ(static_cast<uint32_t>(i / 2), b.extraTicks);
    ASSERT_EQ(bytesOf(i), seen.bytes[static_cast<size_t>(i)]) << "block " << i;
  }
}

// A consumer that does not return: puts still return at once, the ring fills, and what
// does not fit is dropped and counted; once the consumer goes on, every block that was
// taken comes out in order, and Stop hands over what is still queued before it joins.
TEST(BlockHandOff, AStalledConsumerNeverHoldsUpAPutAndDropsAreCounted) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inConsumer = false, release = false, putsDone = false;
  Seen seen;
  OrvaLib::CBlockHandOff handOff("test-stalled", 1024, [&](const OrvaLib::HandOffBlock& b) {
    std::unique_lock lock(mutex);
    inConsumer = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    lock.unlock();
    seen.Note(b);
  });
  // 96 bytes and the header take 128 of the 1024: eight blocks, the stalled one included.
  const std::vector<uint8_t> bytes(96, 5);
  std::vector<bool> taken;
  std::thread device([&] {
    for (int i = 0; i < 20; ++i) {
      taken.push_back(handOff.Put(blockOf(i, bytes)));
      if (i == 0) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inConsumer; });
      }
    }
    std::lock_guard lock(mutex);
    putsDone = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return putsDone; })) << "a put waited for the consumer";
    release = true;
    changed.notify_all();
  }
  device.join();
  const std::vector<bool> expected = {true, true, true, true, true, true, true, true, false, false,
                                      false, false, false, false, false, false, false, false, false, false};
  EXPECT_EQ(expected, taken);
  EXPECT_EQ(12u, handOff.Dropped());
  ASSERT_TRUE(handOff.WaitConsumed(10s));
  for (int i = 20; i < 25; ++i) ASSERT_TRUE(handOff.Put(blockOf(i, bytes)));
  handOff.Stop();
  std::vector<int> tags;
  for (const auto& b : seen.blocks) tags.push_back(b.tag);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 20, 21, 22, 23, 24}), tags);
}

int64_t steadyNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Twin workers both sleep for each block's due time and race for it: every block still
// comes out once, whole and in order, never before it is due, and the consumer is never
// in two places at once. Blocks due 100 us apart alternate with blocks due at once, and
// are put while the twins sleep for earlier ones.
TEST(BlockHandOff, TwinWorkersConsumeEachBlockOnceInOrderOnTimeAndOneAtATime) {
  std::atomic<int> inside{0};
  std::atomic<int> together{0}, early{0};
  Seen seen;
  OrvaLib::CBlockHandOff handOff(
      "test-twins", 8192,
      [&](const OrvaLib::HandOffBlock& b) {
        if (inside.fetch_add(1) != 0) ++together;
        if (b.dueUs != 0 && steadyNowUs() < b.dueUs) ++early;
        seen.Note(b);
        inside.fetch_sub(1);
      },
      OrvaLib::HandOffWorker::RealTimeTwin);
  constexpr int kBlocks = 2000;
  const int64_t start = steadyNowUs();
  for (int i = 0; i < kBlocks; ++i) {
    const std::vector<uint8_t> bytes = bytesOf(i);
    OrvaLib::HandOffBlock block = blockOf(i, bytes);
    block.dueUs = i % 2 != 0 ? start + 100 * int64_t{i} : 0;
    while (!handOff.Put(block)) ASSERT_TRUE(handOff.WaitConsumed(10s));
  }
  ASSERT_TRUE(handOff.WaitConsumed(10s));
  handOff.Stop();
  EXPECT_EQ(0, together.load());
  EXPECT_EQ(0, early.load());
  std::lock_guard lock(seen.mutex);
  ASSERT_EQ(static_cast<size_t>(kBlocks), seen.blocks.size());
  for (int i = 0; i < kBlocks; ++i) {
    ASSERT_EQ(i, seen.blocks[static_cast<size_t>(i)].tag);
    ASSERT_EQ(bytesOf(i), seen.bytes[static_cast<size_t>(i)]) << "block " << i;
  }
}

// A worker that sends on the sound's clock runs in the device threads' real-time class;
// one that writes files or calls a host stays ordinary.
TEST(BlockHandOff, TheWorkerRunsInTheClassAskedFor) {
  if (!halvero::test::mayRunInRealTime()) GTEST_SKIP() << "no right to the real-time class here";
  const struct {
    const char* name;
    OrvaLib::HandOffWorker worker;
    int policy;
  } rows[] = {{"real-time", OrvaLib::HandOffWorker::RealTime, SCHED_RR},
              {"real-time twins", OrvaLib::HandOffWorker::RealTimeTwin, SCHED_RR},
              {"ordinary", OrvaLib::HandOffWorker::Ordinary, SCHED_OTHER}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::atomic<int> policy{-1};
    OrvaLib::CBlockHandOff handOff(
        "test-class", 1024, [&](const OrvaLib::HandOffBlock&) { policy = sched_getscheduler(0); }, row.worker);
    const std::vector<uint8_t> bytes(16, 1);
    ASSERT_TRUE(handOff.Put(blockOf(1, bytes)));
    ASSERT_TRUE(handOff.WaitConsumed(10s));
    EXPECT_EQ(row.policy, policy.load());
  }
}

// A consumer that holds the worker in its first block until released, so that a test can
// fill the ring behind it; it counts every block and notes each kind it saw.
struct HeldFirst {
  std::mutex mutex;
  std::condition_variable changed;
  bool inFirst = false, release = false;
  std::vector<int32_t> kinds;
  void Consume(const OrvaLib::HandOffBlock& b) {
    std::unique_lock lock(mutex);
    if (kinds.empty()) {
      inFirst = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    }
    if (kinds.size() < kinds.capacity()) kinds.push_back(b.kind);
  }
  void WaitInFirst() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inFirst; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
};

// What the device log said, for a test that waits for a text.
std::mutex logMutex;
std::condition_variable logChanged;
std::vector<std::string> logged;
void noteLog(const std::string& text) {
  std::lock_guard lock(logMutex);
  logged.push_back(text);
  logChanged.notify_all();
}
bool waitLogged(const std::string& part) {
  std::unique_lock lock(logMutex);
  return logChanged.wait_for(lock, 10s, [&] {
    for (const auto& text : logged) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  });
}

// A real-time worker (the send worker's twins) allocates nothing and takes no log lock for
// a block: after blocks were dropped it says so once, and each block after that costs it
// no more than before the drop.
TEST(BlockHandOff, AfterADropTheWorkerSaysSoOnceAndAllocatesNothingPerBlock) {
  halvero::audio::setDeviceLogSink(noteLog);
  HeldFirst consumer;
  consumer.kinds.reserve(1000);
  OrvaLib::CBlockHandOff handOff("test-drops", 1024, [&](const OrvaLib::HandOffBlock& b) { consumer.Consume(b); },
                                 OrvaLib::HandOffWorker::RealTimeTwin);
  const std::vector<uint8_t> bytes(96, 5);
  ASSERT_TRUE(handOff.Put(blockOf(0, bytes)));
  consumer.WaitInFirst();
  for (int i = 1; handOff.Dropped() == 0; ++i) handOff.Put(blockOf(i, bytes));
  consumer.Release();
  ASSERT_TRUE(handOff.WaitConsumed(10s));
  ASSERT_TRUE(waitLogged("test-drops fell behind")) << "the drop is said";

  halvero::test::countAllocationsOnThreadsNamed("test-drops");
  constexpr int kBlocks = 200;
  for (int i = 0; i < kBlocks; ++i) {
    ASSERT_TRUE(handOff.Put(blockOf(i, bytes)));
    ASSERT_TRUE(handOff.WaitConsumed(10s));
  }
  handOff.Stop();
  const uint64_t allocations = halvero::test::countedAllocations();
  halvero::test::stopCountingAllocations();
  halvero::audio::setDeviceLogSink(nullptr);
  EXPECT_EQ(0u, allocations) << "over " << kBlocks << " blocks";
  std::lock_guard lock(logMutex);
  EXPECT_EQ(1, std::count_if(logged.begin(), logged.end(),
                             [](const std::string& t) { return t.find("test-drops") != std::string::npos; }));
}

// An ask (the keep-alive thread's, an ordinary thread beside the real-time producers) needs
// neither the producers' lock nor room: made while the worker is stuck and the ring full, it
// reaches the consumer once however often it was made, before the blocks queued behind it.
TEST(BlockHandOff, AnAskNeedsNoRoomAndComesOnce) {
  HeldFirst consumer;
  consumer.kinds.reserve(100);
  OrvaLib::CBlockHandOff handOff("test-ask", 1024, [&](const OrvaLib::HandOffBlock& b) { consumer.Consume(b); });
  const std::vector<uint8_t> bytes(96, 5);
  ASSERT_TRUE(handOff.Put(blockOf(0, bytes)));  // kind 0
  consumer.WaitInFirst();
  for (int i = 1; handOff.Dropped() == 0; ++i) handOff.Put(blockOf(3 * i + 1, bytes));  // kind 1
  for (int i = 0; i < 3; ++i) handOff.Ask(7);
  consumer.Release();
  ASSERT_TRUE(handOff.WaitConsumed(10s));
  handOff.Stop();
  std::lock_guard lock(consumer.mutex);
  EXPECT_EQ((std::vector<int32_t>{0, 7, 1, 1, 1, 1, 1, 1, 1}), consumer.kinds);
}

} // namespace

// A block with a due time reaches the consumer no earlier than then, and the blocks behind
// it wait their turn.
TEST(BlockHandOff, KeepsABlockUntilItIsDue) {
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::vector<std::pair<int, Clock::time_point>> seen;
  OrvaLib::CBlockHandOff handOff("test-due", 1024, [&](const OrvaLib::HandOffBlock& b) {
    std::lock_guard lock(mutex);
    seen.emplace_back(b.tag, Clock::now());
  });
  const std::vector<uint8_t> bytes(16, 1);
  const auto due = Clock::now() + 50ms;
  OrvaLib::HandOffBlock held = blockOf(1, bytes);
  held.dueUs = std::chrono::duration_cast<std::chrono::microseconds>(due.time_since_epoch()).count();
  ASSERT_TRUE(handOff.Put(held));
  ASSERT_TRUE(handOff.Put(blockOf(2, bytes)));
  ASSERT_TRUE(handOff.WaitConsumed(10s));
  std::lock_guard lock(mutex);
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(1, seen[0].first);
  EXPECT_GE(seen[0].second, due);
  EXPECT_GE(seen[1].second, due);
}
