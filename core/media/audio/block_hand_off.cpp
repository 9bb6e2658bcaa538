#include "core/media/audio/block_hand_off.h"

#include <pthread.h>

#include <cstring>

#include "platform/audio/device_log.h"
#include "platform/audio/real_time_priority.h"

namespace OrvaLib {

// What precedes each block in the ring. A header of kind kWrapKind (or a tail too short
// for a header) sends the reader back to the ring's start.
struct CBlockHandOff::Header {
  int32_t kind;
  int32_t tag;
  uint32_t ticks;
  uint32_t extraTicks;
  uint32_t lengthBytes;
  uint32_t padding;
  int64_t dueUs;
};

namespace {
constexpr int32_t kWrapKind = -1;
constexpr int32_t kNoneAsked = -1;
constexpr size_t kAlign = 8;
constexpr size_t kHeaderBytes = 32;
constexpr size_t kMaxThreadNameChars = 15;

size_t Rounded(size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }
}  // namespace

CBlockHandOff::CBlockHandOff(std::string threadName, size_t capacityBytes, Consumer consumer,
                             HandOffWorker workerClass)
    : name_(std::move(threadName)),
      consumer_(std::move(consumer)),
      workerClass_(workerClass),
      ring_(Rounded(capacityBytes), 0),
      droppedText_("audio: " + name_ + " fell behind by seconds; blocks were dropped"),
      asked_(kNoneAsked) {
  static_assert(sizeof(Header) == kHeaderBytes);
  const int count = workerClass == HandOffWorker::RealTimeTwin ? 2 : 1;
  for (int i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>());
  // Started once all are there: a Put wakes every one.
  for (auto& worker : workers_) {
    worker->thread = std::thread([this, &self = *worker] { Run(self); });
    pthread_setname_np(worker->thread.native_handle(), name_.substr(0, kMaxThreadNameChars).c_str());
  }
}

CBlockHandOff::~CBlockHandOff() { Stop(); }

void CBlockHandOff::Stop() {
  if (workers_.empty() || !workers_.front()->thread.joinable()) return;
  stopping_ = true;
  for (auto& worker : workers_) worker->queued.release();
  for (auto& worker : workers_) worker->thread.join();
}

bool CBlockHandOff::Put(const HandOffBlock& block) {
  if (block.lengthBytes < 0 || (block.lengthBytes > 0 && block.data == nullptr)) return false;
  const size_t size = Rounded(kHeaderBytes + static_cast<size_t>(block.lengthBytes));
  const size_t capacity = ring_.size();
  {
    std::lock_guard guard(putLock_);
    const uint64_t written = written_.load(std::memory_order_relaxed);
    const size_t at = static_cast<size_t>(written % capacity);
    // A block never wraps: when the tail cannot hold it, the tail is skipped.
    const size_t skip = capacity - at < size ? capacity - at : 0;
    const uint64_t used = written - read_.load(std::memory_order_acquire);
    if (size + skip > capacity - used) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    if (skip >= kHeaderBytes) {
      Header wrap{};
      wrap.kind = kWrapKind;
      std::memcpy(ring_.data() + at, &wrap, kHeaderBytes);
    }
    const size_t start = skip > 0 ? 0 : at;
    Header header{block.kind, block.tag, block.ticks, block.extraTicks, static_cast<uint32_t>(block.lengthBytes), 0,
                  block.dueUs};
    std::memcpy(ring_.data() + start, &header, kHeaderBytes);
    if (block.lengthBytes > 0) {
      std::memcpy(ring_.data() + start + kHeaderBytes, block.data, static_cast<size_t>(block.lengthBytes));
    }
    written_.store(written + skip + size, std::memory_order_release);
  }
  for (auto& worker : workers_) worker->queued.release();
  return true;
}

void CBlockHandOff::Ask(int32_t kind) {
  if (kind < 0) return;
  asked_.store(kind, std::memory_order_release);
  for (auto& worker : workers_) worker->queued.release();
}

bool CBlockHandOff::Peek(uint64_t& read, size_t& at, Header& header) const {
  const size_t capacity = ring_.size();
  read = read_.load(std::memory_order_relaxed);
  if (read == written_.load(std::memory_order_acquire)) return false;
  at = static_cast<size_t>(read % capacity);
  if (capacity - at >= kHeaderBytes) std::memcpy(&header, ring_.data() + at, kHeaderBytes);
  if (capacity - at < kHeaderBytes || header.kind == kWrapKind) {
    read += capacity - at;
    at = 0;
    std::memcpy(&header, ring_.data(), kHeaderBytes);
  }
  return true;
}

bool CBlockHandOff::ConsumeOne() {
  uint64_t read = 0;
  size_t at = 0;
  Header header{};
  {
    // A twin that is consuming holds it: this one looks once that is done (the next
    // block's time is far off by then).
    std::lock_guard look(consumeLock_);
    if (!Peek(read, at, header)) return false;
  }
  if (header.dueUs != 0) {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::microseconds(header.dueUs)));
  }
  std::lock_guard consume(consumeLock_);
  // The twin, awake first, may have consumed it: then what is oldest now is looked at
  // again, for its own time.
  uint64_t now = 0;
  if (!Peek(now, at, header) || now != read) return true;
  HandOffBlock block;
  block.kind = header.kind;
  block.tag = header.tag;
  block.ticks = header.ticks;
  block.extraTicks = header.extraTicks;
  block.data = ring_.data() + at + kHeaderBytes;
  block.lengthBytes = static_cast<int>(header.lengthBytes);
  block.dueUs = header.dueUs;
  consumer_(block);
  // The room goes back only now: the consumer read the bytes in place.
  read += Rounded(kHeaderBytes + header.lengthBytes);
  read_.store(read, std::memory_order_release);
  {
    std::lock_guard guard(consumedLock_);
    consumed_ = read;
  }
  consumedChanged_.notify_all();
  return true;
}

