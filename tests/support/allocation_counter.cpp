/*
 * Replaces the global operator new and delete, so that allocations through them pass a counter on
 * their way to malloc. A test names a thread, runs its work, reads the total and stops the watch.
 * The watching flag guards the rest: while it is false, an allocation costs one atomic load.
 */
#include "tests/support/allocation_counter.h"

#include <sys/prctl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace halvero::test {
namespace {

constexpr std::size_t kNameBytes = 16;  // the kernel's, with its terminating zero
std::atomic<bool> watching{false};
char watchedName[kNameBytes] = {};  // written only while nothing is watched
std::atomic<std::uint64_t> counted{0};

void noteAllocation() {
  // Pairs with the release store that starts a watch, so a thread seeing true also sees the new
  // name.
  if (!watching.load(std::memory_order_acquire)) return;
  char name[kNameBytes] = {};
  // The name is read into a stack buffer; allocating here would call this function again without
  // end.
  if (::prctl(PR_GET_NAME, name) == 0 && std::strncmp(name, watchedName, kNameBytes) == 0) {
    counted.fetch_add(1, std::memory_order_relaxed);
  }
}

void* allocate(std::size_t bytes) {
  noteAllocation();
  // malloc(0) may return null, which the throwing forms would take for exhausted memory.
  return std::malloc(bytes ? bytes : 1);
}

}  // namespace

void countAllocationsOnThreadsNamed(const std::string& name) {
  watching.store(false, std::memory_order_release);
  std::memset(watchedName, 0, kNameBytes);
  // At most 15 bytes are copied over the zeroed buffer, so the name stays terminated and a longer
  // one is cut.
  std::strncpy(watchedName, name.c_str(), kNameBytes - 1);
  counted = 0;
  watching.store(true, std::memory_order_release);
}

std::uint64_t countedAllocations() { return counted.load(); }

void stopCountingAllocations() { watching.store(false, std::memory_order_release); }

}  // namespace halvero::test

// Every ordinary form, so that whatever this file allocates it also frees (a sanitizer
// checks that the two match).
void* operator new(std::size_t bytes) {
  if (void* block = halvero::test::allocate(bytes)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) {
  if (void* block = halvero::test::allocate(bytes)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return halvero::test::allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return halvero::test::allocate(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
// The size goes unused, since free needs only the address.
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
