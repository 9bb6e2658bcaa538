#pragma once
// Hands blocks from the device threads to a worker thread that does the waiting work
// with them (file writes, encoding a recording, a host's callback, a socket send). The
// device side copies a block into a ring of bytes fixed at construction and returns: it
// allocates nothing, makes no system call but the worker's wake-up, and never waits for
// the worker. The worker takes the blocks off in the order they were put in.
//
// A block that finds the ring full is dropped and counted: the ring holds seconds of
// blocks (the owner picks the size), so that happens only when the worker has been stuck
// that long, and then the device threads still keep their pace.
//
// Thread: Put from any thread; producers serialise on a short lock of their own (a copy of
// one block), which the worker never takes. An ordinary thread beside real-time producers
// uses Ask instead, which takes no lock: held up by the machine while holding theirs, it
// would hold them up. The consumer runs on the worker thread only
// (on either twin, one at a time); a real-time worker's consumer must not wait on a lock
// that an ordinary thread holds across I/O, encoding or a host callback.
// Stop (and the destructor) on the owner's thread: the workers hand over what is queued,
// then end and are joined.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace OrvaLib {

// One block and what its consumer needs to know about it.
struct HandOffBlock {
  int32_t kind = 0;        // the owner's own numbering
  int32_t tag = 0;         // e.g. a payload type or a channel id
  uint32_t ticks = 0;      // e.g. an RTP timestamp step
  uint32_t extraTicks = 0;
  const uint8_t* data = nullptr;
  int lengthBytes = 0;
  // Steady-clock microseconds before which the consumer does not get the block (it waits
  // for the moment); 0: as soon as it comes.
  int64_t dueUs = 0;
};

// The worker's scheduling class. A worker that sends on the sound's clock (each block at
// its due time) runs in the real-time class, as the device threads do; one that writes
// files or calls a host stays ordinary.
//
// RealTimeTwin: two real-time workers sleep for each block's due time side by side, and
// the first awake consumes it (the consumer is never called by both at once). A thread
// sleeping on an idle processor of a virtual machine can wake milliseconds late, while
// the host brings the halted processor back; two threads on two processors are seldom
// both held so, and a block's time is kept by whichever comes first.
enum class HandOffWorker { Ordinary, RealTime, RealTimeTwin };

class CBlockHandOff {
public:
  using Consumer = std::function<void(const HandOffBlock&)>;

  // Starts the worker, named threadName (at most 15 characters show), over a ring of
  // capacityBytes; each block takes its bytes and a 32-byte header, rounded up to 8.
  CBlockHandOff(std::string threadName, size_t capacityBytes, Consumer consumer,
                HandOffWorker workerClass = HandOffWorker::Ordinary);
  ~CBlockHandOff();
  CBlockHandOff(const CBlockHandOff&) = delete;
  CBlockHandOff& operator=(const CBlockHandOff&) = delete;

  // Copies the block in; false (and counted) when the ring has no room for it.
  bool Put(const HandOffBlock& block);
  // Asks the worker for a block of this kind with no bytes and no due time (kind >= 0),
  // without taking the producers' lock and without room in the ring: asks that come before
  // the worker gets to them are consumed once, the last one's kind standing. The worker
  // takes an ask before the blocks queued at that moment.
  void Ask(int32_t kind);
  // Waits until every block put before the call has been consumed; false when that took
  // longer than timeout (the worker is stuck).
  bool WaitConsumed(std::chrono::milliseconds timeout);
  // Blocks dropped for want of room since construction.
  uint64_t Dropped() const { return dropped_.load(); }
  // Consumes what is queued, then ends the worker and joins it. Idempotent.
  void Stop();

private:
  struct Header;
  struct Worker {
    std::counting_semaphore<> queued{0};  // one count per block put in, plus one for Stop
    std::thread thread;
  };
  void Run(Worker& self);
  // A worker's: the oldest block to the consumer once it is due (unless the twin got
  // there first); false when none is queued.
  bool ConsumeOne();
  // A worker's: the standing ask to the consumer; false when there is none.
  bool ConsumeAsked();
  // A worker's: says once that blocks were dropped.
  void SayDrops();
  // Under consumeLock_: the oldest block's header and where its bytes begin; false when
  // none is queued.
  bool Peek(uint64_t& read, size_t& at, Header& header) const;

  const std::string name_;
  const Consumer consumer_;
  const HandOffWorker workerClass_;
  std::vector<uint8_t> ring_;
  std::mutex putLock_;                // producers only
  std::atomic<uint64_t> written_{0};  // bytes put in since construction; stored under putLock_
  std::atomic<uint64_t> read_{0};     // bytes taken off; stored under consumeLock_
  std::atomic<uint64_t> dropped_{0};
  // Made at construction and said once, so that a real-time worker neither formats it nor
  // takes the log's lock for each block after a drop.
  const std::string droppedText_;
  std::atomic<bool> droppedSaid_{false};
  std::atomic<int32_t> asked_;  // the kind asked for, or none (negative)
  std::atomic<bool> stopping_{false};
  // The workers only, held to look at the oldest block or to consume it, never across
  // the wait for its due time.
  std::mutex consumeLock_;

  std::mutex consumedLock_;  // the workers and WaitConsumed only
  std::condition_variable consumedChanged_;
  uint64_t consumed_ = 0;  // guarded by consumedLock_; bytes whose blocks were consumed

  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace OrvaLib
