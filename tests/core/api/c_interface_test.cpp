// The exported functions: the null-handle rule for every one of them, the argument rules
// of start-up, and the buffer rules of the text queries. The core behind a live handle
// runs on the fakes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "tests/core/api/core_harness.h"
#include <halvero/halvero.h>

namespace {

using halvero::test::CoreHarness;

// Both stream callbacks do nothing. They exist so that the two callback rows in the table below
// pass a real function, which leaves the null handle as the only reason for those calls to have no
// effect.
void onAudio(void*, const short*, int) {}
void onVideo(int, int, int, int, const unsigned char*, int) {}

// Every function but Halvero_initialize, called with a null handle: bool functions give
// false, Halvero_call 0, the two codec-list queries true, the rest do nothing.
TEST(CInterface, EveryFunctionObeysTheNullHandleRule) {
    // A known text stands in the buffer before the calls. The rows for the header value and the
    // local address capture it by reference and offer its full 64 bytes, so a write on the null
    // path would show in the comparison at the end.
    char buffer[64] = "untouched";
    // Each row folds a function's own result into one bool, so functions of different signatures
    // share a loop. A void function has no result to judge: its row returns true once the call has
    // come back, so what it proves is that a null handle does not crash. Bool functions are
    // negated, since false is their expected answer, while the two codec-list queries are passed
    // on as they are.
    const struct {
        const char* name;
        std::function<bool()> call;  // true when the result is the one the rule gives
    } cases[] = {
        {"Halvero_unInitialize", [] { Halvero_unInitialize(nullptr); return true; }},
        {"Halvero_registerServer", [] { return !Halvero_registerServer(nullptr, 90); }},
        {"Halvero_unRegisterServer", [] { Halvero_unRegisterServer(nullptr); return true; }},
        {"Halvero_setVideoResolution", [] { Halvero_setVideoResolution(nullptr, 2); return true; }},
        {"Halvero_setVideoImagePos", [] { Halvero_setVideoImagePos(nullptr, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1); return true; }},
        {"Halvero_addAudioCodec", [] { Halvero_addAudioCodec(nullptr, 0); return true; }},
        {"Halvero_addVideoCodec", [] { Halvero_addVideoCodec(nullptr, 34); return true; }},
        {"Halvero_clearAudioCodec", [] { Halvero_clearAudioCodec(nullptr); return true; }},
        {"Halvero_clearVideoCodec", [] { Halvero_clearVideoCodec(nullptr); return true; }},
        {"Halvero_isAudioCodecEmpty", [] { return Halvero_isAudioCodecEmpty(nullptr); }},
        {"Halvero_isVideoCodecEmpty", [] { return Halvero_isVideoCodecEmpty(nullptr); }},
        {"Halvero_call", [] { return Halvero_call(nullptr, "sip:bob@example.com", true) == 0; }},
        {"Halvero_rejectCall", [] { Halvero_rejectCall(nullptr, 1, 486, "Busy Here"); return true; }},
        {"Halvero_answerCall", [] { return !Halvero_answerCall(nullptr, 1); }},
        {"Halvero_terminateCall", [] { Halvero_terminateCall(nullptr, 1); return true; }},
        {"Halvero_setAudioDeviceId", [] { Halvero_setAudioDeviceId(nullptr, 0, 0); return true; }},
        {"Halvero_setVideoDeviceId", [] { Halvero_setVideoDeviceId(nullptr, 0); return true; }},
        {"Halvero_setAudioRecordPathName", [] { Halvero_setAudioRecordPathName(nullptr, "/tmp", "a", 1); return true; }},
        {"Halvero_setDTMFSamples", [] { Halvero_setDTMFSamples(nullptr, 160); return true; }},
        {"Halvero_enableDTMFOfRFC2833", [] { Halvero_enableDTMFOfRFC2833(nullptr, 101); return true; }},
        {"Halvero_enableDTMFOfInfo", [] { Halvero_enableDTMFOfInfo(nullptr); return true; }},
        {"Halvero_sendDTMF", [] { Halvero_sendDTMF(nullptr, 1, '5'); return true; }},
        {"Halvero_setRTPJitterBufferLength", [] { Halvero_setRTPJitterBufferLength(nullptr, 3); return true; }},
        {"Halvero_startAudioRecording", [] { Halvero_startAudioRecording(nullptr); return true; }},
        {"Halvero_stopAudioRecording", [] { Halvero_stopAudioRecording(nullptr); return true; }},
        {"Halvero_hold", [] { return !Halvero_hold(nullptr, 1); }},
        {"Halvero_unHold", [] { return !Halvero_unHold(nullptr, 1); }},
        {"Halvero_refer", [] { return !Halvero_refer(nullptr, 1, "sip:carol@example.com"); }},
        {"Halvero_attendedRefer", [] { return !Halvero_attendedRefer(nullptr, 1, 2, "sip:carol@example.com"); }},
        {"Halvero_startConference", [] { return !Halvero_startConference(nullptr, 1, 2, 0, 0, 0, 0, 0, 0); }},
        {"Halvero_stopConference", [] { return !Halvero_stopConference(nullptr, 1, 2, 0, 0, 0, 0, 0, 0); }},
        {"Halvero_enableAEC", [] { Halvero_enableAEC(nullptr, true); return true; }},
        {"Halvero_enableVAD", [] { Halvero_enableVAD(nullptr, true); return true; }},
        {"Halvero_enableCNG", [] { Halvero_enableCNG(nullptr, true); return true; }},
        {"Halvero_enableAGC", [] { Halvero_enableAGC(nullptr, true); return true; }},
        {"Halvero_viewLocalVideo", [] { Halvero_viewLocalVideo(nullptr, true); return true; }},
        {"Halvero_sendVideoStream", [] { return !Halvero_sendVideoStream(nullptr, 1, true); }},
        {"Halvero_muteMicrophone", [] { Halvero_muteMicrophone(nullptr, true); return true; }},
        {"Halvero_sendPagerMessage", [] { return !Halvero_sendPagerMessage(nullptr, "sip:bob@example.com", "hi"); }},
        {"Halvero_getExtensionHeaderValue", [&] { return !Halvero_getExtensionHeaderValue(nullptr, "INVITE", "X-A", buffer, 64); }},
        {"Halvero_setVideoQuality", [] { Halvero_setVideoQuality(nullptr, 3); return true; }},
        {"Halvero_getLocalIP", [&] { return !Halvero_getLocalIP(nullptr, 0, buffer, 64); }},
        {"Halvero_displayMixVideo", [] { Halvero_displayMixVideo(nullptr, true); return true; }},
        {"Halvero_setPlayWaveFileToRemote", [] { Halvero_setPlayWaveFileToRemote(nullptr, "a.wav", true, 0); return true; }},
        {"Halvero_setPlayAVIFileToRemote", [] { Halvero_setPlayAVIFileToRemote(nullptr, "a.avi", true, 1); return true; }},
        {"Halvero_reverseLocalViewVideo", [] { Halvero_reverseLocalViewVideo(nullptr, true); return true; }},
        {"Halvero_reverseReceivedVideo", [] { Halvero_reverseReceivedVideo(nullptr, true); return true; }},
        {"Halvero_reverseSendingVideo", [] { Halvero_reverseSendingVideo(nullptr, true); return true; }},
        {"Halvero_updateInvite", [] { return !Halvero_updateInvite(nullptr, 1); }},
        {"Halvero_muteSpeaker", [] { Halvero_muteSpeaker(nullptr, true); return true; }},
        {"Halvero_playLocalWaveFile", [] { Halvero_playLocalWaveFile(nullptr, "a.wav"); return true; }},
        {"Halvero_startVideoRecording", [] { Halvero_startVideoRecording(nullptr); return true; }},
        {"Halvero_setVideoRecordPathName", [] { Halvero_setVideoRecordPathName(nullptr, "/tmp", "v", 1); return true; }},
        {"Halvero_stopVideoRecording", [] { Halvero_stopVideoRecording(nullptr); return true; }},
        {"Halvero_enableAudioStreamCallback", [] { Halvero_enableAudioStreamCallback(nullptr, 1, nullptr, onAudio); return true; }},
        {"Halvero_enableVideoStreamCallback", [] { Halvero_enableVideoStreamCallback(nullptr, 1, 0, onVideo); return true; }},
        {"Halvero_presenceSubscribeContact", [] { return !Halvero_presenceSubscribeContact(nullptr, "sip:bob@example.com", "hi"); }},
        {"Halvero_presenceRejectSubscribe", [] { Halvero_presenceRejectSubscribe(nullptr, 1); return true; }},
        {"Halvero_presenceAcceptSubscribe", [] { Halvero_presenceAcceptSubscribe(nullptr, 1); return true; }},
        {"Halvero_presenceOffline", [] { Halvero_presenceOffline(nullptr, 1); return true; }},
        {"Halvero_presenceOnline", [] { Halvero_presenceOnline(nullptr, 1, "here"); return true; }},
        {"Halvero_enableLog", [] { Halvero_enableLog(nullptr, 1); return true; }},
        {"Halvero_addExtensionHeader", [] { Halvero_addExtensionHeader(nullptr, "X-A", "1"); return true; }},
        {"Halvero_clearAddExtensionHeaders", [] { Halvero_clearAddExtensionHeaders(nullptr); return true; }},
        {"Halvero_modifyHeaderValue", [] { Halvero_modifyHeaderValue(nullptr, "User-Agent", "x"); return true; }},
        {"Halvero_clearModifyHeaders", [] { Halvero_clearModifyHeaders(nullptr); return true; }},
        {"Halvero_enableCallForwarding", [] { Halvero_enableCallForwarding(nullptr, 0, "sip:carol@example.com"); return true; }},
        {"Halvero_disableCallForwarding", [] { Halvero_disableCallForwarding(nullptr); return true; }},
        {"Halvero_setSrtp", [] { Halvero_setSrtp(nullptr, 1); return true; }},
        {"Halvero_setRtpPortRange", [] { return !Halvero_setRtpPortRange(nullptr, 10000, 10999, 30000, 30999); }},
    };
    // A set rather than a counter: a row pasted twice under the same name collapses into one
    // entry, and the total below then falls short.
    std::set<std::string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        names.insert(c.name);
        // EXPECT rather than ASSERT, so that one function breaking the rule does not keep the
        // later rows from running. The trace above names the row that failed.
        EXPECT_TRUE(c.call());
    }
    // The 70 is kept by hand. A new exported function needs both a row in the table and a higher
    // number here; nothing in this test compares the table with the header.
    EXPECT_EQ(names.size(), 70u) << "every function but Halvero_initialize";
    EXPECT_STREQ(buffer, "untouched");
}

