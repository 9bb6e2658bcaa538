// The engine's functions and frame routing: which consumer gets local and remote frames
// for each mix, record and stream setting, hook rewiring, a stream callback swapped
// while frames flow, the device list and the recording's sound track.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/media/video/video_capture.h"
#include "core/media/video/video_engine.h"
#include "core/media/video/video_record.h"
#include "platform/video/fake_v4l2_system.h"
#include "support/temp_dir.h"
#include "video_engine_fakes.h"

namespace {

using namespace std::chrono_literals;
using halvero::test::MemoryRenderers;
using halvero::test::ScriptedDecoder;
using halvero::video::FakeCameraAt;
using halvero::video::FakeV4l2System;

// Drives the engine through its public functions and checks by counting which consumers each frame
// reaches. The fixture builds the engine on fake cameras and a scripted decoder, and destroys it
// after each test. Local frames are pushed into the capture object and remote ones arrive as
// received packets, so a test can compare counters before and after a single frame. The stream
// callbacks are plain functions that carry only an integer user value, so they report through
// file-level atomics. The last test lets the virtual camera deliver the frames while callbacks are
// being swapped.
struct StreamCalls {
  std::atomic<int> local{0};
  std::atomic<int> remote{0};
  std::atomic<int> badDirection{0};
};
StreamCalls g_stream;

// A wrong user value or a length other than width * height * 3 (76032 for 176x144) lands in the
// same counter as an unknown direction, so one check for zero covers all three.
void CountStream(int user, int direction, int width, int height, const uint8_t*, int lengthBytes) {
  if (user != 77 || lengthBytes != width * height * 3) ++g_stream.badDirection;
  if (direction == kVideoDirectionLocal) {
    ++g_stream.local;
  } else if (direction == kVideoDirectionRemote) {
    ++g_stream.remote;
  } else {
    ++g_stream.badDirection;
  }
}

class VideoEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The device numbers have gaps (0, 2, 5), so a position in the device list cannot be mistaken
    // for a device number.
    cameras_ = std::make_shared<FakeV4l2System>(
        std::vector{FakeCameraAt(0, "Front Camera"), FakeCameraAt(2, "Back Camera"), FakeCameraAt(5, "USB Camera")});
    VideoEngineParts parts;
    parts.cameras = cameras_;
    parts.decoders = [](IVideoFrameSizeListener* listener) { return std::make_unique<ScriptedDecoder>(listener); };
    ASSERT_EQ(Video_createEngine(std::move(parts)), 1);
    // The counters are global and outlive the fixture, so each test has to start them from zero.
    g_stream.local = 0;
    g_stream.remote = 0;
    g_stream.badDirection = 0;
  }
  // Runs before the fixture's members are destroyed, so the engine goes while the renderer
  // factory, the cameras and the recording directory still exist.
  void TearDown() override { Video_destroyEngine(); }

  // The size has to match the one RemoteFrame sends: the scripted decoder answers a payload of a
  // new size with a size report and no picture.
  void OpenRemoteView() {
    BitmapInfoHeader format = MakeRgb24Header(176, 144);
    ASSERT_EQ(Video_setRemoteView(0x400003, &format, 0, 0, 176, 144), 1);
    ASSERT_EQ(Video_setDecoderType(kVideoCodecH263PlusRtp), 1);
  }
  // One local frame through the capture object's frame path, on this thread.
  void LocalFrame() {
    std::vector<uint8_t> frame(176 * 144 * 3, 90);
    Video_captureObject().OnFrame(frame.data(), static_cast<int>(frame.size()));
  }
  void RemoteFrame() {
    const auto payload = ScriptedDecoder::Payload(176, 144, 30);
    VideoPacketHeader header;
    // The payload is the five bytes 0, 176, 0, 144, 30, and the marker makes this one packet a
    // whole frame.
    header.syncFlag = 1;
    header.marker = 1;
    header.length = static_cast<uint16_t>(payload.size());
    Video_putReceivedPacket(payload.data(), &header, 0, 0, 176, 144, 0);
  }

  // Constructed with the fixture, so its factory is in place before SetUp creates the engine.
  MemoryRenderers renderers_;
  std::shared_ptr<FakeV4l2System> cameras_;
  halvero::test::TempDir recordings_;
};

