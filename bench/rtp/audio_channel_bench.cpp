// The audio channel: receive latency from the peer's send to the engine hand-off (p50,
// p99) and idle CPU for the blocking and the spinning receiver, send cost per packet
// plain and SRTP (in the same run as the session benchmarks beside it), open+close time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/media/rtp/audio_channel.h"
#include "tests/core/media/rtp/audio_channel_test_util.h"
#include "core/media/rtp/stream_flow.h"

namespace {

using namespace halvero::rtp;
using namespace halvero::rtp::test;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayloadBytes = 160;
const std::string kKeyText = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e";  // kKeyA

double processCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

AudioChannelSettings settingsFor(bool srtp, ReceiveWait wait) {
    AudioChannelSettings settings;
    settings.receiveWait = wait;
    if (srtp) {
        settings.localKey = kKeyText;
        settings.peerKey = kKeyText;
        settings.srtpSuite = StreamFlow::kSuiteAesCm128HmacSha1_80;
    }
    return settings;
}

// sendVoice of one 160-byte block, as the engine's capture thread does it; the peer
// socket is drained now and then (outside the timing) so the loopback never refuses.
// The CPU column is the cost of one packet, the channel's idle threads included.
void sendCost(benchmark::State& state, bool srtp) {
    LoopbackCall call;
    if (!call.open(settingsFor(srtp, ReceiveWait::Blocking))) {
        state.SkipWithError("open failed");
        return;
    }
    const std::vector<std::uint8_t> voice(kPayloadBytes, 0xD5);
    std::int64_t packets = 0;
    for (auto _ : state) {
        call.channel->sendVoice(voice.data(), voice.size());
        if (++packets % 64 == 0) {
            state.PauseTiming();
            while (receiveFrom(call.peer.get(), std::chrono::milliseconds(0))) {}
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(packets);
}

void BM_ChannelSendPlain(benchmark::State& state) { sendCost(state, false); }
void BM_ChannelSendSrtpSuite2(benchmark::State& state) { sendCost(state, true); }

// One packet at a time, 5 ms apart, from the peer's sendto to putReceivedPacket.
void receiveLatency(benchmark::State& state, ReceiveWait wait) {
    LoopbackCall call;
    std::atomic<std::int64_t> handedOffNs{0};
    call.owner.onPacket = [&] { handedOffNs = Clock::now().time_since_epoch().count(); };
    if (!call.open(settingsFor(false, wait))) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<double> latenciesUs;
    std::uint16_t sequence = 0;
    for (auto _ : state) {
        handedOffNs = 0;
        const auto sentAt = Clock::now();
        call.toChannel(rtpPacket(0, sequence, 160u * sequence, std::vector<std::uint8_t>(kPayloadBytes, 1)));
        ++sequence;
        const auto deadline = sentAt + std::chrono::seconds(1);
        while (handedOffNs == 0 && Clock::now() < deadline) {}
        if (handedOffNs != 0) {
            latenciesUs.push_back(static_cast<double>(handedOffNs - sentAt.time_since_epoch().count()) / 1000.0);
        }
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.ResumeTiming();
    }
    if (latenciesUs.empty()) return;
    std::sort(latenciesUs.begin(), latenciesUs.end());
    state.counters["p50_us"] = latenciesUs[latenciesUs.size() / 2];
    state.counters["p99_us"] = latenciesUs[std::min(latenciesUs.size() - 1, latenciesUs.size() * 99 / 100)];
    state.counters["lost"] = static_cast<double>(state.iterations()) - static_cast<double>(latenciesUs.size());
}

void BM_ReceiveLatencyBlocking(benchmark::State& state) { receiveLatency(state, ReceiveWait::Blocking); }
void BM_ReceiveLatencySpinning(benchmark::State& state) { receiveLatency(state, ReceiveWait::Spinning); }

// Four open channels without traffic; the process CPU while the benchmark thread sleeps,
// per channel, in percent of one core.
void idleCpu(benchmark::State& state, ReceiveWait wait) {
    constexpr int kChannels = 4;
    std::vector<std::unique_ptr<LoopbackCall>> calls;
    for (int i = 0; i < kChannels; ++i) {
        calls.push_back(std::make_unique<LoopbackCall>());
        if (!calls.back()->open(settingsFor(false, wait))) {
            state.SkipWithError("open failed");
            return;
        }
    }
    const double cpuStartNs = processCpuNs();
    const auto wallStart = Clock::now();
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - wallStart).count();
    state.counters["cpu_percent_per_channel"] = 100.0 * (processCpuNs() - cpuStartNs) / wallNs / kChannels;
}

void BM_IdleCpuBlocking(benchmark::State& state) { idleCpu(state, ReceiveWait::Blocking); }
void BM_IdleCpuSpinning(benchmark::State& state) { idleCpu(state, ReceiveWait::Spinning); }

// open on the line's two pre-bound sockets (binding them included), then close with its
// BYE and the joins of both threads.
void openClose(benchmark::State& state, bool srtp) {
    RecordingChannelOwner owner;
    SocketPair peer = bindPair();
    for (auto _ : state) {
        SocketPair line = bindPair();
        AudioChannel channel(&owner, 1);
        if (!channel.open(onLine(line, peer.portBase, settingsFor(srtp, ReceiveWait::Blocking)))) {
            state.SkipWithError("open failed");
            return;
        }
        line.rtp.release();
        line.rtcp.release();
        channel.close();
        state.PauseTiming();
        while (receiveFrom(peer.rtcp.get(), std::chrono::milliseconds(0))) {}
        state.ResumeTiming();
    }
}

void BM_ChannelOpenClosePlain(benchmark::State& state) { openClose(state, false); }
void BM_ChannelOpenCloseSrtp(benchmark::State& state) { openClose(state, true); }

BENCHMARK(BM_ChannelSendPlain)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ChannelSendSrtpSuite2)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ReceiveLatencyBlocking)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_ReceiveLatencySpinning)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_IdleCpuBlocking)->Iterations(8)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_IdleCpuSpinning)->Iterations(8)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ChannelOpenClosePlain)->UseRealTime();
BENCHMARK(BM_ChannelOpenCloseSrtp)->UseRealTime();

}  // namespace