// Runs each test's Halvero_initialize on the fakes of a harness.
class CInterfaceOnFakes : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook is not tied to one core: it is asked for services whenever a core is created
        // while it is set. The lambda holds a pointer to this fixture, so it must not stay
        // installed after the fixture has gone.
        halvero::api::setServicesForNewCores([this] { return harness.services(); });
    }
    // Runs before the fixture and its harness are destroyed, so no later test can create a core
    // through a dangling pointer.
    void TearDown() override { halvero::api::setServicesForNewCores(nullptr); }

    // The defaults make a start that succeeds, and a test changes just the argument it is about.
    // Arguments are positional, so reaching a late one means repeating the earlier defaults. The
    // caller owns the returned core and must end it with Halvero_unInitialize; TearDown does not
    // do so.
    HalveroCore* start(const char* userName = "alice", const char* authName = "",
                       int maxLines = 5, int localSipPort = 5070, const char* password = "pw",
                       const char* localIP = "127.0.0.1") {
        return Halvero_initialize(&harness.sink, false, maxLines, userName, authName, password,
                                  nullptr, localIP, localSipPort, nullptr, nullptr, 0, nullptr, 0,
                                  nullptr, 0);
    }

    // gtest builds a new fixture for each test, so the harness and its log start afresh each time.
    // Within one test the log runs on across several cores.
    CoreHarness harness;
};