// Walks all 40 combinations on one engine, so each step also shows that the settings of the step
// before were replaced. Totals keep growing; only the differences around one remote and one local
// frame are checked.
TEST_F(VideoEngineTest, FramesGoWhereTheMixRecordAndStreamSettingsSay) {
  OpenRemoteView();
  const BitmapInfoHeader local = MakeRgb24Header(176, 144);
  for (int mix : {0, 1}) {
    for (int recordMode : {0, 1, 2, 3}) {
      for (int streamMode : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << "mix " << mix << " record " << recordMode << " stream " << streamMode);
        // The mode comes before enabling, because enabling installs the hooks for the mode set at
        // that time.
        Video_setRecordPathName(recordings_.path().c_str(), "call", recordMode);
        Video_enableRecording(true);
        Video_setMixDisplay(mix, 0, &local, 0, 0, 0, 0, 1);
        Video_setVideoStreamCallback(streamMode, 77, &CountStream);
        const auto recordedBefore = Video_recordObject().Received();
        const int localStreamBefore = g_stream.local;
        const int remoteStreamBefore = g_stream.remote;
        RemoteFrame();
        // Read after the remote frame, so its own drawing is left out and the difference is the
        // local inset alone: 0 draws without mixing, 1 with it.
        const int drawsBefore = renderers_.Last()->DrawCount();
        LocalFrame();
        const auto recorded = Video_recordObject().Received();
        // The condition converts to 0 or 1, so a frame recorded twice fails as well as a missing
        // one.
        EXPECT_EQ(recorded.localFrames - recordedBefore.localFrames, recordMode == 1 || recordMode == 3);
        EXPECT_EQ(recorded.remoteFrames - recordedBefore.remoteFrames, recordMode == 2 || recordMode == 3);
        EXPECT_EQ(g_stream.local - localStreamBefore, streamMode == 1 || streamMode == 3);
        EXPECT_EQ(g_stream.remote - remoteStreamBefore, streamMode == 2 || streamMode == 3);
        EXPECT_EQ(renderers_.Last()->DrawCount() - drawsBefore, mix) << "the local inset is drawn";
      }
    }
  }
  EXPECT_EQ(g_stream.badDirection, 0);
}

TEST_F(VideoEngineTest, RecordModeChangedWhileRecordingWaitsForTheNextRewiring) {
  OpenRemoteView();
  Video_setRecordPathName(recordings_.path().c_str(), "call", kVideoRecordLocal);
  Video_enableRecording(true);  // installs only the local hook
  Video_setRecordPathName(recordings_.path().c_str(), "call", kVideoRecordRemote);
  RemoteFrame();
  LocalFrame();
  EXPECT_EQ(Video_recordObject().Received().remoteFrames, 0) << "no remote hook yet";
  EXPECT_EQ(Video_recordObject().Received().localFrames, 0) << "the local hook follows the new mode";
  // Enabling again while already recording rewires the hooks for the current mode, so this remote
  // frame is the first one counted.
  Video_enableRecording(true);
  RemoteFrame();
  EXPECT_EQ(Video_recordObject().Received().remoteFrames, 1);

  // Recording off keeps the hooks the stream needs.
  Video_setVideoStreamCallback(kVideoStreamBoth, 77, &CountStream);
  Video_enableRecording(false);
  RemoteFrame();
  LocalFrame();
  EXPECT_EQ(g_stream.remote, 1);
  EXPECT_EQ(g_stream.local, 1);
  EXPECT_EQ(Video_recordObject().Received().remoteFrames, 1);
}

