// libre's private layouts are used only on the libre they were read from. On another
// version (the test fakes the version string libre reports) the features built on them
// are off: a TLS call is refused in the handshake, never left unchecked; a request of
// another SIP version no longer meets the message filter (libre drops it unanswered);
// and the log says so in one line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "calls_peer.h"
#include "core/sip/libre_layout.h"
#include "core/sip/sip_log.h"
#include "sipp_process.h"
#include "sipp_tls_front.h"
#include "support/peer_namespace.h"
#include "support/temp_dir.h"
#include "test_certificates.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;
namespace libre_layout = sip::libre_layout;

TEST(LibreLayoutGate, TakesOnlyTheVersionTheBuildRequires) {
    struct Case {
        const char* version;
        bool usable;
    } cases[] = {
        {"1.1.0", true}, {"1.1.1", false}, {"1.1", false}, {"1.1.0.1", false},
        {"2.1.0", false}, {"?", false},   {"", false},
    };
    for (const auto& c : cases) {
        libre_layout::fakeRunningVersion(c.version);
        EXPECT_EQ(libre_layout::usable(), c.usable) << c.version;
    }
    libre_layout::fakeRunningVersion(nullptr);
    EXPECT_TRUE(libre_layout::usable()) << "the library running here: " << sys_libre_version_get();
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return condition();
}

bool has(const std::vector<int>& events, int type) {
    return std::find(events.begin(), events.end(), type) != events.end();
}

std::string options(const std::string& version, const std::string& callId, const std::string& core,
                    const std::string& peer) {
    return "OPTIONS sip:alice@" + core + " " + version + "\r\nVia: " + version + "/UDP " + peer +
           ";branch=z9hG4bK" + callId + "\r\nFrom: <sip:peer@" + peer + ">;tag=" + callId +
           "\r\nTo: <sip:alice@" + core + ">\r\nCall-ID: " + callId + "\r\nCSeq: 1 OPTIONS\r\n" +
           "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// The status codes answered on fd up to and including the answer to the request with
// callId; empty when that never came.
std::vector<std::string> statusesUntil(int fd, const std::string& callId) {
    std::vector<std::string> statuses;
    const auto end = std::chrono::steady_clock::now() + 10s;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 12) continue;
        const std::string message(buffer, size_t(n));
        statuses.push_back(message.substr(8, 3));
        if (message.find("Call-ID: " + callId + "\r\n") != std::string::npos && statuses.back() != "100")
            return statuses;
    }
    return {};
}

int linesHolding(const std::string& file, const std::string& text) {
    std::ifstream in(file);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
    return count;
}

struct Running {
    const char* name;
    const char* version;  // null: the library's own
    bool features;
};

class LibreLayoutFeatures : public ::testing::TestWithParam<Running> {
protected:
    void TearDown() override {
        sip::SipLog::instance().disable();
        libre_layout::fakeRunningVersion(nullptr);
    }
};

//   us (TLS)                      sipp behind socat's TLS, certified for its address
//   ClientHello -->  certificate <--   on: checked, INVITE -->, answered
//                                      off: refused, sipp sees nothing
//   peer (UDP)                    us
//   OPTIONS ... SIP/7.0  -->           on: 505 <--   off: nothing
//   OPTIONS ... SIP/2.0  -->           200 <--
TEST_P(LibreLayoutFeatures, FollowTheRunningVersion) {
    const Running& row = GetParam();
    if (!SippTlsFront::installed()) GTEST_SKIP() << "socat not installed";
    PeerNamespace net("gate");
    if (!net.available()) GTEST_SKIP() << net.problem();
    TempDir logs;
    ASSERT_TRUE(sip::SipLog::instance().enableIn(logs.path() + "/", 0));
    libre_layout::fakeRunningVersion(row.version);

    const SippHost far{net.name(), net.peerAddress()};
    const int sippPort = freeUdpPort();
    const int tlsPort = freeUdpPort();
    SippTlsFront front(far, tlsPort, sippPort);
    const std::string uri = "sip:bob@" + net.peerAddress() + ":" + std::to_string(tlsPort) + ";transport=tls";
    SippProcess callee("calls_uas_answer_keyed_contact.xml", sippPort,
                       {"-t", "t1", "-m", "1", "-key", "peer_contact", uri}, far);
    ASSERT_TRUE(front.waitReady()) << front.output();
    ASSERT_TRUE(waitForTcpListener(sippPort, 10s, callee.pid())) << callee.output();
    const TrustedCa ca(front.caFile());
    CallPeer tls("alice", 1, {}, 0, net.localAddress(), {}, true);
    ASSERT_TRUE(tls.started);
    const int session = tls.core->call(uri, true);
    ASSERT_GT(session, 0);
    ASSERT_TRUE(waitFor([&] {
        return has(tls.events(), SIP_EVENT_INVITE_ANSWERED) || has(tls.events(), SIP_EVENT_INVITE_FAILURE);
    }, 20s)) << front.output();
    EXPECT_EQ(has(tls.events(), SIP_EVENT_INVITE_ANSWERED), row.features) << front.output();
    if (row.features) {
        tls.core->terminateCall(api::SessionId{session});
        EXPECT_EQ(callee.wait(), 0) << callee.output() << callee.messages();
    } else {
        // Our side ends the handshake with an alert of its own.
        EXPECT_TRUE(front.waitForOutput("alert")) << front.output();
        EXPECT_TRUE(callee.receivedMessages().empty()) << callee.messages();
    }

    CallPeer udp("alice", 1, {}, 0, net.localAddress());
    ASSERT_TRUE(udp.started);
    int peerPort = 0;
    const int fd = net.socketIn(SOCK_DGRAM, peerPort);
    ASSERT_GE(fd, 0);
    const std::string peer = net.peerAddress() + ":" + std::to_string(peerPort);
    const std::string core = net.localAddress() + ":" + std::to_string(udp.port);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(udp.port));
    inet_pton(AF_INET, net.localAddress().c_str(), &to.sin_addr);
    for (const std::string& text : {options("SIP/7.0", "gate-7", core, peer), options("SIP/2.0", "gate-2", core, peer)})
        ASSERT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(text.size()));
    // The agent answers datagrams in the order they came: a 505 would come first.
    const std::vector<std::string> statuses = statusesUntil(fd, "gate-2");
    ::close(fd);
    ASSERT_FALSE(statuses.empty()) << "no answer to the well-formed request";
    EXPECT_EQ(statuses.front() == "505", row.features);
    EXPECT_EQ(statuses.back(), "200");

    const std::string log = sip::SipLog::instance().path();
    EXPECT_EQ(linesHolding(log, "built for"), row.features ? 0 : 1) << log;
}

INSTANTIATE_TEST_SUITE_P(Versions, LibreLayoutFeatures,
                         ::testing::Values(Running{"TheBuildsOwn", nullptr, true},
                                           Running{"Another", "1.2.0", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