// The refusals come first, each differing from an accepted start in what it tests, and then one
// start shows which odd arguments are tolerated.
TEST_F(CInterfaceOnFakes, InitializeChecksItsRequiredArguments) {
    // Called directly because start() always supplies the sink. The password is null here too, but
    // that is allowed, as the successful start further down shows, so the missing sink is what
    // refuses it.
    EXPECT_EQ(Halvero_initialize(nullptr, false, 5, "alice", "", nullptr, nullptr, "127.0.0.1", 5070,
                                 nullptr, nullptr, 0, nullptr, 0, nullptr, 0),
              nullptr);
    EXPECT_EQ(start(nullptr), nullptr);
    EXPECT_EQ(start("alice", nullptr), nullptr);
    EXPECT_EQ(start("alice", "", 5, 5070, "pw", nullptr), nullptr);
    // 65521 still fits a 16-bit port number, yet it is refused, so the accepted range ends below
    // 65535.
    EXPECT_EQ(start("alice", "", 5, 65521), nullptr);
    // The auth name is empty in the default start as well, so the empty user name is what makes
    // this one fail.
    EXPECT_EQ(start("", ""), nullptr);
    // A refused start may build nothing or build and tear down again; either way the two counts
    // agree. A core left behind by a failed start would make them differ.
    EXPECT_EQ(harness.log->countOf("created"), harness.log->countOf("destroyed"));

    // Null optional texts count as empty.
    HalveroCore* core = start("alice", "", 250, 5070, nullptr);
    ASSERT_NE(core, nullptr);
    // 250 lines were asked for and 100 came: too high a count is cut to the limit and does not
    // make the start fail.
    EXPECT_EQ(core->lineCount(), 100);
    // The two spaces before the last alice belong to the expected text; closing them up would make
    // the search miss.
    EXPECT_NE(harness.log->indexOf("startUp sip:alice@127.0.0.1:5070  alice"), -1);
    Halvero_unInitialize(core);
    EXPECT_NE(harness.log->indexOf("destroyed"), -1);
}

