/*
 * One thread per allowed core sleeps in short ticks and adds each overlong gap between two
 * wake-ups to a list shared under a mutex, which pauses() copies out. The free functions keep no
 * state: they take such a list with the numbers of faulty blocks, place each block on the wall
 * clock and match the two. Where pauses are counted or listed one by one, overlapping ones are
 * merged first.
 */
#include "support/machine_pauses.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

namespace halvero::test {

namespace {
constexpr int kWatcherPriority = 20;
constexpr auto kTick = std::chrono::milliseconds(2);
}  // namespace

MachinePauseWatch::MachinePauseWatch(std::chrono::milliseconds least) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // Without the list of allowed cores no thread starts, and the nonzero refused_ makes
    // watching() false.
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0) {
        refused_ = 1;
        return;
    }
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &cores)) threads_.emplace_back([this, core, least] { run(core, least); });
}

// The threads use the mutex and the list, so they must be joined before the members go; each sees
// stop_ after its current tick.
MachinePauseWatch::~MachinePauseWatch() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
}

void MachinePauseWatch::run(int core, std::chrono::milliseconds least) {
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(core, &only);
    sched_param priority{};
    priority.sched_priority = kWatcherPriority;
    // These calls return an error number instead of setting errno, so any nonzero result means
    // refusal.
    if (::pthread_setaffinity_np(::pthread_self(), sizeof only, &only) != 0 ||
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority) != 0) {
        ++refused_;
        return;
    }
    WallTime last = wallNow();
    while (!stop_) {
        const timespec tick{0, std::chrono::nanoseconds(kTick).count()};
        ::clock_nanosleep(CLOCK_MONOTONIC, 0, &tick, nullptr);
        const WallTime now = wallNow();
        // With the default least of 10 ms a gap must exceed 12 ms. The recorded pause runs from
        // the previous wake-up, so it includes the tick that was slept on purpose.
        if (now - last > kTick + least) {
            std::lock_guard lock(mutex_);
            pauses_.push_back({last, now});
        }
        last = now;
    }
}

std::vector<MachinePause> MachinePauseWatch::pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

std::string MachinePauseWatch::summary() const {
    if (!watching()) return "pauses of the machine not watched (no real-time priority or core of its own)";
    // Pauses are not merged here: a stop that hits four cores at once counts as four.
    const std::vector<MachinePause> seen = pauses();
    double longest = 0;
    for (const MachinePause& pause : seen) longest = std::max(longest, pause.ms());
    char text[96];
    std::snprintf(text, sizeof text, "%zu pauses of a core of %zu, the longest %.1f ms", seen.size(), threads_.size(),
                  longest);
    return text;
}

namespace {

constexpr auto kBlock = std::chrono::milliseconds(20);

WallTime heardAt(std::size_t block, std::size_t toneStartBlock, WallTime toneStart) {
    // The signed casts let a block before the tone's start fall before toneStart: with
    // toneStartBlock 50, block 45 lies 100 ms earlier, where an unsigned difference would wrap.
    return toneStart + (static_cast<std::int64_t>(block) - static_cast<std::int64_t>(toneStartBlock)) * kBlock;
}

bool beside(WallTime heard, const MachinePause& pause) {
    // The reach extends both ends: a pause from 10.0 to 10.1 s takes in faults heard from 9.5 to
    // 10.6 s.
    return heard + kPauseReach >= pause.from && heard <= pause.to + kPauseReach;
}

// The pauses of the machine: those of several cores that overlap are one.
std::vector<MachinePause> machinePauses(std::vector<MachinePause> pauses) {
    std::sort(pauses.begin(), pauses.end(), [](const MachinePause& a, const MachinePause& b) { return a.from < b.from; });
    std::vector<MachinePause> merged;
    for (const MachinePause& pause : pauses) {
        // Sorting by start means only the last merged pause can overlap the next. Spans of 0-30,
        // 20-50 and 60-70 ms become 0-50 and 60-70; the max keeps the later end when one pause
        // lies inside another.
        if (!merged.empty() && pause.from <= merged.back().to)
            merged.back().to = std::max(merged.back().to, pause.to);
        else
            merged.push_back(pause);
    }
    return merged;
}

}  // namespace

std::size_t faultsBesidePauses(const std::vector<std::size_t>& faultBlocks, std::size_t toneStartBlock,
                               WallTime toneStart, const std::vector<MachinePause>& pauses) {
    return static_cast<std::size_t>(std::count_if(faultBlocks.begin(), faultBlocks.end(), [&](std::size_t block) {
        const WallTime heard = heardAt(block, toneStartBlock, toneStart);
        // A fault near several pauses still counts once, so the unmerged list does no harm here.
        return std::any_of(pauses.begin(), pauses.end(), [&](const MachinePause& pause) { return beside(heard, pause); });
    }));
}

std::string faultsAndPauses(const std::vector<std::size_t>& faultBlocks, std::size_t toneStartBlock,
                            WallTime toneStart, const std::vector<MachinePause>& pauses) {
    constexpr std::size_t kMostListed = 40;
    const auto seconds = [&](WallTime at) { return std::chrono::duration<double>(at - toneStart).count(); };
    std::string text = "faults at (s):";
    char item[64];
    for (std::size_t i = 0; i < faultBlocks.size() && i < kMostListed; ++i) {
        std::snprintf(item, sizeof item, " %.2f", seconds(heardAt(faultBlocks[i], toneStartBlock, toneStart)));
        text += item;
    }
    text += "; pauses at (s, ms):";
    const std::vector<MachinePause> machine = machinePauses(pauses);
    for (std::size_t i = 0; i < machine.size() && i < kMostListed; ++i) {
        std::snprintf(item, sizeof item, " %.2f/%.0f", seconds(machine[i].from), machine[i].ms());
        text += item;
    }
    return text;
}

std::size_t excusedFaults(const std::vector<std::size_t>& faultBlocks, std::size_t toneStartBlock,
                          WallTime toneStart, const std::vector<MachinePause>& pauses) {
    const std::vector<MachinePause> machine = machinePauses(pauses);
    std::vector<std::size_t> besideEach(machine.size(), 0);
    for (const std::size_t block : faultBlocks) {
        const WallTime heard = heardAt(block, toneStartBlock, toneStart);
        // Each fault is charged to one pause only, the earliest within reach, so none is excused
        // twice.
        const auto pause = std::find_if(machine.begin(), machine.end(),
                                        [&](const MachinePause& p) { return beside(heard, p); });
        if (pause != machine.end()) ++besideEach[static_cast<std::size_t>(pause - machine.begin())];
    }
    std::size_t excused = 0;
    for (std::size_t i = 0; i < machine.size(); ++i) {
        // Rounds up to whole blocks: 130 ms covers 7 blocks, while exactly 120 ms covers 6.
        const auto covered = static_cast<std::size_t>((machine[i].to - machine[i].from + kBlock - WallTime(1)) / kBlock);
        // All or nothing for each pause: at 130 ms the limit is 7 + 7 = 14, so 14 faults pass and
        // 15 add nothing. A 20 ms pause covers 1 block and gets the minimum allowance, 1 + 6 = 7.
        if (besideEach[i] <= covered + std::max(covered, kFaultsAroundAPause)) excused += besideEach[i];
    }
    return excused;
}

}  // namespace halvero::test
