/*
 * Checks the STUN client from single messages up to the mapping of a whole line. The first tests
 * build and parse bytes by hand; the later ones open real sockets on loopback against a responder
 * that can answer, stay silent or answer wrongly. A mapping binds an RTP and RTCP pair, asks the
 * server from those sockets and hands them to the caller, who must close them. When no valid
 * answer comes in time, the client closes what it opened itself.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include <cstdint>
#include <vector>

#include "core/sip/stun_client.h"
#include "support/loopback_udp.h"
#include "support/stun_responder.h"

namespace {

using halvero::sip::StunTiming;
using halvero::test::StunResponder;
using halvero::test::boundLoopbackSocket;
using halvero::test::freeEvenUdpPort;
using halvero::test::loopbackAddress;
namespace stun = halvero::sip::stun;

const stun::TransactionId kId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// A response head for kId with the given attribute bytes appended.
std::vector<std::uint8_t> response(std::vector<std::uint8_t> attributes, std::uint16_t type = 0x0101) {
    // The header has 20 bytes: type, length, the magic cookie and the 12-byte transaction id, with
    // numbers in network byte order. The length counts only the attributes, so a response without
    // any carries 0.
    std::vector<std::uint8_t> out;
    out.reserve(20 + attributes.size());
    for (std::uint8_t byte : {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                              static_cast<std::uint8_t>(attributes.size() >> 8),
                              static_cast<std::uint8_t>(attributes.size()), std::uint8_t{0x21},
                              std::uint8_t{0x12}, std::uint8_t{0xA4}, std::uint8_t{0x42}})
        out.push_back(byte);
    for (std::uint8_t byte : kId) out.push_back(byte);
    for (std::uint8_t byte : attributes) out.push_back(byte);
    return out;
}

// 192.0.2.1:5000 as MAPPED-ADDRESS, and 198.51.100.7:6000 as XOR-MAPPED-ADDRESS
// (port ^ 0x2112, address ^ 0x2112A442).
const std::vector<std::uint8_t> kMapped{0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x13, 0x88, 192, 0, 2, 1};
// Port 6000 is 0x1770, and XOR with 0x2112 gives the 0x3662 stored here. The address bytes are
// masked with the four cookie bytes in the same way.
const std::vector<std::uint8_t> kXorMapped{0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0x36, 0x62,
                                           198 ^ 0x21, 51 ^ 0x12, 100 ^ 0xA4, 7 ^ 0x42};

// The first list is taken by value, so appending leaves the shared constants unchanged.
std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    for (std::uint8_t byte : b) a.push_back(byte);
    return a;
}

TEST(StunMessages, BindingRequestIsAHeaderWithCookieAndTransaction) {
    const auto request = stun::buildBindingRequest(kId);
    const std::vector<std::uint8_t> expected{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42,
                                             1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(request, expected);
}

TEST(StunMessages, ResponsesAreReadOnlyWhenWholeAndOurs) {
    // In the row with an unknown attribute the value is 3 bytes long but padded to 4; a parser
    // that skipped only 3 would miss the address behind it. In the XOR row the classic address
    // comes first, so taking the first address found would fail. The attribute that runs past the
    // end claims 16 bytes where 8 follow.
    const struct {
        const char* scenario;
        std::vector<std::uint8_t> bytes;
        const char* address;  // null: refused
        int port;
    } cases[] = {
        {"XOR-MAPPED-ADDRESS", response(kXorMapped), "198.51.100.7", 6000},
        {"MAPPED-ADDRESS", response(kMapped), "192.0.2.1", 5000},
        {"XOR wins over classic", response(concat(kMapped, kXorMapped)), "198.51.100.7", 6000},
        {"unknown attribute skipped", response(concat({0x80, 0x22, 0x00, 0x03, 'a', 'b', 'c', 0}, kMapped)), "192.0.2.1", 5000},
        {"no address attribute", response({0x80, 0x22, 0x00, 0x00}), nullptr, 0},
        {"error response", response(kMapped, 0x0111), nullptr, 0},
        {"request, not response", response(kMapped, 0x0001), nullptr, 0},
        {"IPv6 family", response({0x00, 0x01, 0x00, 0x08, 0x00, 0x02, 0x13, 0x88, 1, 2, 3, 4}), nullptr, 0},
        {"address value too short", response({0x00, 0x01, 0x00, 0x04, 0x00, 0x01, 0x13, 0x88}), nullptr, 0},
        {"attribute runs past the end", response({0x00, 0x01, 0x00, 0x10, 0x00, 0x01, 0x13, 0x88, 1, 2, 3, 4}), nullptr, 0},
        {"header only", response({}), nullptr, 0},
        {"too short for a header", std::vector<std::uint8_t>(19, 0), nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto mapped = stun::parseBindingResponse(c.bytes.data(), c.bytes.size(), kId);
        ASSERT_EQ(mapped.has_value(), c.address != nullptr);
        if (!mapped) continue;
        EXPECT_EQ(mapped->address, c.address);
        EXPECT_EQ(mapped->port, c.port);
    }

    auto otherTransaction = response(kMapped);
    // Byte 19 is the last of the transaction id, so a comparison that stopped short would accept
    // this answer.
    otherTransaction[19] ^= 1;
    EXPECT_FALSE(stun::parseBindingResponse(otherTransaction.data(), otherTransaction.size(), kId));
    auto noCookie = response(kMapped);
    noCookie[4] = 0;
    EXPECT_FALSE(stun::parseBindingResponse(noCookie.data(), noCookie.size(), kId));
    auto lengthPastData = response(kMapped);
    // The header now claims 16 attribute bytes while 12 are there, and reading on would leave the
    // buffer.
    lengthPastData[3] = 16;
    EXPECT_FALSE(stun::parseBindingResponse(lengthPastData.data(), lengthPastData.size(), kId));
}

// Waits 300 ms in all and resends first after 50 ms. With the gap doubling, requests go out at 0,
// 50 and 150 ms; the next would fall at 350 ms, past the limit.
const StunTiming kQuick{std::chrono::milliseconds(300), std::chrono::milliseconds(50)};

TEST(StunSocketPair, MapsBothPortsThroughAResponder) {
    for (auto mode : {StunResponder::Mode::XorMapped, StunResponder::Mode::MappedOnly}) {
        StunResponder responder(mode);
        const int port = freeEvenUdpPort();
        const auto pair = halvero::sip::openStunSocketPair(loopbackAddress(responder.port()), "127.0.0.1", port, kQuick);
        ASSERT_TRUE(pair.has_value());
        EXPECT_EQ(pair->mapped.address, "127.0.0.1");
        EXPECT_EQ(pair->mapped.port, port);
        // One request from each of the two sockets is the least; a resend on a slow machine may
        // add more.
        EXPECT_GE(responder.requestsSeen(), 2);
        ::close(pair->rtpSocket);
        ::close(pair->rtcpSocket);
    }
}

TEST(StunSocketPair, GivesUpWithinTheTimeoutAndLeavesNoSocketOpen) {
    for (auto mode : {StunResponder::Mode::Silent, StunResponder::Mode::WrongTransaction}) {
        StunResponder responder(mode);
        const int port = freeEvenUdpPort();
        EXPECT_FALSE(halvero::sip::openStunSocketPair(loopbackAddress(responder.port()), "127.0.0.1", port, kQuick));
        EXPECT_GE(responder.requestsSeen(), 2) << "the requests were sent and retransmitted";
        // Both ports are free again.
        const auto again = StunResponder(StunResponder::Mode::XorMapped);
        // Binding the same port again works only if both sockets of the failed attempt were
        // closed, so this is the check for leaks.
        const auto pair = halvero::sip::openStunSocketPair(loopbackAddress(again.port()), "127.0.0.1", port, kQuick);
        ASSERT_TRUE(pair.has_value());
        ::close(pair->rtpSocket);
        ::close(pair->rtcpSocket);
    }
}

// The server's correct answer counts only when it comes from the server's own address
// and port: the same answer relayed from another port is ignored.
TEST(StunSocketPair, TakesAnswersOnlyFromTheServerItAsked) {
    for (bool fromServer : {false, true}) {
        SCOPED_TRACE(fromServer ? "from the server" : "from another port");
        int serverPort = 0, otherPort = 0, clientPort = 0;
        const int server = boundLoopbackSocket(serverPort);
        const int other = boundLoopbackSocket(otherPort);
        const int client = boundLoopbackSocket(clientPort);

        // The query blocks until it is answered or times out, so it runs on another thread while
        // this one plays the server.
        auto query = std::async(std::launch::async, [&] {
            return halvero::sip::queryStunMappings({client}, loopbackAddress(serverPort), kQuick);
        });
        // Waiting here with a limit keeps recvfrom from blocking forever if no request arrives.
        pollfd wait{server, POLLIN, 0};
        ASSERT_EQ(::poll(&wait, 1, 2000), 1);
        std::uint8_t request[64];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ASSERT_EQ(::recvfrom(server, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 20);
        auto answer = response(kMapped);
        // Bytes 8 to 19 hold the transaction id. Copying them from the request makes the answer
        // correct in all but its sender, so only the source address can decide.
        std::copy(request + 8, request + 20, answer.begin() + 8);
        ::sendto(fromServer ? server : other, answer.data(), answer.size(), 0,
                 reinterpret_cast<sockaddr*>(&from), fromLength);

        // For the answer from the wrong port this waits out the whole time limit, since the client
        // must go on listening for the real server. The sockets are closed only afterwards,
        // because the query thread uses the client socket until then.
        const auto mappings = query.get();
        EXPECT_EQ(mappings[0].has_value(), fromServer);
        for (int fd : {server, other, client}) ::close(fd);
    }
}

TEST(StunSocketPair, RefusesPortsThatCannotHoldAPair) {
    StunResponder responder;
    EXPECT_FALSE(halvero::sip::openStunSocketPair(loopbackAddress(responder.port()), "127.0.0.1", 0, kQuick));
    // RTCP needs the next port up, and 65535 has none.
    EXPECT_FALSE(halvero::sip::openStunSocketPair(loopbackAddress(responder.port()), "127.0.0.1", 65535, kQuick));
    EXPECT_FALSE(halvero::sip::openStunSocketPair(loopbackAddress(responder.port()), "not-an-address", 20000, kQuick));
    // The refusals come before anything is sent, so a responder that would have answered has seen
    // nothing.
    EXPECT_EQ(responder.requestsSeen(), 0);
}

TEST(StunServer, ResolvesDottedAddressesAndRefusesBadPorts) {
    const auto server = halvero::sip::resolveStunServer("127.0.0.1", 3478);
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(ntohs(server->sin_port), 3478);
    EXPECT_FALSE(halvero::sip::resolveStunServer("127.0.0.1", 0));
    EXPECT_FALSE(halvero::sip::resolveStunServer("", 3478));
}

// A silent server, and a name that cannot be found, are left alone for the rest period
// and asked again after it; a new configuration starts afresh.
TEST(StunServer, RestsAfterSilenceOrAFailedLookUp) {
    using Clock = halvero::sip::StunServer::Clock;
    const auto rest = halvero::sip::StunServer::kRestAfterFailure;
    // The time is passed in by the caller, so the test can step through the rest period without
    // sleeping.
    const auto t0 = Clock::now();
    halvero::sip::StunServer server;
    EXPECT_FALSE(server.address(t0)) << "no server configured";

    server.configure("127.0.0.1", 3478);
    ASSERT_TRUE(server.address(t0));
    server.reportSilent(t0);
    EXPECT_FALSE(server.address(t0 + rest - std::chrono::seconds(1)));
    // The rest ends exactly at its full length: one second earlier is refused, the limit itself is
    // not.
    EXPECT_TRUE(server.address(t0 + rest));

    // Names under .invalid are reserved and never resolve, so the lookup fails on any network.
    server.configure("no-such-stun-host.invalid", 3478);
    EXPECT_FALSE(server.address(t0));
    server.configure("127.0.0.1", 3478);
    // The time is still t0, inside the rest period the failed lookup began, so only the new
    // configuration can have ended it.
    EXPECT_TRUE(server.address(t0)) << "what was learnt of the previous server is forgotten";
}

// The ports of a line are mapped by one query, audio and video together; a pair that is
// taken moves on by the step, and an unanswered query closes every socket it opened.
TEST(LinePortMapping, MapsAudioAndVideoTogetherAndStepsPastTakenPorts) {
    StunResponder responder;
    const int audioPort = freeEvenUdpPort();
    int blockerPort = 0;
    // The blocked port may be either half of a pair. For 40001 the pair starts at 40000 and its
    // RTCP port is taken; for 40000 it is the RTP port. In both cases the whole pair must move on
    // by one step.
    const int blocker = boundLoopbackSocket(blockerPort);  // an odd or even port, taken
    auto mapping = halvero::sip::mapLinePorts(loopbackAddress(responder.port()), "127.0.0.1", audioPort,
                                              blockerPort - (blockerPort % 2), kQuick);
    ASSERT_TRUE(mapping.audio && mapping.video);
    EXPECT_TRUE(mapping.serverAnswered);
    EXPECT_EQ(mapping.audio->mapped.port, audioPort);
    EXPECT_EQ(mapping.videoPort, blockerPort - (blockerPort % 2) + halvero::sip::LinePortMapping::kPortStep);
    EXPECT_EQ(mapping.video->mapped.port, mapping.videoPort);
    // The caller owns the sockets of an answered mapping; discarding closes them, which frees
    // audioPort for the second mapping below.
    mapping.discard();
    ::close(blocker);
    EXPECT_FALSE(mapping.audio);

    StunResponder silent(StunResponder::Mode::Silent);
    const auto unanswered = halvero::sip::mapLinePorts(loopbackAddress(silent.port()), "127.0.0.1", audioPort, 0, kQuick);
    // The two flags are separate so that a caller can tell a server that was asked and kept
    // silent, and should rest, from one that was not asked at all.
    EXPECT_TRUE(unanswered.asked);
    EXPECT_FALSE(unanswered.serverAnswered);
    EXPECT_FALSE(unanswered.audio) << "its sockets are closed";
}

// The request is resent on RFC 5389's doubling schedule: with 250 ms and a 1 s wait it
// goes out at 0, 250 and 750 ms, three times in all.
TEST(StunSocketPair, ResendsOnADoublingSchedule) {
    StunResponder silent(StunResponder::Mode::Silent);
    int port = 0;
    const int socket = boundLoopbackSocket(port);
    // The default timing is meant here: the gaps of 250 and 500 ms put the third request at 750
    // ms, and the next would fall at 1750 ms, after the wait has ended.
    const auto answers = halvero::sip::queryStunMappings({socket}, loopbackAddress(silent.port()), StunTiming{});
    EXPECT_FALSE(answers[0]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The responder counts on its own thread and may lag behind the query, so the count gets time
    // to arrive before it is compared.
    while (silent.requestsSeen() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(silent.requestsSeen(), 3);
    ::close(socket);
}

}  // namespace