TEST_F(CInterfaceOnFakes, LocalAddressNeedsRoomForADottedAddress) {
    HalveroCore* core = start();
    // Needed before the refusals below: a null handle gives false as well, so without a live core
    // they would pass for the wrong reason.
    ASSERT_NE(core, nullptr);
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(Halvero_getLocalIP(core, 0, buffer, 15));
    EXPECT_EQ(buffer[0], 'x') << "left as it was";
    EXPECT_FALSE(Halvero_getLocalIP(core, 0, nullptr, 16));
    ASSERT_TRUE(Halvero_getLocalIP(core, 0, buffer, 16));
    EXPECT_STREQ(buffer, "192.0.2.10");
    EXPECT_FALSE(Halvero_getLocalIP(core, 2, buffer, 16)) << "past the last address";
    // A failed query leaves the previous answer in the buffer, so a caller has to look at the
    // result and not at the text.
    EXPECT_STREQ(buffer, "192.0.2.10");
    Halvero_unInitialize(core);
}

TEST_F(CInterfaceOnFakes, HeaderFunctionsSkipMissingOrEmptyTexts) {
    HalveroCore* core = start();
    ASSERT_NE(core, nullptr);
    // The number of log lines is compared, not particular texts, so any line written by the calls
    // below would be noticed, whatever it said.
    const auto before = harness.log->lines().size();
    Halvero_addExtensionHeader(core, "", "1");
    Halvero_addExtensionHeader(core, nullptr, "1");
    Halvero_addExtensionHeader(core, "X-A", nullptr);
    Halvero_modifyHeaderValue(core, "", "1");
    // The VAD and CNG switches belong to the silent group for another reason than the header
    // calls: their arguments are valid and the core is live, yet they leave no line either.
    Halvero_enableVAD(core, true);
    Halvero_enableCNG(core, true);
    EXPECT_EQ(harness.log->lines().size(), before) << "nothing reached the agent or the engines";

    Halvero_addExtensionHeader(core, "X-A", "1");
    Halvero_modifyHeaderValue(core, "User-Agent", "Other");
    Halvero_clearAddExtensionHeaders(core);
    Halvero_clearModifyHeaders(core);
    Halvero_enableLog(core, 1);
    Halvero_presenceAcceptSubscribe(core, 4);
    Halvero_presenceRejectSubscribe(core, 5);
    // The same functions with complete arguments do reach the log, which shows that the silence
    // above came from the arguments and not from a missing connection to the fakes.
    for (const char* line : {"addExtensionHeader X-A 1", "modifyHeaderValue User-Agent Other",
                             "clearAddExtensionHeaders", "clearModifyHeaders", "enableLog 1",
                             "acceptPresenceSubscription 4", "rejectPresenceSubscription 5"})
        EXPECT_TRUE(harness.log->contains(line)) << line;

    char value[8] = "";
    EXPECT_FALSE(Halvero_getExtensionHeaderValue(core, nullptr, "X-A", value, 8));
    EXPECT_FALSE(Halvero_getExtensionHeaderValue(core, "MESSAGE", "X-A", value, 0));
    EXPECT_FALSE(Halvero_getExtensionHeaderValue(core, "MESSAGE", "X-A", value, -5));
    // Has to stand before the next call, which does log a query. A missing method name and a
    // length of zero or less are turned away before the agent is asked.
    EXPECT_EQ(harness.log->indexOf("getExtensionHeaderValue"), -1) << "no buffer, no query";
    // False again, but for another reason: this request is complete and is passed on, as the next
    // line shows, with the buffer length 8 as its last field.
    EXPECT_FALSE(Halvero_getExtensionHeaderValue(core, "MESSAGE", "X-A", value, 8));
    EXPECT_TRUE(harness.log->contains("getExtensionHeaderValue MESSAGE X-A 8"));
    Halvero_unInitialize(core);
}