bool CBlockHandOff::ConsumeAsked() {
  if (asked_.load(std::memory_order_acquire) == kNoneAsked) return false;
  std::lock_guard consume(consumeLock_);
  // The twin may have taken it meanwhile.
  const int32_t kind = asked_.exchange(kNoneAsked, std::memory_order_acq_rel);
  if (kind == kNoneAsked) return false;
  HandOffBlock block;
  block.kind = kind;
  consumer_(block);
  return true;
}

void CBlockHandOff::SayDrops() {
  // Said here, not where the block was dropped: a device thread writes no log.
  if (droppedSaid_.load(std::memory_order_relaxed) || dropped_.load(std::memory_order_relaxed) == 0) return;
  if (!droppedSaid_.exchange(true)) halvero::audio::logDeviceOnce(droppedText_);
}

void CBlockHandOff::Run(Worker& self) {
  // Refused, the worker goes on in the ordinary class; the device log says so once.
  if (workerClass_ != HandOffWorker::Ordinary) halvero::audio::askRealTimePriority();
  const auto consumeAll = [this] {
    for (;;) {
      const bool asked = ConsumeAsked();
      if (!ConsumeOne() && !asked) return;
      SayDrops();
    }
  };
  for (;;) {
    self.queued.acquire();
    consumeAll();
    if (stopping_.load()) break;
  }
  consumeAll();
}

bool CBlockHandOff::WaitConsumed(std::chrono::milliseconds timeout) {
  uint64_t target = 0;
  {
    std::lock_guard guard(putLock_);
    target = written_.load();
  }
  std::unique_lock wait(consumedLock_);
  // A wrap skip at the very end is consumed together with the block after it.
  return consumedChanged_.wait_for(wait, timeout, [&] { return consumed_ >= target || read_.load() >= target; });
}

}  // namespace OrvaLib
