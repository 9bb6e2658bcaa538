// Messages and presence between whole cores and independent peers: two cores through
// kamailio (registrar and proxy), the second in a network namespace of its own; sipsak
// and baresip sending to us, baresip receiving from us.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kamailio_process.h"
#include "support/peer_namespace.h"
#include "support/peer_process.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "tests/core/media/adapters/baresip_peer.h"
#include "tests/core/sip/calls_peer.h"
#include "tests/core/sip/remote_member.h"
#include "tests/core/sip/seen_events.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

// A core signed in at the registrar.
struct Member {
    RecordingEventSink sink;
    std::unique_ptr<HalveroCore> core;
    bool registered = false;

    Member(const std::string& user, const std::string& localAddress, const std::string& server,
           int serverPort) {
        api::CoreServices services = api::defaultCoreServices();
        services.createAudio = [] { return std::make_unique<FakeAudioBase>(std::make_shared<CallLog>()); };
        services.createVideo = nullptr;
        core = std::make_unique<HalveroCore>(services);
        bool started = false;
        for (int attempt = 0; attempt < 5 && !started; ++attempt)
            started = core->initialize(&sink, false, 2, user, user, "secret", "Wrenfoil", localAddress,
                                       freeUdpPort(), "", server, serverPort, "", 0, "", 0);
        registered = started && core->registerServer(300) &&
                     !waitFor(sink, SIP_EVENT_REGISTER_SUCCESS, 1).empty();
    }
    ~Member() { core->unInitialize(); }
};

// kamailio registers both and proxies their requests; alice is a core of this process,
// bob a core in another process inside a network namespace of its own, so all he sends
// and receives crosses a real interface.
//   alice                      kamailio                      bob
//   MESSAGE "Grüße ✓"   -->    (lookup)    -->               message-arrived
//   200 (event 21)      <--                <--   200
//   event 19            <--                <--   MESSAGE "Grüße ✓"
//   SUBSCRIBE presence  -->                -->               subscribe-request, accept
//   NOTIFY "Busy" (event 27), closed (event 28)  <-- (direct)
//   and the same presence the other way: event 26, accept; bob sees online, offline
TEST(MessagesThroughKamailio, TwoCoresExchangeMessageAndPresence) {
    PeerNamespace net;
    if (!KamailioProcess::installed()) GTEST_SKIP() << "kamailio or sipsak not installed";
    if (!net.available()) GTEST_SKIP() << "no network namespace for the second core: " << net.problem();
    const int port = freeUdpPort();
    KamailioProcess registrar({"", net.localAddress(), port, 0, 3600, ""});
    ASSERT_TRUE(registrar.waitReady()) << registrar.log();
    Member alice("alice", net.localAddress(), net.localAddress(), port);
    ASSERT_TRUE(alice.registered) << registrar.log();
    RemoteMember bob(net.name(), net.peerAddress(), "bob", net.localAddress(), port);
    ASSERT_TRUE(bob.sees("registered")) << bob.output() << registrar.log();
    const std::string server = "@" + net.localAddress() + ":" + std::to_string(port);

    ASSERT_TRUE(alice.core->sendPagerMessage("bob", "Grüße ✓"));
    EXPECT_TRUE(bob.sees("message-arrived alice" + server + " Grüße ✓")) << bob.output() << registrar.log();
    ASSERT_EQ(waitFor(alice.sink, SIP_EVENT_MESSAGE_SEND_SUCCESS, 1).size(), 1u);

    bob.tell("message alice Grüße ✓");
    const auto arrived = waitFor(alice.sink, SIP_EVENT_MESSAGE_ARRIVED, 1);
    ASSERT_EQ(arrived.size(), 1u) << bob.output() << registrar.log();
    EXPECT_EQ(arrived[0].body, "Grüße ✓");
    EXPECT_EQ(arrived[0].remote, "bob" + server);
    EXPECT_TRUE(bob.sees("message-sent")) << bob.output();

    // alice watches bob.
    ASSERT_TRUE(alice.core->presenceSubscribeContact("bob", "Hello"));
    const int bobsWatcher = bob.subscriptionRequest();
    ASSERT_NE(bobsWatcher, 0) << bob.output() << registrar.log();
    bob.tell("accept " + std::to_string(bobsWatcher));
    bob.tell("online " + std::to_string(bobsWatcher) + " Busy");
    const auto online = waitFor(alice.sink, SIP_EVENT_PRESENCE_ONLINE, 1);
    ASSERT_EQ(online.size(), 1u) << bob.output();
    EXPECT_EQ(online[0].status, "Busy");
    EXPECT_EQ(online[0].remote, "bob" + server);
    bob.tell("offline " + std::to_string(bobsWatcher));
    const auto offline = waitFor(alice.sink, SIP_EVENT_PRESENCE_OFFLINE, 1);
    ASSERT_EQ(offline.size(), 1u) << bob.output();
    EXPECT_EQ(offline[0].remote, "bob" + server);

    // bob watches alice.
    bob.tell("subscribe alice Hello");
    const auto asked = waitFor(alice.sink, SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, 1);
    ASSERT_EQ(asked.size(), 1u) << bob.output() << registrar.log();
    ASSERT_TRUE(alice.core->acceptPresenceSubscription(asked[0].subscriptionId));
    ASSERT_TRUE(alice.core->presenceOnline(asked[0].subscriptionId, "Busy"));
    EXPECT_TRUE(bob.sees("online alice" + server + " Busy")) << bob.output();
    ASSERT_TRUE(alice.core->presenceOffline(asked[0].subscriptionId));
    EXPECT_TRUE(bob.sees("offline alice" + server)) << bob.output();
    EXPECT_EQ(bob.output().find("refused"), std::string::npos) << bob.output();
}

