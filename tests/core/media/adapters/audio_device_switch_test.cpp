// The device switch keeps wishes as states: wishes that come while the devices are moving
// are folded into the last one, so the devices move at most once more, to where the last
// wish points, and never open twice without a close between.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/media/adapters/audio_device_switch.h"

namespace halvero::media {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 10s;  // bounds every wait; only a broken switch reaches it

// Devices whose next move can be held half way, so wishes arrive while it runs.
class HeldDevices {
public:
    void open() { move('O'); }
    void close() { move('C'); }
    void holdNextMove() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    // Waits until the held move has begun.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLimit, [this] { return held_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // The moves so far, in order: O for an open, C for a close.
    std::string moves() {
        std::lock_guard lock(mutex_);
        return moves_;
    }

private:
    void move(char what) {
        std::unique_lock lock(mutex_);
        moves_ += what;
        if (!holdNext_) return;
        holdNext_ = false;
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, kLimit, [this] { return !held_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string moves_;
    bool holdNext_ = false;
    bool held_ = false;
};

struct Wishes {
    const char* name;
    bool openFirst;          // the devices are open (and settled) before the held move
    bool heldWish;           // the wish that starts the held move
    std::vector<bool> whileHeld;
    std::string moves;       // all moves once settled, the ones before the held move included
};

class DeviceSwitchWishes : public ::testing::TestWithParam<Wishes> {};

TEST_P(DeviceSwitchWishes, FoldIntoTheLastOne) {
    const Wishes& w = GetParam();
    HeldDevices devices;
    AudioDeviceSwitch deviceSwitch;
    deviceSwitch.start([&] { devices.open(); }, [&] { devices.close(); });
    if (w.openFirst) {
        deviceSwitch.want(true);
        ASSERT_TRUE(deviceSwitch.settle(kLimit));
    }
    devices.holdNextMove();
    deviceSwitch.want(w.heldWish);
    ASSERT_TRUE(devices.waitUntilHeld());
    for (const bool open : w.whileHeld) deviceSwitch.want(open);
    devices.release();
    ASSERT_TRUE(deviceSwitch.settle(kLimit));
    EXPECT_EQ(devices.moves(), w.moves);
    deviceSwitch.stop();
    // Stopping closes what is open, once.
    const bool endedOpen = !w.moves.empty() && w.moves.back() == 'O';
    EXPECT_EQ(devices.moves(), w.moves + (endedOpen ? "C" : ""));
}

INSTANTIATE_TEST_SUITE_P(
    Coalescing, DeviceSwitchWishes,
    ::testing::Values(Wishes{"OpenCloseOpenWhileOpening", false, true, {false, true}, "O"},
                      Wishes{"OpenCloseOpenCloseWhileOpening", false, true, {false, true, false}, "OC"},
                      Wishes{"CloseOpenWhileClosing", true, false, {true}, "OCO"},
                      Wishes{"CloseOpenCloseWhileClosing", true, false, {true, false}, "OC"},
                      Wishes{"ManyFlipsEndingOpenWhileOpening", false, true,
                             {false, true, false, true, false, true, false, true}, "O"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::media
