// The facade's call handling on a recording agent: what each call event does to the
// lines, what it answers on the SIP side and which event records the host gets, and
// what the host's call-control operations ask of the agent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/api/core_harness.h"

namespace {

using halvero::test::CoreHarness;
using halvero::test::StartArgs;
using SessionId = HalveroCore::SessionId;

// Builds a complete SDP body whose address goes into both the o= and c= lines, with PCMU and
// telephone-event 101 on audio port 40000. The extra text goes last, so an a= line there belongs
// to the audio section, while text starting with m= opens a second media section, as the video
// test does.
std::string description(const std::string& address, const std::string& extra = "") {
    return "v=0\r\no=- 1 1 IN IP4 " + address + "\r\ns=-\r\nc=IN IP4 " + address +
           "\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n"
           "a=rtpmap:101 telephone-event/8000\r\n" + extra;
}
const std::string kPeerSdp = description("127.0.0.1");
const std::string kHoldSdp = description("0.0.0.0");
const std::string kSendOnlySdp = description("127.0.0.1", "a=sendonly\r\n");

// A started, registered core with PCMU and PCMA on five lines; events are counted from
// after the registration.
class CallFacade : public ::testing::Test {
protected:
    // A test that needs another account or script calls startCore again, which replaces the core
    // made here.
    void SetUp() override { startCore(StartArgs{}); }

    // Sets the script before the core starts: the first outgoing call gets dialog key 7000, the
    // next 7001 and so on. Tests write those keys out literally, so an additional dial in a test
    // shifts the keys of the calls after it.
    void startCore(const StartArgs& args, bool registered = true) {
        h.script.makeCallResult = 7000;
        h.script.makeCallKeysRise = true;
        core = h.makeCore();
        // A failed assertion leaves startCore alone. Under SetUp googletest then skips the test
        // body, but a test that called startCore itself would run on.
        ASSERT_TRUE(h.start(*core, args));
        core->addAudioCodec(0);
        core->addAudioCodec(8);
        if (registered) {
            // The registration callback needs the core lock, as the agent's events do; the guard
            // ends with this block.
            std::lock_guard lock(core->coreLock());
            core->onRegisterSuccess("", 200);
        }
        // Taken after the registration, so its record stays out of what events() returns.
        firstEvent = h.sink.count();
    }

    // Runs an agent event as the agent does: on this thread with the core lock held.
    template <typename F>
    void agentSays(F&& event) {
        // The event runs to its end before this returns, so a test can check log, lines and
        // records straight afterwards without waiting.
        std::lock_guard lock(core->coreLock());
        event(*core);
    }

    // Skips the first firstEvent records: with firstEvent at 1 and types {registration, 3} in the
    // sink, the result is {3}. It relies on the sink growing and not being emptied in between.
    std::vector<int> events() const {
        auto all = h.sink.eventTypes();
        return {all.begin() + static_cast<long>(firstEvent), all.end()};
    }
    // Needs at least one record in the sink, because it asks for index count() - 1. It does not
    // look at firstEvent, so after a step that raises nothing it returns an older record; tests
    // for silence compare counts instead. The pointer outlives the inspect callback, so fetch it
    // anew after each event.
    SIPCallbackCommand const* lastEvent() {
        const SIPCallbackCommand* found = nullptr;
        h.sink.inspect(h.sink.count() - 1, [&](const SIPCallbackCommand& r) { found = &r; });
        return found;
    }
    // Counts from the lines themselves and not from session ids, so a line left occupied by a
    // failed call shows up even when the host was told of the failure.
    int linesInUse() {
        int used = 0;
        for (int i = 0; i < core->lineCount(); ++i) used += core->line(i).isInUse() ? 1 : 0;
        return used;
    }
    // Searches the whole log since it was created, so a hit may stem from an earlier step. Where
    // repetition matters, tests use countOf or compare positions.
    bool logged(const std::string& prefix) const { return h.log->indexOf(prefix) >= 0; }

    // An incoming call with the given offer; its session id.
    int ring(int dialogKey, const std::string& offer = kPeerSdp) {
        // The first address is the caller and becomes remoteParty in the event record, the second
        // becomes localParty.
        agentSays([&](HalveroCore& c) { c.onInviteIncoming(dialogKey, "bob@127.0.0.1", "alice@127.0.0.1", offer); });
        int sessionId = 0, index = -1;
        // A call that was refused or redirected holds no line, so the lookup fails and 0 comes
        // back; tests read 0 as "not taken".
        return core->findLineByDialog(dialogKey, sessionId, index) ? sessionId : 0;
    }
    // An outgoing call answered by the peer; its session id (dialog key 7000 first).
    int establish() {
        // Looks the dialog key up from the session id instead of assuming 7000, so it also works
        // for later calls in the same test. It leaves one event 6 behind, which callers must allow
        // for when they compare events.
        const int sessionId = core->call("bob", true);
        int dialogKey = 0, index = -1;
        core->findLineBySession(sessionId, dialogKey, index);
        agentSays([&](HalveroCore& c) { c.onInviteAnswered(dialogKey, 0, kPeerSdp); });
        return sessionId;
    }

