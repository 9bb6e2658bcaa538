// Pauses of the machine, as the host of a virtual machine makes them when it takes a core
// (or all of them) away for a moment: whatever ran there stops, the sound server's and the
// far end's threads as well as ours, and on waking a device has a pause's worth of sound to
// catch up or a far end a pause's worth of packets to send. No buffer kept as short as a
// call's wants rides out every such pause, so a judge of sound may excuse a fault that
// fell beside one, and only there.
//
// The watcher is a thread of the test's own on each core, pinned there, that wakes every
// two milliseconds at a real-time priority above every thread of the engine (SCHED_FIFO 20
// against their 10), so nothing of ours, and no load at normal priority, can hold it up: a
// wake-up later than `least` is a pause of that core. A watcher the system refuses its
// core or priority would see ordinary scheduling delays, not pauses, so it reports none
// (and watching() is false).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/rtp_endpoint.h"

namespace halvero::test {

struct MachinePause {
    WallTime from;
    WallTime to;
    double ms() const { return std::chrono::duration<double, std::milli>(to - from).count(); }
};

class MachinePauseWatch {
public:
    explicit MachinePauseWatch(std::chrono::milliseconds least = std::chrono::milliseconds(10));
    ~MachinePauseWatch();
    MachinePauseWatch(const MachinePauseWatch&) = delete;
    MachinePauseWatch& operator=(const MachinePauseWatch&) = delete;

    bool watching() const { return refused_.load() == 0; }
    // Every core's, in the order seen.
    std::vector<MachinePause> pauses() const;
    // "N pauses of a core, the longest X ms" (or why none are watched), for the figures.
    std::string summary() const;

private:
    void run(int core, std::chrono::milliseconds least);

    std::atomic<bool> stop_{false};
    std::atomic<int> refused_{0};  // watchers that could not take their core or priority
    mutable std::mutex mutex_;
    std::vector<MachinePause> pauses_;  // guarded by mutex_
    std::vector<std::thread> threads_;
};

// The faults of a judged tone that a judge lets pass: those that lie beside a pause, while
// no pause has more beside it than it can account for. That is the blocks its length
// covers, and as many again, at least kFaultsAroundAPause: the blocks its silence cuts
// partly at either end, the drop or repeat and the phase step as the jitter buffer comes
// back to its depth, and a device that ran dry in the pause playing again. (The ALSA
// pulse plugin's stream, after pauses of 130 ms, came back 50-110 ms after our writes
// had gone on: 9-12 faults from one pause.) Past that, none of the faults beside it pass.
// A pause seen on several cores at once is one pause. Block b of the sound is taken to
// have been heard at toneStart + (b - toneStartBlock) blocks of 20 ms. That holds to well
// within kPauseReach on every path judged here (a path's delay, the jitter it keeps, and
// a clock 0.3 % off over a minute: 180 ms), and kept that short, even the ten pauses a
// minute of a loaded machine leave most of the call where a fault of the code's own is
// never excused; the bound per pause keeps a path that faults all the time from ever
// being excused. (One bound of six blocks for the whole call failed every call with a
// pause longer than the playback queue.)
inline constexpr std::chrono::milliseconds kPauseReach{500};
inline constexpr std::size_t kFaultsAroundAPause = 6;
std::size_t excusedFaults(const std::vector<std::size_t>& faultBlocks, std::size_t toneStartBlock,
                          WallTime toneStart, const std::vector<MachinePause>& pauses);
// How many of faultBlocks lie beside a pause, placed as above, with no bound (for figures).
std::size_t faultsBesidePauses(const std::vector<std::size_t>& faultBlocks, std::size_t toneStartBlock,
                               WallTime toneStart, const std::vector<MachinePause>& pauses);
// Where the faults and the pauses lie, in seconds from toneStart (faults placed as above;
// the first 40 of each), for a failure's message: a fault that the placing put beyond
// kPauseReach of a pause it belongs to is told from one beside no pause at all.
std::string faultsAndPauses(const std::vector<std::size_t>& faultBlocks, std::size_t toneStartBlock,
                            WallTime toneStart, const std::vector<MachinePause>& pauses);

}  // namespace halvero::test