TEST_F(VideoEngineTest, SoundTrackIsTakenOnlyWhileRecording) {
  const int16_t pcm[80] = {};
  Video_recordAudio(pcm, sizeof(pcm));
  EXPECT_EQ(Video_recordObject().Received().audioBytes, 0);
  // Sound depends on recording being on, not on the picture mode: with no pictures recorded, the
  // 80 samples of 2 bytes still count as 160.
  Video_setRecordPathName(recordings_.path().c_str(), "call", kVideoRecordNothing);
  Video_enableRecording(true);
  Video_recordAudio(pcm, sizeof(pcm));
  EXPECT_EQ(Video_recordObject().Received().audioBytes, 160);
}

TEST_F(VideoEngineTest, DeviceListTakesACapacity) {
  EXPECT_EQ(Video_getCaptureDevices(nullptr, 0), 3);
  VideoDeviceInfo list[3];
  // Marks the entry behind the capacity of 2, so a write past the capacity shows.
  std::strcpy(list[2].name, "untouched");
  EXPECT_EQ(Video_getCaptureDevices(list, 2), 2);
  EXPECT_EQ(list[0].index, 0);
  EXPECT_STREQ(list[0].name, "Front Camera");
  // The index is the position in the list; this camera's device number is 2.
  EXPECT_EQ(list[1].index, 1);
  EXPECT_STREQ(list[1].name, "Back Camera");
  EXPECT_STREQ(list[2].name, "untouched");
  // The listed name opens that camera.
  BitmapInfoHeader format = MakeRgb24Header(176, 144);
  EXPECT_EQ(Video_openCapture(list[1].name, &format, 0, 10), 1);
  EXPECT_EQ(Video_closeCapture(), 1);
  EXPECT_EQ(Video_closeCapture(), 1) << "closing what is closed";
}

// Swapping the stream callback while the virtual camera delivers frames: once a swap
// returns, the old user value is never passed again.
std::atomic<int> g_newestUser{0};
std::atomic<int> g_staleCalls{0};
std::atomic<int> g_calls{0};
// The newest value is raised only after a swap has returned, so a smaller one here means a
// replaced registration was still called. A larger one is fine: the new callback may run before
// the raise.
void StreamA(int user, int, int, int, const uint8_t*, int) {
  if (user < g_newestUser) ++g_staleCalls;
  ++g_calls;
}
// Even user values are registered only with this function, so an odd one means the function and
// the value came from different swaps.
void StreamB(int user, int, int, int, const uint8_t*, int) {
  if (user < g_newestUser || user % 2 != 0) ++g_staleCalls;
  ++g_calls;
}

TEST_F(VideoEngineTest, StreamCallbackSwapNeverCallsTheOldUserValueAfterwards) {
  g_newestUser = 0;
  g_staleCalls = 0;
  g_calls = 0;
  BitmapInfoHeader format = MakeRgb24Header(32, 24);
  ASSERT_EQ(Video_openCapture(kVirtualCameraName, &format, 0, 1000), 1);  // a frame a millisecond
  Video_setVideoStreamCallback(kVideoStreamLocal, 1, &StreamA);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int user = 1;
  // Swap until frames have been seen across many swaps (each swap waits for a call in
  // progress).
  while (g_calls < 300 && std::chrono::steady_clock::now() < deadline) {
    ++user;
    Video_setVideoStreamCallback(kVideoStreamLocal, user, user % 2 == 0 ? &StreamB : &StreamA);
    // Stored after the swap, not before: a call still running with the old value during the swap
    // is allowed and would otherwise count as stale.
    g_newestUser = user;
    std::this_thread::yield();
  }
  Video_closeCapture();
  // Without enough calls, a stale count of zero would prove nothing, so running into the deadline
  // fails here.
  EXPECT_GE(g_calls, 300);
  EXPECT_EQ(g_staleCalls, 0);
}

}  // namespace