// Show 1 starts the preview, any other value (2, -1, 0) stops it.
TEST_F(CInterfaceOnFakes, ViewLocalVideoStartsOnlyForOne) {
    HalveroCore* core = start();
    ASSERT_NE(core, nullptr);
    const struct {
        int show;
        const char* line;
    } cases[] = {{1, "video startLocalView 0"}, {2, "video stopLocalView"},
                 {1, "video startLocalView 0"}, {-1, "video stopLocalView"},
                 {1, "video startLocalView 0"}, {0, "video stopLocalView"}};
    // The rows share one core and run in order. Each stopping value follows a 1, so it always
    // meets a preview that was started. The 2 tells a test for exactly one from a test for
    // non-zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.show);
        const auto before = harness.log->lines().size();
        Halvero_viewLocalVideo(core, c.show);
        const auto lines = harness.log->lines();
        // Exactly one new line per call, so a start that also stopped something first, or a call
        // that was ignored, fails here before the text is compared.
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), c.line);
    }
    Halvero_unInitialize(core);
}

// The same range is refused for 100 lines and accepted for 5, so the answer depends on the line
// count the core was started with.
TEST_F(CInterfaceOnFakes, PortRangeGoesToTheLinePlan) {
    HalveroCore* core = start("alice", "", 100);
    // setRtpPortRange also gives false for a null handle, so the refusal below means something
    // only once the core is known to exist.
    ASSERT_NE(core, nullptr);
    EXPECT_FALSE(Halvero_setRtpPortRange(core, 20000, 20300, 30000, 30300));
    // The first core is ended before the second starts, as both use the same harness and the same
    // SIP port.
    Halvero_unInitialize(core);

    core = start("alice", "", 5);
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(Halvero_setRtpPortRange(core, 20000, 20300, 30000, 30300));
    EXPECT_EQ(core->line(4).sdp().audioBasePort(), 20240);
    Halvero_unInitialize(core);
}

TEST_F(CInterfaceOnFakes, CodecListsAreSharedByEveryLine) {
    HalveroCore* core = start();
    // The emptiness queries answer true for a null handle, so without this check a failed start
    // would pass the first expectation unnoticed.
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(Halvero_isAudioCodecEmpty(core));
    Halvero_addAudioCodec(core, 0);
    Halvero_addAudioCodec(core, 8);
    EXPECT_FALSE(Halvero_isAudioCodecEmpty(core));
    // The codecs were added through the core without naming a line. Looking at the last of the
    // five lines shows that they reached more than the first.
    EXPECT_FALSE(core->line(4).sdp().isAudioCodecListEmpty());
    Halvero_clearAudioCodec(core);
    EXPECT_TRUE(Halvero_isAudioCodecEmpty(core));
    // The audio calls must leave the video list alone: it was never filled, and it is still empty
    // here.
    EXPECT_TRUE(Halvero_isVideoCodecEmpty(core));
    Halvero_unInitialize(core);
}

}  // namespace
