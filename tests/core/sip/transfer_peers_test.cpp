// Transfers with baresip, an independent SIP agent, on either side: it follows our REFER
// (from a network namespace of its own, so every message crosses a real interface), and
// it REFERs us. The target is another core in this process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include "support/peer_namespace.h"
#include "support/temp_dir.h"
#include "tests/core/media/adapters/baresip_peer.h"
#include "tests/core/sip/calls_peer.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;
using SessionId = HalveroCore::SessionId;
using Events = std::vector<int>;

Events transferEvents(const CallPeer& peer) {
    Events transfer;
    for (int type : peer.events())
        if (type >= SIP_EVENT_TRANSFER_TRYING && type <= SIP_EVENT_TRANSFER_FAILURE) transfer.push_back(type);
    return transfer;
}

// Waits, bounded, until the core has an event of that type; the newest one's session id
// (0 when none came).
int awaitSession(const CallPeer& peer, int type, std::chrono::milliseconds limit = 15s) {
    SIPCallbackCommand record;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (peer.last(type, record)) return record.sessionId;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// Trying first, the final event last, ringing (if any) between: a NOTIFY still
// unanswered when the next state comes carries only the newer one.
void expectProgress(const Events& heard, int final) {
    ASSERT_GE(heard.size(), 2u) << ::testing::PrintToString(heard);
    EXPECT_EQ(heard.front(), SIP_EVENT_TRANSFER_TRYING) << ::testing::PrintToString(heard);
    EXPECT_EQ(heard.back(), final) << ::testing::PrintToString(heard);
    for (std::size_t i = 1; i + 1 < heard.size(); ++i)
        EXPECT_EQ(heard[i], SIP_EVENT_TRANSFER_RINGING) << ::testing::PrintToString(heard);
}

// us (alice) --call--> baresip (bob, in the namespace, answers by itself)
// alice: REFER bob to carol --> 202, NOTIFYs; bob --INVITE--> carol, who answers;
// alice: 13, (14), 16 and her call ends.
TEST(TransferPeers, BaresipFollowsOurBlindTransfer) {
    if (!programExists("baresip")) GTEST_SKIP() << "baresip not installed";
    PeerNamespace net("xfer");
    if (!net.available()) GTEST_SKIP() << "no network namespace for baresip: " << net.problem();
    CallPeer alice("alice", 5, {}, 0, net.localAddress());
    CallPeer carol("carol", 5, {}, 0, net.localAddress());
    ASSERT_TRUE(alice.started && carol.started);
    TempDir folder;
    BaresipOptions options;
    options.address = net.peerAddress();
    options.netns = net.name();
    options.sipPort = freeUdpPort();
    options.rtpFirstPort = 41300;
    options.toneSeconds = 30;  // baresip ends a call when its tone file ends
    BaresipPeer bob(folder.path(), options);
    ASSERT_TRUE(bob.process().waitForOutput("baresip is ready", 10s)) << bob.process().output();

    const int session =
        alice.core->call("sip:bob@" + net.peerAddress() + ":" + std::to_string(options.sipPort), true);
    ASSERT_GT(session, 0);
    ASSERT_EQ(awaitSession(alice, SIP_EVENT_INVITE_ANSWERED), session) << bob.process().output();
    ASSERT_TRUE(alice.core->refer(SessionId{session}, carol.uri("carol")));

    const int carolSession = awaitSession(carol, SIP_EVENT_INVITE_INCOMING);
    ASSERT_GT(carolSession, 0) << bob.process().output();
    SIPCallbackCommand incoming;
    carol.last(SIP_EVENT_INVITE_INCOMING, incoming);
    EXPECT_EQ(std::string(incoming.remoteParty).rfind("bob@" + net.peerAddress(), 0), 0u) << incoming.remoteParty;
    ASSERT_TRUE(carol.core->answerCall(SessionId{carolSession}));

    ASSERT_GT(awaitSession(alice, SIP_EVENT_TRANSFER_SUCCESS), 0) << bob.process().output();
    expectProgress(transferEvents(alice), SIP_EVENT_TRANSFER_SUCCESS);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (alice.linesInUse() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(alice.linesInUse(), 0) << "alice's call ends with the transfer";
    EXPECT_EQ(carol.linesInUse(), 1);
    carol.core->terminateCall(SessionId{carolSession});
}

// baresip (bob) --call--> us (alice), answered; bob's "/transfer" to carol: alice gets
// the REFER (13), calls carol, who rings (14) and answers (15): alice's new call to
// carol takes the old call's session.
TEST(TransferPeers, BaresipTransfersUs) {
    if (!programExists("baresip")) GTEST_SKIP() << "baresip not installed";
    CallPeer alice("alice");
    CallPeer carol("carol");
    ASSERT_TRUE(alice.started && carol.started);
    TempDir folder;
    BaresipOptions options;
    options.sipPort = freeUdpPort();
    options.rtpFirstPort = 41500;
    options.toneSeconds = 30;
    const int consolePort = freeUdpPort();
    options.configLines = {"module cons.so", "cons_listen 127.0.0.1:" + std::to_string(consolePort)};
    options.commands = {"/dial " + alice.uri("alice")};
    BaresipPeer bob(folder.path(), options);

    const int session = awaitSession(alice, SIP_EVENT_INVITE_INCOMING);
    ASSERT_GT(session, 0) << bob.process().output();
    ASSERT_TRUE(alice.core->answerCall(SessionId{session}));

    // baresip's console takes a command per datagram; until its call is established it
    // refuses the transfer, so the command is sent until the REFER arrives.
    const int console = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(console, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(consolePort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string command = "/transfer " + carol.uri("carol") + "\n";
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (awaitSession(alice, SIP_EVENT_TRANSFER_TRYING, 500ms) == 0 && std::chrono::steady_clock::now() < end)
        sendto(console, command.data(), command.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(console);
    ASSERT_EQ(awaitSession(alice, SIP_EVENT_TRANSFER_TRYING), session) << bob.process().output();

    const int carolSession = awaitSession(carol, SIP_EVENT_INVITE_INCOMING);
    ASSERT_GT(carolSession, 0);
    ASSERT_EQ(awaitSession(alice, SIP_EVENT_TRANSFER_RINGING), session);
    ASSERT_TRUE(carol.core->answerCall(SessionId{carolSession}));
    EXPECT_EQ(awaitSession(alice, SIP_EVENT_TRANSFER_ANSWERED), session);
    EXPECT_EQ(transferEvents(alice),
              (Events{SIP_EVENT_TRANSFER_TRYING, SIP_EVENT_TRANSFER_RINGING, SIP_EVENT_TRANSFER_ANSWERED}));
    EXPECT_EQ(alice.linesInUse(), 1);
    alice.core->terminateCall(SessionId{session});
    EXPECT_GT(awaitSession(carol, SIP_EVENT_INVITE_CLOSED), 0);
}

}  // namespace
}  // namespace halvero::test
