// Counts the allocations made on the threads of one name, for tests that a real-time
// thread allocates nothing on its path. The program's own operator new
// (allocation_counter.cpp, linked into the test program itself, never into the support
// library) stands before the C++ library's and, while a name is watched, counts each
// allocation made on a thread of that name (as pthread_setname_np gave it).
#pragma once

#include <cstdint>
#include <string>

namespace halvero::test {

// Starts counting the allocations of the threads named `name` (at most 15 characters) from
// zero; the name watched before is forgotten.
void countAllocationsOnThreadsNamed(const std::string& name);
// Allocations counted since then.
std::uint64_t countedAllocations();
void stopCountingAllocations();

}  // namespace halvero::test
