// Send and receive of 172-byte G.711 packets (20 ms at 8 kHz) between two sessions on
// loopback, plain and with SRTP (AES_CM_128_HMAC_SHA1_80). CPU time is the whole
// process's (both poll threads and the spinning reader included), so it is an upper
// bound of what a packet costs.
#include <benchmark/benchmark.h>

#include <time.h>

#include <array>
#include <thread>
#include <vector>

#include "core/media/rtp/rtp_session.h"
#include "core/media/rtp/rtp_test_sockets.h"
#include "core/media/rtp/stream_flow.h"

namespace {

using namespace halvero::rtp;

constexpr std::size_t kPayloadBytes = 160;  // + 12 header bytes = 172
constexpr int kBatchPackets = 16;

double processCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

void sendAndReceive(benchmark::State& state, bool srtp, bool pollThread) {
    const std::array<std::uint8_t, 30> key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                           16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    StreamFlow sendFlow;
    StreamFlow receiveFlow;
    sendFlow.setSendKey(key.data(), StreamFlow::kSuiteAesCm128HmacSha1_80, key.size());
    receiveFlow.setReceiveKey(key.data(), StreamFlow::kSuiteAesCm128HmacSha1_80, key.size());

    RTPSessionParams params;
    params.SetOwnTimestampUnit(1.0 / 8000);
    params.SetUsePollThread(pollThread);
    RTPUDPv4TransmissionParams transmission;
    transmission.SetBindIP(test::kLoopback);
    transmission.SetPortbase(0);
    transmission.SetRTPReceiveBuffer(1 << 20);
    RTPSession sender;
    RTPSession receiver;
    if (sender.Create(params, srtp ? &sendFlow : nullptr, &transmission) != 0 ||
        receiver.Create(params, srtp ? &receiveFlow : nullptr, &transmission) != 0) {
        state.SkipWithError("session creation failed");
        return;
    }
    sender.AddDestination(RTPIPv4Address(test::kLoopback, receiver.GetPortbase()));
    const std::vector<std::uint8_t> payload(kPayloadBytes, 0xd5);

    std::int64_t packets = 0;
    const double cpuStartNs = processCpuNs();
    for (auto _ : state) {
        for (int i = 0; i < kBatchPackets; ++i) sender.SendPacket(payload.data(), payload.size(), 0, false, 160);
        int received = 0;
        while (received < kBatchPackets) {
            if (!pollThread) receiver.Poll();
            receiver.BeginDataAccess();
            if (receiver.GotoFirstSourceWithData()) {
                do {
                    while (RTPPacket* packet = receiver.GetNextPacket()) {
                        ++received;
                        receiver.DeletePacket(packet);
                    }
                } while (receiver.GotoNextSourceWithData());
            }
            receiver.EndDataAccess();
            if (received < kBatchPackets) std::this_thread::yield();
        }
        packets += kBatchPackets;
    }
    state.SetItemsProcessed(packets);
    if (packets > 0) state.counters["cpu_ns_per_packet"] = (processCpuNs() - cpuStartNs) / static_cast<double>(packets);
}

// With the poll thread, as the media channels run (the reader spins like their receiver
// loops); and polled from the benchmark's own thread, which shows the cost of one packet
// through both sessions without thread hand-offs.
void BM_PlainRtp(benchmark::State& state) { sendAndReceive(state, false, true); }
void BM_SrtpSuite2(benchmark::State& state) { sendAndReceive(state, true, true); }
void BM_PlainRtpPolled(benchmark::State& state) { sendAndReceive(state, false, false); }
void BM_SrtpSuite2Polled(benchmark::State& state) { sendAndReceive(state, true, false); }

BENCHMARK(BM_PlainRtp)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SrtpSuite2)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PlainRtpPolled)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SrtpSuite2Polled)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