// sipsak:  MESSAGE "from sipsak"  -->  us: 200, event 19
TEST(MessagesFromPeers, SipsakMessageArrives) {
    if (access("/usr/bin/sipsak", X_OK) != 0) GTEST_SKIP() << "sipsak not installed";
    CallPeer us;
    ASSERT_TRUE(us.started);
    TempDir folder;
    // sipsak's own message mode (-M) crashes in Debian's build; its request-file mode
    // sends the MESSAGE as written, with its own Via.
    const std::string request = folder / "message.sip";
    std::ofstream(request) << "MESSAGE " << us.uri("alice") << " SIP/2.0\r\n"
                           << "From: <sip:sipsak@127.0.0.1>;tag=sipsak1\r\n"
                           << "To: <" << us.uri("alice") << ">\r\n"
                           << "Call-ID: sipsak-message@127.0.0.1\r\n"
                           << "CSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\n"
                           << "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: 11\r\n\r\n"
                           << "from sipsak";
    PeerProcess sipsak({"sipsak", "-f", request, "-s", us.uri("alice"), "-l", std::to_string(freeUdpPort())},
                       folder.path());
    const auto arrived = waitFor(us.sink, SIP_EVENT_MESSAGE_ARRIVED, 1);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_NE(arrived[0].body.find("from sipsak"), std::string::npos) << arrived[0].body;
    EXPECT_EQ(sipsak.wait(10s), 0) << sipsak.output();  // it saw our 200
}

// baresip:  MESSAGE "hello from baresip"  -->  us: event 19
//           us: MESSAGE "hello baresip"   -->  baresip's message handler: 200 (event 21)
TEST(MessagesFromPeers, BaresipBothWays) {
    if (access("/usr/bin/baresip", X_OK) != 0) GTEST_SKIP() << "baresip not installed";
    CallPeer us;
    ASSERT_TRUE(us.started);
    TempDir folder;
    const std::string home = folder / "baresip";
    std::filesystem::create_directories(home);
    std::ofstream(home + "/contacts") << "\"Alice\" <" << us.uri("alice") << ">\n";
    std::ofstream(home + "/current_contact") << us.uri("alice");
    BaresipOptions options;
    options.rtpFirstPort = 41000;
    options.appModules = {"contact.so"};
    options.commands = {"/message hello from baresip"};
    BaresipPeer peer(home, options);
    const auto arrived = waitFor(us.sink, SIP_EVENT_MESSAGE_ARRIVED, 1, 15s);
    ASSERT_EQ(arrived.size(), 1u) << peer.process().output();
    EXPECT_EQ(arrived[0].body, "hello from baresip");
    const std::string bob = "sip:bob@127.0.0.1:" + std::to_string(peer.sipPort());
    ASSERT_TRUE(us.core->sendPagerMessage(bob.c_str(), "hello baresip"));
    // baresip answers 200 only through a message handler (its menu's); without one it
    // refuses. What it prints of the text stays in its buffered output.
    ASSERT_EQ(waitFor(us.sink, SIP_EVENT_MESSAGE_SEND_SUCCESS, 1).size(), 1u) << peer.process().output();
    EXPECT_TRUE(seen(us.sink, SIP_EVENT_MESSAGE_SEND_FAILURE).empty());
}

}  // namespace
}  // namespace halvero::test
