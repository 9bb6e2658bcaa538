// Transfers with baresip, an independent SIP agent, on either side: it follows our REFER
// (from a network namespace of its own, so every message crosses a real interface), and
// it REFERs us. The target is another core in this process. Every core runs the real
// audio adapter on paced tone-file devices, so the call the transfer makes is shown to
// carry sound both ways.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include "support/peer_namespace.h"
#include "support/temp_dir.h"
#include "tests/core/media/adapters/audio_call_side.h"
#include "tests/core/media/adapters/baresip_peer.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<int>;

constexpr double kAliceHz = 1000;
constexpr double kBobHz = 600;
constexpr double kCarolHz = 1500;

class TransferPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!programExists("baresip")) GTEST_SKIP() << "baresip not installed";
        PendingEngines::install(10s, folder / "records");
    }
    void TearDown() override { api::setServicesForNewCores(nullptr); }

    TempDir folder;
};

Events transferEvents(const AudioCallSide& side) {
    Events transfer;
    for (int type : side.sink.eventTypes())
        if (type >= SIP_EVENT_TRANSFER_TRYING && type <= SIP_EVENT_TRANSFER_FAILURE) transfer.push_back(type);
    return transfer;
}

// Waits, bounded, until the core has an event of that type; the newest one's session id
// (0 when none came).
int awaitSession(const AudioCallSide& side, int type, std::chrono::milliseconds limit = 15s) {
    return side.waitForEvent(type, limit) ? side.sessionOf(type) : 0;
}

