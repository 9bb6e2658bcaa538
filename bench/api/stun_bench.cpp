// Reading a STUN binding response and mapping a port pair through a responder on
// loopback (two requests and two answers per mapping).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <vector>

#include "core/sip/stun_client.h"
#include "support/loopback_udp.h"
#include "support/stun_responder.h"

namespace stun = halvero::sip::stun;

static void BM_ParseBindingResponse(benchmark::State& state) {
    const stun::TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The 0x14 is the length of the attributes, 20 bytes: 8 for SOFTWARE with its padding byte and
    // 12 for the mapped address. It has to change with them.
    const std::vector<std::uint8_t> head{0x01, 0x01, 0x00, 0x14, 0x21, 0x12, 0xA4, 0x42};
    const std::vector<std::uint8_t> attributes{
        0x80, 0x22, 0x00, 0x03, 'a', 'b', 'c', 0x00,                                  // SOFTWARE
        0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0x36, 0x62, 0xE7, 0x21, 0xC0, 0x45};     // XOR-MAPPED
    // Joined before the loop, so that parsing alone is timed. The id put in here is the one the
    // parser is given to match.
    std::vector<std::uint8_t> response;
    for (std::uint8_t byte : head) response.push_back(byte);
    for (std::uint8_t byte : id) response.push_back(byte);
    for (std::uint8_t byte : attributes) response.push_back(byte);
    for (auto _ : state) benchmark::DoNotOptimize(stun::parseBindingResponse(response.data(), response.size(), id));
}
BENCHMARK(BM_ParseBindingResponse);

static void BM_MapPortPairOnLoopback(benchmark::State& state) {
    halvero::test::StunResponder responder;
    const auto server = halvero::test::loopbackAddress(responder.port());
    const int port = halvero::test::freeEvenUdpPort();
    // Each pass asks for the same port, so both sockets are closed before the next one.
    for (auto _ : state) {
        auto pair = halvero::sip::openStunSocketPair(server, "127.0.0.1", port, {});
        if (!pair) {
            state.SkipWithError("no mapping");
            break;
        }
        ::close(pair->rtpSocket);
        ::close(pair->rtcpSocket);
    }
}
// Waiting for the responder's answers uses no CPU time, so wall time is what counts here.
BENCHMARK(BM_MapPortPairOnLoopback)->UseRealTime();

BENCHMARK_MAIN();
