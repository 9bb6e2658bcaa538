// The host's audio hooks on the adapter over the real engine on manual-clock devices:
// hooks that call back into the adapter (a mute, a new hook of their own) while another
// thread sets and clears a hook, or while the adapter stops.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/media/adapters/audio_base.h"
#include "core/media/audio/device_capture.h"
#include "support/loopback_udp.h"
#include "support/temp_dir.h"
#include "tests/core/media/audio/manager_fixture.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

// Ends the process when a stage outlives a bound far beyond its need: a deadlocked
// stage cannot be unwound, so a failure is all the test can report.
class Watchdog {
public:
    Watchdog(const char* stage, std::chrono::seconds bound, std::function<std::string()> state = nullptr)
        : thread_([this, stage, bound, state = std::move(state)] {
              std::unique_lock lock(mutex_);
              if (!done_changed_.wait_for(lock, bound, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: %s did not end within %llds: a deadlock %s\n", stage,
                               static_cast<long long>(bound.count()), state ? state().c_str() : "");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

// The adapter over the real engine on manual-clock devices, with one line open so that
// the devices run; blocks reach the hooks while the clocks tick on a thread of the test.
class AudioHooks : public ::testing::Test {
protected:
    void SetUp() override {
        media::AudioBase::Options options;
        options.createEngine = [engine = rig.manager.release()] { return engine; };
        options.recordFolder = folder.path();
        base = media::AudioBase::create(std::move(options));
        ASSERT_TRUE(base);
        adapter = base.get();
        sink = boundLoopbackSocket(sinkPort);
        sip::AudioChannelRequest line;
        line.remoteAddress = "127.0.0.1";
        line.remotePort = sinkPort;
        line.localPort = freeEvenUdpPort();
        line.payloadType = 0;
        line.codecName = "PCMU";
        ASSERT_GT(base->openChannel(line, false), 0);
        ASSERT_TRUE(base->settleDevices());
        ticks = std::thread([this] {
            while (!stopTicks) {
                rig.captureClock.tick();
                rig.playClock.tick();
                std::this_thread::yield();
            }
        });
    }
    void TearDown() override {
        base.reset();
        stopTicks = true;
        if (ticks.joinable()) ticks.join();
        if (sink >= 0) ::close(sink);
    }

    // Told when the engine is destroyed: the engine's capture stream goes with it.
    std::function<void()> engineGone = [] {};
    ManualEngine rig{nullptr, nullptr, [this](OrvaLib::CMMAudioManager::Parts& parts) {
        class ReportingCapture : public audio::ManualClockCapture {
        public:
            ReportingCapture(audio::ManualAudioClock& clock, std::function<void()>& gone)
                : ManualClockCapture(clock), gone_(gone) {}
            ~ReportingCapture() override { gone_(); }

        private:
            std::function<void()>& gone_;
        };
        parts.capture = std::make_unique<OrvaLib::CDeviceCapture>(
            std::make_unique<ReportingCapture>(rig.captureClock, engineGone), parts.devices, *parts.clock);
    }};
    TempDir folder;
    std::unique_ptr<media::AudioBase> base;
    media::AudioBase* adapter = nullptr;  // the hooks' way in, as a host keeps it
    int sink = -1;
    int sinkPort = 0;
    std::atomic<bool> stopTicks{false};
    std::thread ticks;
};

struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    int streamCalls = 0;
    int mixedStarted = 0;
    int mixedCalls = 0;
    bool stopSetter = false;
    void count(int& calls) {
        {
            std::lock_guard lock(mutex);
            ++calls;
        }
        changed.notify_all();
    }
};

// A microphone hook that mutes (or unmutes) the microphone and replaces itself with its
// successor, then goes on using what it holds: a hook replaced from inside itself lives
// until it returns. Meanwhile another thread sets the mixed hook, which mutes too, and
// clears it again as soon as it runs: neither side may wait for the other.
TEST_F(AudioHooks, HooksThatMuteAndReplaceThemselvesNeverDeadlockASetter) {
    Progress progress;
    std::function<api::AudioBlockHook(int)> streamHook = [&](int generation) -> api::AudioBlockHook {
        // Longer than a short string's inline room: it lives on the heap with the hook.
        const std::string name = "microphone hook, generation " + std::to_string(generation);
        return [&, name, generation](const short*, int) {
            adapter->muteMicrophone(generation % 2 == 1);
            adapter->setAudioStreamCallback(1, streamHook(generation + 1));
            EXPECT_EQ(name, "microphone hook, generation " + std::to_string(generation));
            progress.count(progress.streamCalls);
        };
    };
    const api::AudioBlockHook mixedHook = [&](const short*, int) {
        progress.count(progress.mixedStarted);
        adapter->muteMicrophone(false);
        progress.count(progress.mixedCalls);
    };
    adapter->setAudioStreamCallback(1, streamHook(0));

    std::thread setter([&] {
        for (;;) {
            std::unique_lock lock(progress.mutex);
            const int started = progress.mixedStarted;
            lock.unlock();
            adapter->setMixedStreamCallback(mixedHook);
            lock.lock();
            progress.changed.wait(lock, [&] { return progress.mixedStarted > started || progress.stopSetter; });
            if (progress.stopSetter) return;
            lock.unlock();
            adapter->setMixedStreamCallback({});  // while the hook runs, or just after
        }
    });
    {
        // A setter that could deadlock with a hook did so within a few dozen rounds.
        Watchdog watchdog("the hooks' calls", 60s, [&] {
            std::lock_guard lock(progress.mutex);
            return "after " + std::to_string(progress.streamCalls) + " microphone and " +
                   std::to_string(progress.mixedCalls) + " mixed calls";
        });
        constexpr int kCalls = 1000;
        std::unique_lock lock(progress.mutex);
        progress.changed.wait(lock, [&] {
            return progress.streamCalls >= kCalls && progress.mixedCalls >= kCalls;
        });
    }
    Watchdog watchdog("the setter and the adapter's stop", 60s);
    {
        std::lock_guard lock(progress.mutex);
        progress.stopSetter = true;
    }
    progress.changed.notify_all();
    setter.join();
    base.reset();
}

// A hook still running when the adapter stops calls in (a mute) as the engine goes: the
// adapter must not hold its engine lock while the engine waits for that hook.
TEST_F(AudioHooks, AHookRunningAsTheAdapterStopsMayStillCallIt) {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false, inHook = false, gone = false;
    engineGone = [&] {
        {
            std::lock_guard lock(mutex);
            gone = true;
        }
        changed.notify_all();
    };
    adapter->setAudioStreamCallback(1, [&](const short*, int) {
        {
            std::unique_lock lock(mutex);
            if (!stopping || inHook) return;
            inHook = true;
            changed.notify_all();
            changed.wait(lock, [&] { return gone; });
        }
        adapter->muteMicrophone(true);
    });
    Watchdog watchdog("the adapter's stop", 60s);
    {
        std::unique_lock lock(mutex);
        stopping = true;
        changed.wait(lock, [&] { return inHook; });
    }
    base.reset();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace halvero::test