int linesInUse(const AudioCallSide& side) {
    int used = 0;
    for (int i = 0; i < side.core->lineCount(); ++i) used += side.core->line(i).isInUse() ? 1 : 0;
    return used;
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

// Waits, bounded, until the side's speaker has played that many more samples (8000 a
// second, on the engine's own pace).
void awaitPlayed(const AudioCallSide& side, std::size_t samples) {
    const std::size_t start = side.played.sampleCount();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (side.played.sampleCount() < start + samples && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
}

std::size_t occurrences(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

// us (alice) --call--> baresip (bob, in the namespace, answers by itself)
// alice: REFER bob to carol --> 202, NOTIFYs; bob --INVITE--> carol, who answers;
// alice: 13, (14), 16 and her call ends; carol hears bob's tone and bob records hers.
TEST_F(TransferPeers, BaresipFollowsOurBlindTransfer) {
    PeerNamespace net("xfer");
    if (!net.available()) GTEST_SKIP() << "no network namespace for baresip: " << net.problem();
    AudioCallSide alice("alice", kAliceHz, folder, {0}, net.localAddress());
    AudioCallSide carol("carol", kCarolHz, folder, {0}, net.localAddress());
    ASSERT_TRUE(alice.core && carol.core);
    TempDir peerFolder;
    BaresipOptions options;
    options.address = net.peerAddress();
    options.netns = net.name();
    options.sipPort = freeUdpPort();
    options.rtpFirstPort = 41300;
    options.toneHz = kBobHz;
    options.toneSeconds = 30;  // baresip ends a call when its tone file ends
    BaresipPeer bob(peerFolder.path(), options);
    ASSERT_TRUE(bob.process().waitForOutput("baresip is ready", 10s)) << bob.process().output();

    const std::string bobUri = "sip:bob@" + net.peerAddress() + ":" + std::to_string(options.sipPort);
    const int session = Halvero_call(alice.core, bobUri.c_str(), true);
    ASSERT_GT(session, 0);
    ASSERT_EQ(awaitSession(alice, SIP_EVENT_INVITE_ANSWERED), session) << bob.process().output();
    EXPECT_TRUE(alice.hears(kBobHz, 8s)) << "the call before the transfer carries bob's voice";
    // bob names his recordings by the second their call started: the new call must
    // start in a later one than this.
    awaitPlayed(alice, 8000 + 800);
    ASSERT_TRUE(Halvero_refer(alice.core, session, carol.uri("carol").c_str()));

    const int carolSession = awaitSession(carol, SIP_EVENT_INVITE_INCOMING);
    ASSERT_GT(carolSession, 0) << bob.process().output();
    std::string caller;
    for (std::size_t i = 0; i < carol.sink.count(); ++i)
        carol.sink.inspect(i, [&](const SIPCallbackCommand& r) {
            if (r.eventType == SIP_EVENT_INVITE_INCOMING) caller = r.remoteParty;
        });
    EXPECT_EQ(caller.rfind("bob@" + net.peerAddress(), 0), 0u) << caller;
    ASSERT_TRUE(Halvero_answerCall(carol.core, carolSession));

    ASSERT_GT(awaitSession(alice, SIP_EVENT_TRANSFER_SUCCESS), 0) << bob.process().output();
    expectProgress(transferEvents(alice), SIP_EVENT_TRANSFER_SUCCESS);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (linesInUse(alice) != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(linesInUse(alice), 0) << "alice's call ends with the transfer";
    EXPECT_EQ(linesInUse(carol), 1);

    // The new call carries sound both ways: carol hears bob; bob, given a second of
    // carol's voice, has it in his recording of that call.
    EXPECT_TRUE(carol.hears(kBobHz, 8s)) << bob.process().output();
    awaitPlayed(carol, 8000);
    Halvero_terminateCall(carol.core, carolSession);
    const auto closed = std::chrono::steady_clock::now() + 5s;
    while (occurrences(bob.process().output(), "terminated") < 2 && std::chrono::steady_clock::now() < closed)
        std::this_thread::sleep_for(20ms);
    // Of bob's two calls, the one with carol.
    std::vector<std::int16_t> received;
    for (std::vector<std::int16_t>& call : bob.receivedCalls())
        if (call.size() > 4000 && toneAmplitude(call, kAliceHz) < toneAmplitude(call, kCarolHz)) received = std::move(call);
    ASSERT_GT(received.size(), 4000u) << bob.process().output();
    const std::vector<std::int16_t> middle(received.begin() + static_cast<std::ptrdiff_t>(received.size() / 3),
                                           received.end() - static_cast<std::ptrdiff_t>(received.size() / 6));
    EXPECT_GT(toneAmplitude(middle, kCarolHz), 2000.0) << "bob hears carol";
    EXPECT_LT(toneAmplitude(middle, kAliceHz), 500.0) << "not alice, whose call was transferred";
}

// baresip (bob) --call--> us (alice), answered; bob's "/transfer" to carol: alice gets
// the REFER (13), calls carol, who rings (14) and answers (15): alice's new call to
// carol takes the old call's session and carries both voices.
TEST_F(TransferPeers, BaresipTransfersUs) {
    AudioCallSide alice("alice", kAliceHz, folder, {0});
    AudioCallSide carol("carol", kCarolHz, folder, {0});
    ASSERT_TRUE(alice.core && carol.core);
    TempDir peerFolder;
    BaresipOptions options;
    options.rtpFirstPort = 41500;
    options.toneHz = kBobHz;
    options.toneSeconds = 30;
    const int consolePort = freeUdpPort();
    options.configLines = {"module cons.so", "cons_listen 127.0.0.1:" + std::to_string(consolePort)};
    options.commands = {"/dial " + alice.uri("alice")};
    BaresipPeer bob(peerFolder.path(), options);

    const int session = awaitSession(alice, SIP_EVENT_INVITE_INCOMING);
    ASSERT_GT(session, 0) << bob.process().output();
    ASSERT_TRUE(Halvero_answerCall(alice.core, session));
    EXPECT_TRUE(alice.hears(kBobHz, 8s)) << "the call before the transfer carries bob's voice";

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
    ASSERT_TRUE(Halvero_answerCall(carol.core, carolSession));
    EXPECT_EQ(awaitSession(alice, SIP_EVENT_TRANSFER_ANSWERED), session);
    EXPECT_EQ(transferEvents(alice),
              (Events{SIP_EVENT_TRANSFER_TRYING, SIP_EVENT_TRANSFER_RINGING, SIP_EVENT_TRANSFER_ANSWERED}));
    EXPECT_EQ(linesInUse(alice), 1);
    EXPECT_TRUE(carol.hears(kAliceHz, 8s)) << "the new call carries alice's voice to carol";
    EXPECT_TRUE(alice.hears(kCarolHz, 8s)) << "and carol's to alice";
    Halvero_terminateCall(alice.core, session);
    EXPECT_GT(awaitSession(carol, SIP_EVENT_INVITE_CLOSED), 0);
}

}  // namespace
}  // namespace halvero::test
