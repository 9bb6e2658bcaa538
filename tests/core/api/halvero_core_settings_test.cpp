// The media settings of the host reach the adapters, and the audio stream hooks are
// installed for the modes and recordings that need them.
#include <gtest/gtest.h>

#include "tests/core/api/core_harness.h"

namespace {

using halvero::test::CoreHarness;

// Counts blocks and ignores the samples. The user pointer must point to an int that is alive
// whenever a hook can still run, since it is written without a check for null.
void countBlock(void* user, const short*, int) { *static_cast<int*>(user) += 1; }

TEST(CoreSettings, AudioStreamHooksFollowTheModeAndVideoRecording) {
    CoreHarness h;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    int calls = 0;
    const short block[160] = {};

    // Mode 3 installs the mixed hook and mode 1 the stream hook. Each change of mode must also
    // remove the hook of the previous mode, or the host would be called from both.
    core->enableAudioStreamCallback(3, &calls, countBlock);
    ASSERT_TRUE(h.audio->mixedHook());
    EXPECT_FALSE(h.audio->streamHook());
    // The hook takes its length in bytes: 160 samples of two bytes each are 320, the number the
    // video log line shows below.
    h.audio->mixedHook()(block, sizeof block);
    EXPECT_EQ(calls, 1);

    core->enableAudioStreamCallback(1, &calls, countBlock);
    EXPECT_FALSE(h.audio->mixedHook());
    ASSERT_TRUE(h.audio->streamHook());
    h.audio->streamHook()(block, sizeof block);
    EXPECT_EQ(calls, 2);

    core->enableAudioStreamCallback(0, &calls, countBlock);
    EXPECT_FALSE(h.audio->mixedHook());
    EXPECT_FALSE(h.audio->streamHook());

    // A video recording needs the mixed sound for its sound track, whatever the mode.
    core->setVideoRecording(true);
    ASSERT_TRUE(h.audio->mixedHook());
    h.audio->mixedHook()(block, sizeof block);
    EXPECT_EQ(calls, 2) << "mode 0: the host gets nothing";
    EXPECT_TRUE(h.log->contains("video recordAudio 320"));
    // With mode 0 the recording was the only user of the mixed hook, so ending it removes the
    // hook.
    core->setVideoRecording(false);
    EXPECT_FALSE(h.audio->mixedHook());
}

TEST(CoreSettings, ReachTheAdaptersOnlyWhenStarted) {
    CoreHarness h;
    auto core = h.makeCore();
    // Settings made before start are dropped, not kept for later, so the ones checked below are
    // made again after it.
    core->setDTMFSamples(320);
    core->muteMicrophone(true);
    EXPECT_EQ(h.log->lines().size(), 0u) << "not initialized: nothing to reach";

    ASSERT_TRUE(h.start(*core));
    core->setDTMFSamples(320);
    core->enableDTMFOfRFC2833(96);
    core->muteMicrophone(true);
    core->setAudioRecordPathName("/tmp/rec", "call", 1);
    core->viewLocalVideo(true);
    core->viewLocalVideo(false);
    core->setVideoImagePos(7, {1, 2, 3, 4}, 8, {5, 6, 7, 8});
    // The fake adapters log each call with its arguments, booleans as 0 or 1. Only the presence of
    // a line is checked, not the order.
    for (const char* line : {"audio setDTMFUnit 320", "audio setTelephoneEventPayload 96",
                             "audio muteMicrophone 1", "audio setRecordPathName /tmp/rec call 1",
                             "video startLocalView 0", "video stopLocalView",
                             "video setVideoImagePos 7 1 2 3 4 8 5 6 7 8"})
        EXPECT_TRUE(h.log->contains(line)) << line;
}

TEST(CoreSettings, NoAdaptersIsNoFailure) {
    CoreHarness h;
    h.withAudio = false;
    h.withVideo = false;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    // The null user pointer does no harm here: countBlock would write through it, but without an
    // audio adapter there is no hook to call it.
    core->enableAudioStreamCallback(3, nullptr, countBlock);
    core->setVideoRecording(true);
    core->viewLocalVideo(true);
    core->muteSpeaker(true);
    core->pollDtmf();
    EXPECT_FALSE(core->sendVideoStream(HalveroCore::SessionId{1}, true));
}

TEST(CoreSettings, VideoStreamNeedsAVideoCodecAndAKnownCall) {
    CoreHarness h;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    const int index = core->takeFreeLine();
    const auto session = HalveroCore::SessionId{core->line(index).getSessionId()};
    EXPECT_FALSE(core->sendVideoStream(session, true)) << "no video codec configured";
    core->addVideoCodec(34);
    EXPECT_TRUE(core->sendVideoStream(session, true));
    // With a codec configured, the unknown session id 99 is the only reason left to refuse.
    EXPECT_FALSE(core->sendVideoStream(HalveroCore::SessionId{99}, true));
}

}  // namespace