    // Declared before core so that it is destroyed after it: members go in reverse order, and the
    // core still has its harness while it shuts down.
    CoreHarness h;
    std::unique_ptr<HalveroCore> core;
    std::size_t firstEvent = 0;
};

// Outgoing call:   us          peer
//   INVITE (offer)   -->
//   100 / 180        <--   events 4, 5
//   200 (answer)     <--   event 6, audio channel open
//   BYE              <->   event 8 with the reason
TEST_F(CallFacade, OutgoingCallRaisesTryingRingingAnsweredAndClosed) {
    const int sessionId = core->call("bob", true);
    ASSERT_EQ(sessionId, 1);
    const auto lines = h.log->lines();
    const int placed = h.log->indexOf("makeCall sip:alice@sip.example.com sip:bob@sip.example.com v=0");
    ASSERT_GE(placed, 0) << "target completed with the server, offer in the INVITE";

    agentSays([](HalveroCore& c) { c.onInviteTrying(7000, "bob@sip.example.com", "alice@sip.example.com", 0); });
    // An empty body means a ringing response without SDP, hence no early media in the record.
    agentSays([](HalveroCore& c) { c.onInviteRinging(7000, ""); });
    EXPECT_EQ(lastEvent()->hasEarlyMedia, 0);
    agentSays([](HalveroCore& c) { c.onInviteAnswered(7000, 0, kPeerSdp); });
    EXPECT_EQ(lastEvent()->statusCode, 200);
    EXPECT_STREQ(lastEvent()->statusText, "Call established");
    EXPECT_STREQ(lastEvent()->audioCodecName, "PCMU");
    EXPECT_TRUE(logged("audio openChannel")) << "media starts on the answer";

    agentSays([](HalveroCore& c) { c.onInviteClosed(7000, "PeerEnded"); });
    EXPECT_STREQ(lastEvent()->statusText, "PeerEnded");
    EXPECT_EQ(lastEvent()->sessionId, sessionId);
    EXPECT_EQ(events(), (std::vector<int>{4, 5, 6, 8}));
    EXPECT_EQ(linesInUse(), 0);
}

// A refusal by the peer, a time-out and SDP we cannot use ourselves all reach the host the same
// way: event 7 with a status, and the line is free again.
TEST_F(CallFacade, RefusedAndUnansweredCallsRaiseFailureAndFreeTheLine) {
    struct Case {
        const char* name;
        std::function<void(HalveroCore&)> event;
        int status;
        const char* text;
    };
    // Each pass dials once, so row n gets dialog key 7000 + n and its lambda names that key.
    // Moving, adding or dropping a row means renumbering those after it.
    const std::vector<Case> cases = {
        {"busy", [](HalveroCore& c) { c.onInviteFailure(7000, 486, "Busy Here"); }, 486, "Busy Here"},
        {"time-out", [](HalveroCore& c) { c.onInviteTimeout(7001); }, 408, "Time out"},
        {"unusable early media", [](HalveroCore& c) { c.onInviteRinging(7002, "v=0\r\nbroken"); }, 488,
         "Not Acceptable Here"},
        {"unusable answer", [](HalveroCore& c) { c.onInviteAnswered(7003, 0, "v=0\r\nm=audio x"); },
         488, "Not Acceptable Here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sessionId = core->call("bob", true);
        ASSERT_GT(sessionId, 0);
        agentSays(c.event);
        EXPECT_EQ(lastEvent()->eventType, 7);
        EXPECT_EQ(lastEvent()->sessionId, sessionId);
        EXPECT_EQ(lastEvent()->statusCode, c.status);
        EXPECT_STREQ(lastEvent()->statusText, c.text);
        EXPECT_EQ(linesInUse(), 0);
    }
}

// Checks how a dialled string becomes the request target, and that a call refused at this stage
// reaches neither the agent nor a line.
TEST_F(CallFacade, TargetsAreCompletedFromTheAccount) {
    struct Case {
        const char* name;
        std::string server;
        int port;
        std::string domain;
        bool registered;
        std::string callee;
        std::string placed;  // empty: the call fails and sends nothing
    };
    const std::vector<Case> cases = {
        {"digits, server port", "sip.example.com", 5080, "", true, "1001", "sip:1001@sip.example.com:5080"},
        {"digits, user domain", "sip.example.com", 5080, "example.org", true, "1001", "sip:1001@example.org"},
        {"capital scheme kept", "sip.example.com", 5060, "", true, "SIP:bob@host", "SIP:bob@host"},
        {"not registered", "sip.example.com", 5060, "", false, "1001", ""},
        {"no server, bare number", "", 0, "", false, "1001", ""},
        {"no server, full address", "", 0, "", false, "sip:bob@127.0.0.1:5099", "sip:bob@127.0.0.1:5099"},
        {"empty", "sip.example.com", 5060, "", true, "", ""},
        {"CR/LF refused", "sip.example.com", 5060, "", true, "bob\r\nX-Injected: 1", ""},
        {"control character refused", "", 0, "", false, "sip:bob@127.0.0.1\t", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each row, put in place before startCore makes the core that writes to it.
        // Otherwise countOf("makeCall") would include the calls of earlier rows.
        h.log = std::make_shared<halvero::test::CallLog>();
        StartArgs args;
        args.sipServer = c.server;
        args.sipServerPort = c.port;
        args.userDomain = c.domain;
        startCore(args, c.registered);
        const int sessionId = core->call(c.callee, true);
        if (c.placed.empty()) {
            EXPECT_EQ(sessionId, 0);
            EXPECT_EQ(h.log->countOf("makeCall"), 0);
        } else {
            EXPECT_GT(sessionId, 0);
            const std::string line = h.log->lines()[h.log->indexOf("makeCall")];
            // Cuts the target out of "makeCall <own address> <target> v=0...": first everything
            // from " v=0" on is dropped, then the search for a space starts at 9, just past
            // "makeCall ", and so finds the one after our own address.
            EXPECT_EQ(line.substr(0, line.find(" v=0")).substr(line.find(' ', 9) + 1), c.placed);
        }
        EXPECT_EQ(linesInUse(), sessionId > 0 ? 1 : 0);
    }
}

// When the agent cannot place a call, its line must be given back at once, since no later event
// will arrive to free it.
TEST_F(CallFacade, CallsTheAgentCouldNotPlaceGiveTheirLinesBack) {
    h.script.makeCallKeysRise = false;
    h.log = std::make_shared<halvero::test::CallLog>();
    core.reset();
    // Set by hand along with the start-up below, because startCore would put 7000 back. A result
    // of 0 stands for a call the agent could not place.
    h.script.makeCallResult = 0;
    core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    core->addAudioCodec(0);
    agentSays([](HalveroCore& c) { c.onRegisterSuccess("", 200); });
    // One dial more than there are lines. A dial returns 0 for want of a line too, so the return
    // value alone does not show a leak; the count of used lines afterwards does.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(core->call("bob", true), 0);
    EXPECT_EQ(linesInUse(), 0) << "five failed dials leave every line free";
}

// Late offer:      us            peer
//   INVITE (no SDP)  -->
//   200 (offer)      <--   answer in the ACK, event 6
TEST_F(CallFacade, LateOfferIsAnsweredInTheAckOrTheCallEnds) {
    // Passing false sends the INVITE without an offer, so the log entry ends after the two
    // addresses.
    const int sessionId = core->call("bob", false);
    EXPECT_GE(h.log->indexOf("makeCall sip:alice@sip.example.com sip:bob@sip.example.com "), 0);
    EXPECT_EQ(h.log->lines()[h.log->indexOf("makeCall")].find("v=0"), std::string::npos);
    // The peer's offer in its 200 comes in through the same callback as a re-INVITE; the status
    // 200 marks it as the answer to our call, where re-INVITEs in the other tests carry 0.
    agentSays([](HalveroCore& c) { c.onReoffer(7000, 200, kPeerSdp); });
    EXPECT_TRUE(logged("provideAnswer 7000 v=0"));
    EXPECT_EQ(lastEvent()->eventType, 6);
    EXPECT_EQ(lastEvent()->sessionId, sessionId);
    // The comparison is exact, and the capital E sets this text apart from "Call established",
    // which a call that carried our offer gets.
    EXPECT_STREQ(lastEvent()->statusText, "Call Established");

    // The first call stays up, so this one has key 7001, and one line is still in use at the end.
    core->call("carol", false);
    agentSays([](HalveroCore& c) { c.onReoffer(7001, 200, "v=0\r\nm=audio x"); });
    EXPECT_EQ(h.log->countOf("provideAnswer 7001"), 0) << "our own offer is never sent as the answer";
    EXPECT_TRUE(logged("endSession 7001"));
    EXPECT_EQ(lastEvent()->eventType, 7);
    EXPECT_EQ(lastEvent()->statusCode, 488);
    EXPECT_EQ(linesInUse(), 1);
}

// Incoming call:   peer          us
//   INVITE (offer)   -->   180, event 3
//   200 (answer)     <--   answerCall
TEST_F(CallFacade, IncomingCallRingsAndIsAnsweredOnce) {
    const int sessionId = ring(900);
    ASSERT_GT(sessionId, 0);
    EXPECT_TRUE(logged("sendProvisional 900 180"));
    EXPECT_EQ(events(), (std::vector<int>{3}));
    EXPECT_STREQ(lastEvent()->remoteParty, "bob@127.0.0.1");
    EXPECT_STREQ(lastEvent()->localParty, "alice@127.0.0.1");
    EXPECT_STREQ(lastEvent()->audioCodecName, "PCMU");

    // The answer carries our SDP and opens the audio channel in the same step, as the peer's offer
    // is already known.
    EXPECT_TRUE(core->answerCall(SessionId{sessionId}));
    EXPECT_TRUE(logged("acceptCall 900 200 v=0"));
    EXPECT_TRUE(logged("audio openChannel"));
    EXPECT_FALSE(core->answerCall(SessionId{sessionId})) << "an answered call is not answered again";
    EXPECT_EQ(h.log->countOf("acceptCall"), 1);

    // This call is still waiting for its peer, so what makes answerCall refuse is its direction
    // and not that it is already connected.
    const int outgoing = core->call("bob", true);
    EXPECT_FALSE(core->answerCall(SessionId{outgoing})) << "our own call is not ours to answer";
}

// Offerless INVITE:  peer            us
//   INVITE (no SDP)    -->   event 3 without codecs
//   200 (our offer)    <--   answerCall
//   ACK (answer)       -->   media opens, nothing raised
TEST_F(CallFacade, OfferlessInviteIsAnsweredWithOurOfferAndTheAckCompletesIt) {
    // With no offer there is nothing to match codecs against, so the codec name is empty, and
    // answering goes through acceptCallWithOffer instead of acceptCall.
    const int sessionId = ring(901, "");
    EXPECT_STREQ(lastEvent()->audioCodecName, "");
    EXPECT_TRUE(core->answerCall(SessionId{sessionId}));
    EXPECT_TRUE(logged("acceptCallWithOffer 901 200 v=0"));
    // The SDP in the ACK arrives by the callback that also reports answers to our own calls. Here
    // it must open the media without an event 6, since the host answered this call itself.
    agentSays([](HalveroCore& c) { c.onInviteAnswered(901, 0, kPeerSdp); });
    EXPECT_TRUE(logged("audio openChannel"));
    EXPECT_EQ(events(), (std::vector<int>{3}));

    const int second = ring(902, "");
    core->answerCall(SessionId{second});
    // Our 200 is already out, so the call can no longer be refused with a response. It is ended as
    // a session and reported as closed, event 8, with 488 as the reason, not as a failed call,
    // event 7.
    agentSays([](HalveroCore& c) { c.onInviteAnswered(902, 0, "garbage"); });
    EXPECT_EQ(lastEvent()->eventType, 8);
    EXPECT_EQ(lastEvent()->statusCode, 488);
    EXPECT_TRUE(logged("endSession 902"));
}

TEST_F(CallFacade, IncomingCallsThatCannotBeTakenAreRefused) {
    // Fills the five lines. Session ids count up from 1 in this fresh core, so here they equal the
    // dialog keys, which is why session 3 below is logged as dialog 3.
    for (int key = 1; key <= 5; ++key) ASSERT_GT(ring(key), 0);
    ring(6);
    EXPECT_TRUE(logged("rejectCall 6 503 Service Unavailable")) << "a sixth call while five ring";
    EXPECT_EQ(linesInUse(), 5);

    const int sessionId = 3;
    // Refusing a ringing call also frees a line. The next INVITE needs that: with five lines taken
    // it would get 503 before its codecs mattered.
    core->rejectCall(SessionId{sessionId}, 486, "Busy here");
    EXPECT_TRUE(logged("rejectCall 3 486 Busy here"));
    EXPECT_EQ(ring(7, "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 4000 RTP/AVP 99\r\n"), 0);
    EXPECT_TRUE(logged("rejectCall 7 488 Not Acceptable Here")) << "no codec in common";
    EXPECT_EQ(linesInUse(), 4);
    EXPECT_EQ(events(), (std::vector<int>{3, 3, 3, 3, 3})) << "refusals raise nothing";
}

TEST_F(CallFacade, ForwardingRedirectsAlwaysOrWhileBusy) {
    // Mode 1 forwards while another call is up, mode 0 forwards regardless. A bare number is
    // completed from the account, a full address is kept as given.
    core->enableCallForwarding(1, "1002");
    EXPECT_GT(ring(10), 0) << "on busy: the first call rings";
    // The first call is still unanswered, yet it counts as busy.
    EXPECT_EQ(ring(11), 0);
    EXPECT_TRUE(logged("redirectCall 11 <sip:1002@sip.example.com>"));
    EXPECT_EQ(lastEvent()->eventType, 10);
    EXPECT_STREQ(lastEvent()->forwardTarget, "sip:1002@sip.example.com");
    // A redirected call takes no line and so has no session id to report.
    EXPECT_EQ(lastEvent()->sessionId, 0);

    core->enableCallForwarding(0, "sip:carol@example.org");
    EXPECT_EQ(ring(12), 0);
    EXPECT_TRUE(logged("redirectCall 12 <sip:carol@example.org>"));
    core->disableCallForwarding();
    // Call 10 is still ringing at this point, so this also shows that switching forwarding off
    // clears the busy mode.
    EXPECT_GT(ring(13), 0);
    EXPECT_EQ(events(), (std::vector<int>{3, 10, 10, 3}));
}

// Hold by us:     us                peer
//   re-INVITE (hold)  -->   media paused
//   200               <--   nothing raised
//   re-INVITE         -->   unHold, media flows again
TEST_F(CallFacade, HoldAndUnholdByUs) {
    const int sessionId = establish();
    // Counted after the call is up, so the comparison at the end covers both re-INVITEs and their
    // answers.
    const std::size_t before = h.sink.count();
    EXPECT_FALSE(core->unHold(SessionId{sessionId})) << "not held";
    ASSERT_TRUE(core->hold(SessionId{sessionId}));
    EXPECT_TRUE(logged("hold 7000 v=0"));
    // The arguments are the audio channel and whether it sends: 1 0 pauses channel 1, and 1 1
    // further down lets it flow again. Sending stops when the hold goes out, before the peer has
    // answered.
    EXPECT_TRUE(logged("audio setChannelSending 1 0"));
    EXPECT_FALSE(core->hold(SessionId{sessionId})) << "already held";
    // The peer's 200 to a re-INVITE comes through the same callback as the answer to the call
    // itself; the line's hold state is what keeps it from being reported as a new event 6.
    agentSays([](HalveroCore& c) { c.onInviteAnswered(7000, 0, kPeerSdp); });
    EXPECT_EQ(core->line(0).getHoldAnswerState(), 2);

    ASSERT_TRUE(core->unHold(SessionId{sessionId}));
    EXPECT_TRUE(logged("unHold 7000 v=0"));
    EXPECT_TRUE(logged("audio setChannelSending 1 1"));
    agentSays([](HalveroCore& c) { c.onInviteAnswered(7000, 0, kPeerSdp); });
    EXPECT_EQ(core->line(0).getHoldAnswerState(), 0);
    EXPECT_EQ(h.sink.count(), before) << "our own hold raises no event";
}

// Our resume answered with the video moved (a new port here; new SRTP keys do the same)
// gets a new video channel, which sends as the resume asked, not only once the host
// switches sending on again.
TEST_F(CallFacade, ResumeAnswerThatMovesTheVideoSendsOnItsNewChannel) {
    // Added before dialling so that our offer includes video.
    core->addVideoCodec(34);
    const std::string withVideo = kPeerSdp + "m=video 40002 RTP/AVP 34\r\na=rtpmap:34 H263/90000\r\n";
    const std::string videoMoved = kPeerSdp + "m=video 40010 RTP/AVP 34\r\na=rtpmap:34 H263/90000\r\n";
    const int sessionId = core->call("bob", true);
    agentSays([&](HalveroCore& c) { c.onInviteAnswered(7000, 0, withVideo); });
    ASSERT_TRUE(logged("video openChannel 127.0.0.1 40002"));
    ASSERT_TRUE(core->hold(SessionId{sessionId}));
    agentSays([&](HalveroCore& c) { c.onInviteAnswered(7000, 0, withVideo); });
    ASSERT_TRUE(core->unHold(SessionId{sessionId}));
    agentSays([&](HalveroCore& c) { c.onInviteAnswered(7000, 0, videoMoved); });
    const int reopened = h.log->indexOf("video openChannel 127.0.0.1 40010");
    ASSERT_GE(reopened, 0);
    const auto log = h.log->lines();
    // Looks from the reopening onwards, so that sending switched on before the new channel existed
    // does not count.
    EXPECT_NE(std::find(log.begin() + reopened, log.end(), "video setChannelSending 2 1"), log.end());
    EXPECT_EQ(core->line(0).getHoldAnswerState(), 0);
}

// If the re-INVITE is not sent, the peer knows nothing of a hold, so neither the hold flag nor the
// audio may change on our side.
TEST_F(CallFacade, HoldThatCannotBeSentChangesNothing) {
    h.log = std::make_shared<halvero::test::CallLog>();
    h.script.reinviteResult = false;
    startCore(StartArgs{});
    const int sessionId = establish();
    EXPECT_FALSE(core->hold(SessionId{sessionId}));
    EXPECT_FALSE(core->line(0).isLocalHold());
    EXPECT_EQ(h.log->countOf("audio setChannelSending"), 0);
}

// Hold by the peer:  peer                 us
//   re-INVITE (0.0.0.0 or sendonly) -->   event 11, media paused
//   re-INVITE (sendrecv)            -->   event 12
TEST_F(CallFacade, PeerHoldAndResumeRaiseElevenAndTwelve) {
    // Each pass makes its own call, 7000 and then 7001, and ends it before the next.
    for (const std::string& hold : {kHoldSdp, kSendOnlySdp}) {
        const int sessionId = establish();
        int dialogKey = 0, index = -1;
        core->findLineBySession(sessionId, dialogKey, index);
        agentSays([&](HalveroCore& c) { c.onReoffer(dialogKey, 0, hold); });
        EXPECT_EQ(lastEvent()->eventType, 11);
        EXPECT_TRUE(core->line(index).isRemoteHold());
        // The call is still connected; the peer's hold alone blocks a re-INVITE from us.
        EXPECT_FALSE(core->updateInvite(SessionId{sessionId})) << "no re-INVITE while held by the peer";
        agentSays([&](HalveroCore& c) { c.onReoffer(dialogKey, 0, kPeerSdp); });
        EXPECT_EQ(lastEvent()->eventType, 12);
        EXPECT_EQ(lastEvent()->sessionId, sessionId);
        // One for the hold and one for the resume: both offers are accepted with an answer of our
        // own.
        EXPECT_EQ(h.log->countOf("acceptReoffer " + std::to_string(dialogKey) + " 200 v=0"), 2);
        core->terminateCall(SessionId{sessionId});
    }
}

// A re-offer the line cannot take:  peer         us
//   re-INVITE (bad offer)   -->
//   488 + Warning           <--   no event, line, media and hold state kept
//   re-INVITE (good offer)  -->   taken: event 9 (12 when it resumes a peer's hold)
struct BadReoffer {
    const char* name;
    std::string offer;
    int warningCode;
};

TEST_F(CallFacade, RefusedReofferKeepsTheCallAsItWas) {
    const std::string head = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    // The number is the SIP Warning code sent with the refusal: 305 when no codec matches, 304 for
    // a kind of media we do not take, 301 for an unusable address, and 399 for the rest, such as a
    // port one above 65535 or text cut short.
    const std::vector<BadReoffer> cases = {
        {"unknown codec only", head + "m=audio 40002 RTP/AVP 96\r\na=rtpmap:96 NOSUCH/8000\r\n", 305},
        {"port 65536", head + "m=audio 65536 RTP/AVP 0\r\n", 399},
        {"truncated", "v=0\r\nm=audio", 399},
        {"address 999.999.999.999",
         "v=0\r\ns=-\r\nc=IN IP4 999.999.999.999\r\nt=0 0\r\nm=audio 40002 RTP/AVP 0\r\n", 301},
        {"T.38 fax", head + "m=image 40002 udptl t38\r\n", 304},
    };
    // Port and codec both differ from the first offer (40004 for 40000, PCMA for PCMU), so the
    // checks below can tell a taken offer from a kept one. It has no direction attribute, which
    // means sendrecv, so it also resumes a held call.
    const std::string good = head + "m=audio 40004 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
    // Five rows in two rounds make ten calls on five lines, so each pass has to end its call.
    for (const bool heldByPeer : {false, true}) {
        for (const BadReoffer& row : cases) {
            SCOPED_TRACE(std::string(row.name) + (heldByPeer ? ", held by the peer" : ""));
            const int sessionId = establish();
            int dialogKey = 0, index = -1;
            ASSERT_TRUE(core->findLineBySession(sessionId, dialogKey, index));
            if (heldByPeer) agentSays([&](HalveroCore& c) { c.onReoffer(dialogKey, 0, kHoldSdp); });
            auto& line = core->line(index);
            const int channel = line.getAudioChannelId();
            const std::size_t eventsBefore = events().size();

            agentSays([&](HalveroCore& core) { core.onReoffer(dialogKey, 0, row.offer); });
            // Dialog keys are not reused between passes, so a hit in the shared log belongs to
            // this row.
            EXPECT_TRUE(logged("refuseReoffer " + std::to_string(dialogKey) + " " + std::to_string(row.warningCode)));
            EXPECT_FALSE(logged("endSession " + std::to_string(dialogKey)));
            EXPECT_EQ(events().size(), eventsBefore) << "nothing raised";
            EXPECT_TRUE(line.isInUse());
            EXPECT_EQ(line.getAudioChannelId(), channel) << "media kept";
            EXPECT_EQ(line.remoteAudioPort(), 40000);
            EXPECT_EQ(line.sdp().currentAudioCodec().name, "PCMU");
            EXPECT_EQ(line.isRemoteHold(), heldByPeer);

            agentSays([&](HalveroCore& core) { core.onReoffer(dialogKey, 0, good); });
            EXPECT_EQ(lastEvent()->eventType, heldByPeer ? 12 : 9) << "a later offer is taken";
            EXPECT_EQ(line.remoteAudioPort(), 40004);
            EXPECT_EQ(line.sdp().currentAudioCodec().name, "PCMA");
            core->terminateCall(SessionId{sessionId});
        }
    }
}

// The media was paused when the hold went out, so a peer that refuses it forces a step back: flag
// cleared, sending on again, call kept.
TEST_F(CallFacade, RefusedHoldLeavesTheCallFlowing) {
    const int sessionId = establish();
    ASSERT_TRUE(core->hold(SessionId{sessionId}));
    agentSays([](HalveroCore& c) { c.onOfferRejected(7000); });
    EXPECT_TRUE(core->line(0).isInUse());
    EXPECT_FALSE(core->line(0).isLocalHold());
    // Setting up a call logs no setChannelSending, so this entry comes from undoing the hold.
    EXPECT_TRUE(logged("audio setChannelSending 1 1"));
    EXPECT_TRUE(core->hold(SessionId{sessionId})) << "the call can be held again";
}

// One incoming and one outgoing call, both unanswered: the core hands either to the agent's
// endSession and frees its line without waiting for a reply.
TEST_F(CallFacade, TerminateEndsTheDialogInWhateverStateItIs) {
    const int ringing = ring(950);
    const int placed = core->call("bob", true);
    core->terminateCall(SessionId{ringing});
    core->terminateCall(SessionId{placed});
    EXPECT_TRUE(logged("endSession 950"));
    EXPECT_TRUE(logged("endSession 7000"));
    EXPECT_EQ(linesInUse(), 0);
    EXPECT_FALSE(core->answerCall(SessionId{ringing}));
}

TEST_F(CallFacade, DtmfByInfoCarriesOnlyToneKeys) {
    const int sessionId = establish();
    core->enableDTMFOfInfo();
    core->setDTMFSamples(320);
    core->sendDTMF(SessionId{sessionId}, '5');
    EXPECT_TRUE(logged("sendInfo 7000 application/dtmf-relay Signal=5\r\nDuration=320\r\n"));
    // A line break would split the body's Signal= and Duration= lines. 'A' is refused too, so
    // digits, * and # are what these tests send.
    for (char bad : {'\r', '\n', 'A', ' ', '\0'}) core->sendDTMF(SessionId{sessionId}, bad);
    EXPECT_EQ(h.log->countOf("sendInfo"), 1);
    core->sendDTMF(SessionId{sessionId}, '#');
    EXPECT_EQ(h.log->countOf("sendInfo"), 2);

    // Switches from INFO to tones in the audio stream. The same filter applies there, as the '\n'
    // below shows.
    core->enableDTMFOfRFC2833(101);
    core->sendDTMF(SessionId{sessionId}, '*');
    core->sendDTMF(SessionId{sessionId}, '\n');
    EXPECT_TRUE(logged("audio sendDTMF 101 1 *")) << "the peer's telephone-event number, the line's channel";
    EXPECT_EQ(h.log->countOf("audio sendDTMF"), 1);
}

TEST_F(CallFacade, ConferenceNeedsTwoCallsWithAudio) {
    const int first = establish();
    // The eight places hold session ids, with 0 for an empty place. A single call is too few for
    // starting as well as for stopping.
    EXPECT_FALSE(core->startConference({first, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(core->stopConference({first, 0, 0, 0, 0, 0, 0, 0}));
    const int second = core->call("carol", true);
    agentSays([](HalveroCore& c) { c.onInviteAnswered(7001, 0, kPeerSdp); });
    ASSERT_TRUE(core->hold(SessionId{second}));
    EXPECT_TRUE(core->startConference({0, first, 0, second, 0, 0, 0, 0}));
    // Session ids have been turned into audio channel ids, place by place. Both happen to be 1 and
    // 2 here, so {0,1,0,2,...} looks unchanged.
    EXPECT_TRUE(logged("audio startConference 0,1,0,2,0,0,0,0")) << "each place keeps its position";
    EXPECT_FALSE(core->line(1).isLocalHold()) << "a held member is resumed";
    // Stopping may list the members in other places than starting did; afterwards the calls go on
    // separately and neither is put on hold.
    EXPECT_TRUE(core->stopConference({first, second, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(logged("audio stopConference 1,2,0,0,0,0,0,0"));
    EXPECT_FALSE(core->line(1).isLocalHold());
}

// Replacing INVITE:   new peer                  us
//   INVITE (Replaces: call 1)  -->   180; the new call takes call 1's session id,
//   200 (answer)               <--   call 1's line is freed (its BYE is the agent's)
TEST_F(CallFacade, ReplacingInviteTakesOverTheReplacedCall) {
    const int sessionId = establish();
    agentSays([](HalveroCore& c) {
        // The new dialog comes first, then the one it replaces. The agent follows with a separate
        // answer event, and both are delivered under one hold of the lock.
        c.onReplacingInviteIncoming(8100, 7000, "carol@127.0.0.1", "alice@127.0.0.1", kPeerSdp);
        c.onReplacingInviteAnswer(8100);
    });
    EXPECT_TRUE(logged("sendProvisional 8100 180"));
    EXPECT_TRUE(logged("acceptCall 8100 200 v=0"));
    int foundSession = 0, index = -1;
    ASSERT_TRUE(core->findLineByDialog(8100, foundSession, index));
    EXPECT_EQ(foundSession, sessionId) << "for the host the call goes on";
    EXPECT_FALSE(core->findLineByDialog(7000, foundSession, index));
    EXPECT_EQ(linesInUse(), 1);
    EXPECT_EQ(events(), (std::vector<int>{6})) << "a replacement raises nothing";

    agentSays([](HalveroCore& c) {
        c.onReplacingInviteIncoming(8200, 4242, "", "", kPeerSdp);
        c.onReplacingInviteAnswer(8200);
    });
    // Two refusals, one from each callback: the first finds no dialog 4242 to replace, and the
    // second finds no line for 8200 because the first took none.
    EXPECT_EQ(h.log->countOf("rejectCall 8200 404 Not Found"), 2) << "no such call to replace";
    EXPECT_EQ(linesInUse(), 1);
}

// Progress of a REFER we sent, as the peer's NOTIFYs report it.
TEST_F(CallFacade, TransferNotificationsMapToTransferEvents) {
    struct Case {
        int status;
        int event;
    };
    const int sessionId = establish();
    // 200 is tested apart because it ends the call. 202 maps to no transfer event, yet a record of
    // type 0 with its status is still raised.
    for (const Case& c : {Case{100, 13}, Case{180, 14}, Case{183, 14}, Case{486, 18}, Case{202, 0}}) {
        SCOPED_TRACE(c.status);
        agentSays([&](HalveroCore& core) { core.onTransferNotify(7000, c.status, "reason"); });
        EXPECT_EQ(lastEvent()->eventType, c.event);
        EXPECT_EQ(lastEvent()->statusCode, c.status);
        EXPECT_EQ(lastEvent()->sessionId, sessionId);
    }
    // A transfer that failed with 486 leaves the original call up.
    EXPECT_EQ(linesInUse(), 1);
    agentSays([](HalveroCore& core) { core.onTransferNotify(7000, 200, "OK"); });
    EXPECT_EQ(lastEvent()->eventType, 16);
    EXPECT_TRUE(logged("endSession 7000")) << "the transferred call ends";
    EXPECT_EQ(linesInUse(), 0);
}

// Following a REFER means placing a new call, which needs a free line; with five calls ringing it
// is turned down before it is accepted.
TEST_F(CallFacade, ReferWhileEveryLineIsBusyIsRefused) {
    for (int key = 1; key <= 5; ++key) ring(key);
    const std::size_t before = h.sink.count();
    agentSays([](HalveroCore& core) { core.onReferReceived(1, nullptr, "sip:carol@example.org"); });
    EXPECT_TRUE(logged("rejectRefer 1"));
    EXPECT_EQ(h.log->countOf("acceptRefer"), 0);
    EXPECT_EQ(h.sink.count(), before);
}

// The call that received a REFER is looked up before the REFER is answered, so a 202 is
// never followed by a refusal response; a REFER that cannot be followed once accepted is
// refused through its subscription (rejectRefer after acceptRefer) and frees the line.
TEST_F(CallFacade, ReferIsAnsweredOnlyForACallOnALine) {
    // Dialog 4242 is on no line, so the REFER is refused outright and the host hears nothing.
    const std::size_t before = h.sink.count();
    agentSays([](HalveroCore& core) { core.onReferReceived(4242, nullptr, "sip:carol@example.org"); });
    EXPECT_TRUE(logged("rejectRefer 4242"));
    EXPECT_EQ(h.log->countOf("acceptRefer"), 0);
    EXPECT_EQ(linesInUse(), 0);
    EXPECT_EQ(h.sink.count(), before);

    ring(1);
    agentSays([](HalveroCore& core) { core.onReferReceived(1, nullptr, "sip:carol@example.org"); });
    ASSERT_TRUE(logged("acceptRefer 1"));
    // If the refusal had not been logged, its index would be negative, so this comparison also
    // proves that it happened.
    EXPECT_LT(h.log->indexOf("acceptRefer 1"), h.log->indexOf("rejectRefer 1"));
    EXPECT_EQ(h.log->countOf("sendReferInvite"), 0);
    // The one line left is the ringing call's own; the line taken for the referred call has been
    // given back.
    EXPECT_EQ(linesInUse(), 1);
}

}  // namespace

