// Calls carrying audio.
// - CPU per call-second: N concurrent G.711 calls between two cores in this process on
//   the real adapter (engines on paced file/null devices), whole-process CPU over a fixed
//   window; beside it the same N calls between two baresip processes (aufile source, ALSA
//   null output), the CPU of both processes over the same window.
// - Mouth-to-ear delay between two cores: a burst put into one core's capture device to
//   the moment the other core's playback device plays it.
// - The adapter's send cost per encoded block with 1 and 5 sending channels.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <numeric>
#include <sstream>

#include "core/media/audio/device_capture.h"
#include "core/media/audio/device_play.h"
#include "core/media/audio/mm_audio_manager.h"
#include "platform/audio/audio_device_enumerator.h"
#include "platform/audio/file_source_capture.h"
#include "platform/audio/paced_block_thread.h"
#include "support/fake_audio_device_backend.h"
#include "support/loopback_udp.h"
#include "support/recording_audio_engine.h"
#include "tests/core/media/adapters/audio_call_side.h"
#include "tests/core/media/adapters/baresip_peer.h"

namespace {

using namespace std::chrono_literals;
using halvero::test::AudioCallSide;
using halvero::test::BaresipOptions;
using halvero::test::BaresipPeer;
using halvero::test::PendingEngines;
using halvero::test::TempDir;

constexpr auto kWindow = 3s;

// This clock adds up the CPU time of all threads of the process, so both cores and their engines
// are included.
double processCpuSec() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// utime + stime of another process, in seconds.
double childCpuSec(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last one. A process that is gone gives an empty
    // text and reads as 0.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Skipping the parenthesis and the space leaves field 3 first, hence the start at 3; utime is
    // field 14 and stime field 15.
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    // The kernel reports clock ticks. At 100 ticks per second, 45 ticks are 0.45 s, and a reading
    // moves in steps of 10 ms.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Sleeps towards a fixed end time, so an early return from the sleep does not shorten the window.
void sleepFor(std::chrono::steady_clock::duration span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_until(end);
}

void BM_TwoCoresCpuPerCallSecond(benchmark::State& state) {
    const int calls = int(state.range(0));
    TempDir folder;
    PendingEngines::install(10s, folder / "records");
    for (auto _ : state) {
        AudioCallSide alice("alice", 1000, folder, {0}, "127.0.0.1", calls);
        AudioCallSide bob("bob", 600, folder, {0}, "127.0.0.1", calls);
        int connected = 0;
        // A positive second value means the call connected, and the comparison adds 1 for it.
        for (int i = 0; i < calls; ++i) connected += halvero::test::connect(alice, bob, "bob").second > 0;
        // Alice was set up with 1000 and bob with 600, so bob hearing 1000 shows that her sound
        // gets through and not his own.
        if (connected != calls || !bob.hears(1000)) {
            state.SkipWithError("calls did not connect or carry sound");
            break;
        }
        // Read after the calls are up, so that setting them up is not charged to them.
        const double before = processCpuSec();
        sleepFor(kWindow);
        const double cpu = processCpuSec() - before;
        state.counters["calls"] = calls;
        // CPU time is spread over calls and seconds: 300 ms for 5 calls in a 3 s window is 20 ms
        // per call-second.
        state.counters["cpu_ms_per_call_s"] = cpu * 1000 / (calls * std::chrono::duration<double>(kWindow).count());
    }
    // The break on an error leads here as well, so the services set up for this benchmark are not
    // left in place for later cores.
    halvero::api::setServicesForNewCores(nullptr);
}
// One pass already holds a whole measuring window. The result is in the counters; the reported
// time also contains the set-up and the sleep.
BENCHMARK(BM_TwoCoresCpuPerCallSecond)->Arg(1)->Arg(5)->Arg(20)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same calls between two baresip processes (one dials, one answers).
void BM_BaresipCpuPerCallSecond(benchmark::State& state) {
    if (!halvero::test::programExists("baresip")) {
        state.SkipWithError("baresip is not installed");
        return;
    }
    const int calls = int(state.range(0));
    for (auto _ : state) {
        TempDir calleeFolder;
        BaresipOptions callee;
        callee.sipPort = halvero::test::freeUdpPort();
        callee.rtpFirstPort = 20000;
        callee.codecs = "PCMU";
        // Five more than will be dialled, so the limit itself does not turn calls away.
        callee.maxCalls = calls + 5;
        BaresipPeer answering(calleeFolder.path(), callee);
        if (!answering.process().waitForOutput("baresip is ready", 5s)) {
            state.SkipWithError("baresip did not start");
            break;
        }
        // baresip runs at most 16 start-up commands: the calls are dialled by as many
        // processes as that takes.
        std::vector<std::unique_ptr<TempDir>> callerFolders;
        // Declared after callerFolders and so destroyed first: the peers go before the folders
        // they were given.
        std::vector<std::unique_ptr<BaresipPeer>> dialling;
        // 20 calls take two processes, with 16 and 4 calls; 100 calls take seven.
        for (int first = 0; first < calls; first += 16) {
            BaresipOptions caller = callee;
            caller.sipPort = halvero::test::freeUdpPort();
            // Keeps the port ranges apart. With 20 calls the callee's limit is 25, so the callers
            // start at 20000 + 50 + 100 = 20150 and, for first = 16, at 20310.
            caller.rtpFirstPort = callee.rtpFirstPort + 2 * callee.maxCalls + 100 + first * 10;
            caller.maxCalls = 20;
            for (int i = first; i < std::min(calls, first + 16); ++i)
                caller.commands.push_back("/dial sip:bob@127.0.0.1:" + std::to_string(callee.sipPort));
            callerFolders.push_back(std::make_unique<TempDir>());
            dialling.push_back(std::make_unique<BaresipPeer>(callerFolders.back()->path(), caller));
        }
        const auto end = std::chrono::steady_clock::now() + 30s;
        // Counts the message in the callers' whole output on each poll, so nothing has to be
        // remembered between polls.
        auto established = [&] {
            int n = 0;
            for (const auto& peer : dialling) {
                const std::string out = peer->process().output();
                for (std::size_t at = out.find("Call established"); at != std::string::npos;
                     at = out.find("Call established", at + 1))
                    ++n;
            }
            return n;
        };
        while (established() < calls && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
        // Counted again because the wait also ends at the 30 s limit.
        if (established() < calls) {
            fprintf(stderr, "%d established\n", established());
            state.SkipWithError("baresip calls did not connect");
            break;
        }
        // Covers the answering process and the dialling ones, to match the other benchmark, where
        // both ends share one process. This process's own CPU time stays out.
        auto cpuOfAll = [&] {
            double cpu = childCpuSec(answering.process().pid());
            for (const auto& peer : dialling) cpu += childCpuSec(peer->process().pid());
            return cpu;
        };
        const double before = cpuOfAll();
        sleepFor(kWindow);
        const double cpu = cpuOfAll() - before;
        state.counters["calls"] = calls;
        state.counters["cpu_ms_per_call_s"] = cpu * 1000 / (calls * std::chrono::duration<double>(kWindow).count());
    }
}
BENCHMARK(BM_BaresipCpuPerCallSecond)->Arg(1)->Arg(5)->Arg(20)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// A capture device that sends a loud block every 25 blocks (silence otherwise) and notes
// when each one went into the engine.
class BurstCapture : public halvero::audio::CaptureStream {
public:
    bool open(const std::string&, const halvero::audio::AudioStreamFormat& format,
              halvero::audio::CaptureSink& sink) override {
        block_.assign(static_cast<std::size_t>(format.blockBytes()), 0);
        // Must be set before the thread starts, because step() uses it without a check or a lock.
        sink_ = &sink;
        thread_.start(format.blockMs, [this] { step(); });
        return true;
    }
    void close() override { thread_.stop(); }
    // Returns a copy, since the block thread may still be adding to the list.
    std::vector<std::chrono::steady_clock::time_point> bursts() {
        std::lock_guard lock(mutex_);
        return bursts_;
    }

private:
    void step() {
        // The 25th block is the first loud one. With 20 ms blocks a burst comes every 500 ms, long
        // enough to tell one from the next.
        const bool loud = ++count_ % 25 == 0;
        auto* samples = reinterpret_cast<std::int16_t*>(block_.data());
        for (std::size_t i = 0; i < block_.size() / 2; ++i)
            samples[i] = loud ? static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 1000 * double(i) / 8000)) : 0;
        if (loud) {
            // The time is taken before the block is handed over, so the engine's whole delay is
            // measured. The lock is released first and is not held during onCaptured.
            std::lock_guard lock(mutex_);
            bursts_.push_back(std::chrono::steady_clock::now());
        }
        sink_->onCaptured(block_.data(), static_cast<int>(block_.size()));
    }
    halvero::audio::CaptureSink* sink_ = nullptr;
    std::vector<std::uint8_t> block_;
    halvero::audio::PacedBlockThread thread_;
    int count_ = 0;
    std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> bursts_;
};

// Builds a real audio manager on the given capture stream and a null playback that shows each
// played block to the observer. The device list is a fake one that names just these two, and the
// caller owns the result.
OrvaLib::IAudioManager* makeEngine(std::unique_ptr<halvero::audio::CaptureStream> capture, const std::string& captureId,
                                   halvero::audio::NullSinkPlayback::Observer played) {
    auto backend = std::make_shared<halvero::test::FakeAudioDeviceBackend>(
        std::vector<halvero::audio::AudioDeviceEntry>{{"Capture", captureId}},
        std::vector<halvero::audio::AudioDeviceEntry>{{"Null sink", "null"}});
    auto devices = std::make_shared<const halvero::audio::AudioDeviceEnumerator>(backend);
    OrvaLib::CMMAudioManager::Parts parts;
    parts.capture = std::make_unique<OrvaLib::CDeviceCapture>(std::move(capture), devices);
    parts.play = std::make_unique<OrvaLib::CDevicePlay>(
        std::make_unique<halvero::audio::NullSinkPlayback>(std::move(played)), devices);
    parts.devices = devices;
    return new OrvaLib::CMMAudioManager(std::move(parts));
}

void BM_MouthToEarDelay(benchmark::State& state) {
    TempDir folder;
    PendingEngines::install(10s, folder / "records");
    for (auto _ : state) {
        // The plain pointer is kept to read the burst times later; it may be used only while alice
        // exists.
        auto* bursts = new BurstCapture;  // owned by alice's engine
        // These three are declared before bob because his playback observer refers to them and
        // must not outlive them.
        std::mutex heardMutex;
        std::vector<std::chrono::steady_clock::time_point> heard;
        bool loud = false;
        // Each side takes the engine pushed just before it starts (its own is dropped).
        PendingEngines::instance().push([bursts] {
            return makeEngine(std::unique_ptr<halvero::audio::CaptureStream>(bursts), "bursts", nullptr);
        });
        AudioCallSide alice("alice", 1000, folder, {0});
        const std::string quiet = folder / "quiet.wav";
        halvero::test::writeToneWav(quiet, 600, 1.0, 500);
        PendingEngines::instance().push([&, quiet] {
            return makeEngine(std::make_unique<halvero::audio::FileSourceCapture>(), quiet,
                              [&](const std::uint8_t* data, int lengthBytes) {
                                  const auto* samples = reinterpret_cast<const std::int16_t*>(data);
                                  int peak = 0;
                                  for (int i = 0; i < lengthBytes / 2; ++i) peak = std::max(peak, std::abs(int(samples[i])));
                                  // The limit lies well below the bursts' amplitude of 12000, so
                                  // they are still recognised after coding.
                                  const bool now = peak > 3000;
                                  // Notes just the change from quiet to loud, so a burst spread
                                  // over two played blocks counts once.
                                  if (now && !loud) {
                                      std::lock_guard lock(heardMutex);
                                      heard.push_back(std::chrono::steady_clock::now());
                                  }
                                  loud = now;
                              });
        });
        AudioCallSide bob("bob", 600, folder, {0});
        if (!alice.core || !bob.core || halvero::test::connect(alice, bob, "bob").second <= 0) {
            state.SkipWithError("call did not connect");
            break;
        }
        // Time for about 12 bursts at 20 ms per block.
        sleepFor(6s);
        std::vector<double> delaysMs;
        {
            // Bob's playback is still running and may add to the list.
            std::lock_guard lock(heardMutex);
            const auto sent = bursts->bursts();
            for (const auto& h : heard) {
                // The latest burst sent before it was heard.
                auto it = std::upper_bound(sent.begin(), sent.end(), h);
                // Sound heard before the first burst has no match and is left out. With bursts at
                // 500 and 1000 ms, one heard at 1080 ms is paired with 1000 and gives 80 ms. The
                // pairing holds as long as the delay is shorter than the gap between bursts.
                if (it == sent.begin()) continue;
                delaysMs.push_back(std::chrono::duration<double, std::milli>(h - *std::prev(it)).count());
            }
        }
        if (delaysMs.empty()) {
            state.SkipWithError("no burst was heard");
            break;
        }
        // Both the median and the maximum are read by position. With 12 values the median is the
        // seventh, the upper of the middle two.
        std::sort(delaysMs.begin(), delaysMs.end());
        state.counters["bursts"] = double(delaysMs.size());
        state.counters["median_ms"] = delaysMs[delaysMs.size() / 2];
        state.counters["max_ms"] = delaysMs.back();
    }
    halvero::api::setServicesForNewCores(nullptr);
}
BENCHMARK(BM_MouthToEarDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

// OnCaptureData with 1 or 5 sending G.711 channels towards sockets nobody reads.
void BM_SendCostPerBlock(benchmark::State& state) {
    const int channels = int(state.range(0));
    TempDir folder;
    halvero::media::AudioBase::Options options;
    options.createEngine = [] { return new halvero::test::RecordingEngine(1); };
    options.recordFolder = folder.path();
    auto base = halvero::media::AudioBase::create(std::move(options));
    std::vector<int> sinks;
    for (int i = 0; i < channels; ++i) {
        int port = 0;
        // A bound socket gives the packets somewhere to go; a closed loopback port would answer
        // them with ICMP errors.
        sinks.push_back(halvero::test::boundLoopbackSocket(port));
        halvero::sip::AudioChannelRequest request;
        request.remoteAddress = "127.0.0.1";
        request.remotePort = port;
        request.localPort = halvero::test::freeEvenUdpPort();
        request.payloadType = 0;
        request.codecName = "PCMU";
        if (base->openChannel(request, false) <= 0) state.SkipWithError("channel did not open");
    }
    // One 20 ms block of G.711. The block only points to these bytes, so they have to last through
    // the loop.
    std::uint8_t bytes[160] = {};
    AudioBlock block;
    block.payloadType = ENGINE_PAYLOAD_PCMU;
    block.lengthBytes = 160;
    block.data = bytes;
    for (auto _ : state) base->OnCaptureData(&block);
    state.counters["channels"] = channels;
    // The channels go first, while the sockets they send to are still open.
    base.reset();
    for (int fd : sinks) ::close(fd);
}
BENCHMARK(BM_SendCostPerBlock)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
