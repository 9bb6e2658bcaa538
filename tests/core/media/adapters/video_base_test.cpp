// The video adapter over a recording engine: picture sizes per codec and quality, the
// order of engine calls when a channel opens and closes, the picture-in-picture inset,
// device ids, the packet sink and keep-alives on loopback, and closing capture while the
// capture thread keeps calling the sink.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/media/adapters/video_base.h"
#include "tests/core/media/rtp/rtp_test_sockets.h"

namespace halvero::media {
namespace {

using namespace std::chrono_literals;
using rtp::test::bindPair;
using rtp::test::receiveFrom;
using rtp::test::SocketPair;

// Every engine call as one line of text; capture runs a thread that calls the packet
// sink until closeCapture joins it (as the engine's capture thread does).
class RecordingEngine : public VideoEngineCalls {
 public:
  // The test and the engine each hold this through a shared_ptr: the adapter owns the engine, yet
  // the log must stay readable after the adapter is gone. The lock guards calls, which several
  // threads append to; sinkCalls is atomic because tests poll it while the capture thread counts.
  struct Shared {
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<std::string> cameras;
    std::atomic<int> sinkCalls{0};
    std::chrono::milliseconds openCaptureTakes{0};  // a camera or encoder slow to start
  };
  explicit RecordingEngine(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // The capture thread has to be joined before its std::thread member is destroyed, or the process
  // terminates. With capture still running this adds one more "closeCapture" to the log.
  ~RecordingEngine() override { closeCapture(); }

  int getCaptureDevices(VideoDeviceInfo* list, int capacity) override {
    std::lock_guard guard(shared_->lock);
    const int count = std::min<int>(capacity, static_cast<int>(shared_->cameras.size()));
    for (int i = 0; i < count; ++i) {
      list[i] = VideoDeviceInfo{};
      list[i].index = i;
      // The entry was zeroed just above and one byte is held back, so a name too long for the
      // field is cut but still ends in a zero.
      std::strncpy(list[i].name, shared_->cameras[i].c_str(), sizeof list[i].name - 1);
    }
    return count;
  }
  int openCapture(const char* name, const BitmapInfoHeader* format, int reverse, int fps) override {
    // Logged before the sleep, so the entry marks the start of the opening. The sleep holds up the
    // caller, and with it whatever the adapter does after opening capture.
    record("openCapture " + std::string(name) + " " + size(format) + " turn " + std::to_string(reverse) + " " +
           std::to_string(fps));
    std::this_thread::sleep_for(shared_->openCaptureTakes);
    // closeCapture leaves the flag true, so without this reset a reopened capture would leave its
    // loop at once. The previous thread must have been joined by then: assigning to a std::thread
    // that is still joinable terminates the process.
    stop_ = false;
    thread_ = std::thread([this] {
      // The payload starts with the call's number, so a test can tell when it was made.
      std::vector<std::uint8_t> payload(100, 7);
      VideoPacketHeader header;
      header.length = 100;
      // The number restarts at 0 with each opening of capture, whereas sinkCalls runs on over all
      // of them.
      for (int i = 0; !stop_; ++i) {
        header.marker = i % 2;
        std::memcpy(payload.data(), &i, sizeof i);
        void* user = nullptr;
        VideoPacketSink sink = nullptr;
        {
          // Only the copy is made under sinkLock_; the call itself runs without it, so a sink may
          // take the adapter's locks and setEncodedPacketSink doesn't wait for a running call. A
          // call that copied the old sink can therefore still run after the sink is replaced; the
          // join in closeCapture is what ends it.
          std::lock_guard guard(sinkLock_);
          user = user_;
          sink = sink_;
        }
        if (sink != nullptr) sink(user, payload.data(), &header);
        // Counted after the sink has returned, and also when no sink is set. Within the first
        // capture a count of N means that calls 0 to N-1 are finished and call N may be under way.
        ++shared_->sinkCalls;
        std::this_thread::sleep_for(200us);
      }
    });
    return 1;
  }
  int closeCapture() override {
    stop_ = true;
    // Closing twice, or without an opening, logs nothing, so each "closeCapture" stands for one
    // capture that really ran. The entry comes after the join: once it is in the log, no sink call
    // is running. A caller that holds a lock the sink waits for would hang in this join.
    if (thread_.joinable()) {
      thread_.join();
      record("closeCapture");
    }
    return 1;
  }
  int setEncoderType(int type) override { return record("encoder " + std::to_string(type)); }
  int setEncoderQuality(int value, float quality) override {
    // The quality is cut to a whole number for the log, so a fraction would not show up in a
    // comparison.
    return record("quality " + std::to_string(value) + " " + std::to_string(static_cast<int>(quality)));
  }
  // Not logged, so the exact call lists the tests compare have no entry for a change of sink.
  void setEncodedPacketSink(void* user, VideoPacketSink sink) override {
    std::lock_guard guard(sinkLock_);
    user_ = user;
    sink_ = sink;
  }
  int setLocalPreview(int on, NativeWindow window, int l, int t, int r, int b) override {
    // The rectangle is logged only when the preview goes on; switching it off gives just "preview
    // 0 w0", whatever coordinates came along.
    return record("preview " + std::to_string(on) + " w" + std::to_string(window) + (on ? rect(l, t, r, b) : ""));
  }
  void reverseSending(int flag) override { record("reverseSending " + std::to_string(flag)); }
  void reverseLocalView(int flag) override { record("reverseLocalView " + std::to_string(flag)); }
  int setPlayAVIFileToRemote(int on, const char* path, int loop) override {
    return record("avi " + std::to_string(on) + " " + path + " " + std::to_string(loop));
  }
  int setRemoteView(NativeWindow window, const BitmapInfoHeader* format, int l, int t, int r, int b) override {
    return record("remoteView w" + std::to_string(window) + " " + size(format) + rect(l, t, r, b));
  }
  int stopPlay() override { return record("stopPlay"); }
  int setMixDisplay(int on, NativeWindow, const BitmapInfoHeader* format, int l, int t, int r, int b,
                    int small) override {
    // The window is left out of the text, so a test can't tell from the log which one the adapter
    // passed.
    return record("mix " + std::to_string(on) + " " + size(format) + rect(l, t, r, b) + " " + std::to_string(small));
  }
  int setDecoderType(int type) override { return record("decoder " + std::to_string(type)); }
  void putReceivedPacket(const std::uint8_t*, const VideoPacketHeader*, int, int, int, int, int) override {
    record("packet");
  }
  void setRecordPathName(const char* folder, const char* file, int mode) override {
    record("recordPath " + std::string(folder) + " " + file + " " + std::to_string(mode));
  }
  void enableRecording(bool on) override { record("recording " + std::to_string(on)); }
  void recordAudio(const void*, int) override {}
  void setVideoStreamCallback(int mode, int user, VideoStreamCallback) override {
    record("stream " + std::to_string(mode) + " " + std::to_string(user));
  }

 private:
  static std::string size(const BitmapInfoHeader* f) {
    // Width, height and image bytes. At three bytes a pixel, 352 x 288 gives 304128, which is how
    // the expected sizes in the tests come about.
    return std::to_string(f->width) + "x" + std::to_string(f->height) + "/" + std::to_string(f->sizeImage);
  }
  static std::string rect(int l, int t, int r, int b) {
    return " (" + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," + std::to_string(b) + ")";
  }
  // The capture thread isn't the only one beside the test's that may matter here: received packets
  // are logged too, hence the lock. The 1 is what the engine calls hand back to the adapter as
  // their result.
  int record(const std::string& call) {
    std::lock_guard guard(shared_->lock);
    shared_->calls.push_back(call);
    return 1;
  }

  std::shared_ptr<Shared> shared_;
  std::mutex sinkLock_;
  void* user_ = nullptr;
  VideoPacketSink sink_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An adapter on a recording engine, and loopback lines for its channels.
struct Rig {
  std::shared_ptr<RecordingEngine::Shared> engine = std::make_shared<RecordingEngine::Shared>();
  std::unique_ptr<VideoBase> video;

  // Ten seconds is longer than these tests normally keep a channel open, so keep-alives stay out
  // of the way unless a test asks for a shorter interval.
  explicit Rig(std::chrono::milliseconds keepAlive = 10s) {
    VideoBase::Options options;
    options.createEngine = [shared = engine] { return std::make_unique<RecordingEngine>(shared); };
    options.keepAliveInterval = keepAlive;
    video = VideoBase::create(std::move(options));
  }
  std::vector<std::string> calls() {
    // Hands out a copy, so a test can walk the list while other threads go on logging. Iterators
    // have to come from one stored copy, since two calls give two different vectors.
    std::lock_guard guard(engine->lock);
    return engine->calls;
  }
  void clearCalls() {
    std::lock_guard guard(engine->lock);
    engine->calls.clear();
  }
  bool called(const std::string& call) {
    const auto all = calls();
    return std::find(all.begin(), all.end(), call) != all.end();
  }
  // A channel towards the peer's sockets on a line of its own (or on the line given).
  int open(const SocketPair& peer, const std::string& codec = "H264", int size = 2, bool recording = false) {
    return open(peer, bindPair(), codec, size, recording);
  }
  int open(const SocketPair& peer, SocketPair line, const std::string& codec = "H264", int size = 2,
           bool recording = false) {
    sip::VideoChannelRequest request;
    request.remoteAddress = "127.0.0.1";
    request.codecName = codec;
    request.payloadType = 125;
    request.remotePort = peer.portBase;
    request.localPort = line.portBase;
    request.pictureSize = size;
    request.rtpSocket = line.rtp.get();
    request.rtcpSocket = line.rtcp.get();
    const int id = video->openChannel(request, recording);
    // Ownership of the two sockets passes to the channel only when opening succeeds. Releasing
    // them here keeps the line from closing them a second time; after a failure (id 0) they are
    // still the line's and close with it.
    if (id != 0) {
      line.rtp.release();
      line.rtcp.release();
    }
    return id;
  }
};

TEST(VideoBaseSizes, CaptureAndRemoteViewFollowCodecAndResolution) {
  const struct {
    const char* codec;
    int size;
    const char* expected;
  } cases[] = {
      {"H263", 1, "176x144/76032"},    {"H263", 2, "352x288/304128"},  {"H263", 3, "352x288/304128"},
      {"H263-1998", 5, "352x288/304128"}, {"H263", 9, "352x288/304128"}, {"H264", 1, "176x144/76032"},
      {"H264", 3, "640x480/921600"},   {"h264", 4, "800x600/1440000"}, {"H264", 5, "1024x768/2359296"},
      {"H264", 9, "176x144/76032"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.size));
    Rig rig;
    rig.video->setCaptureDeviceId(VIRTUAL_CAMERA_DEVICE_ID);
    SocketPair peer = bindPair();
    ASSERT_NE(rig.open(peer, c.codec, c.size), 0);
    EXPECT_TRUE(rig.called("openCapture Halvero Virtual Camera " + std::string(c.expected) + " turn 1 10"));
    // The picture's format follows the codec but its place on the screen doesn't: with no position
    // set the view starts at (24,30) and measures 352 x 288, so it ends at 24 + 352 = 376 and 30 +
    // 288 = 318.
    EXPECT_TRUE(rig.called("remoteView w0 " + std::string(c.expected) + " (24,30,376,318)"));
  }
}

TEST(VideoBaseSizes, QualityCodes) {
  Rig rig;
  const struct {
    int code;
    int value;
  } cases[] = {{1, 5}, {2, 15}, {3, 20}, {4, 33}, {5, 39}, {0, 33}, {6, 33}};
  for (const auto& c : cases) {
    rig.clearCalls();
    rig.video->setVideoQuality(c.code);
    EXPECT_EQ(rig.calls(), std::vector<std::string>{"quality 10 " + std::to_string(c.value)}) << c.code;
  }
}

TEST(VideoBaseChannels, OpenAndCloseCallOrder) {
  Rig rig;
  rig.video->setCaptureDeviceId(VIRTUAL_CAMERA_DEVICE_ID);
  rig.video->setVideoImagePos(11, {16, 31, 352, 288}, 12, {16, 31, 352, 288});
  rig.video->setVideoQuality(2);
  // Setting the quality calls the engine at once, so that entry is dropped here. The "quality 10
  // 15" expected below is the adapter applying the stored code 2 again once capture is open.
  rig.clearCalls();
  SocketPair peer = bindPair();
  const int id = rig.open(peer, "H264", 2, true);
  ASSERT_EQ(id, 1);
  // The whole list is compared, so an extra call fails as well as a wrong order. The view's corner
  // is 16 + 352 = 368 and 31 + 288 = 319, from the position set for window 12.
  EXPECT_EQ(rig.calls(), (std::vector<std::string>{
                             "remoteView w12 352x288/304128 (16,31,368,319)",
                             "decoder 3",
                             "openCapture Halvero Virtual Camera 352x288/304128 turn 1 10",
                             "quality 10 15",
                             "recording 1",
                             "encoder 3",
                         }));
  rig.clearCalls();
  rig.video->setChannelSending(id, true);
  rig.video->setChannelReceiving(id, true);
  // Sending reopens the encoder (a key frame for the peer); the decoder keeps its
  // reference picture when receiving is switched on again for the same codec.
  EXPECT_EQ(rig.calls(), (std::vector<std::string>{"encoder 3"}));
  rig.clearCalls();
  rig.video->closeChannel(id);
  // The encoder goes first, while capture is still open, then capture, the remote view and
  // recording.
  EXPECT_EQ(rig.calls(), (std::vector<std::string>{"encoder -1", "closeCapture", "stopPlay", "recording 0"}));
  EXPECT_EQ(rig.video->channelCount(), 0u);
  rig.clearCalls();
  rig.video->closeChannel(id);
  EXPECT_TRUE(rig.calls().empty()) << "an unknown id does nothing";
}

TEST(VideoBaseChannels, ClosingOneOfTwoStopsTheRemoteViewAndRecordingForBoth) {
  Rig rig;
  rig.video->setCaptureDeviceId(VIRTUAL_CAMERA_DEVICE_ID);
  SocketPair peerA = bindPair();
  SocketPair peerB = bindPair();
  const int a = rig.open(peerA, "H263");
  const int b = rig.open(peerB, "H264", 3);
  ASSERT_TRUE(a != 0 && b != 0 && a != b);
  // The second opening restarts capture at the new codec's size; the view already runs.
  const auto calls = rig.calls();
  EXPECT_TRUE(rig.called("openCapture Halvero Virtual Camera 640x480/921600 turn 1 10"));
  // rfind with position 0 matches only at the start of the text, so this counts the entries that
  // begin with "remoteView".
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("remoteView", 0) == 0; }),
            1);
  rig.clearCalls();
  rig.video->closeChannel(a);
  EXPECT_EQ(rig.calls(), (std::vector<std::string>{"encoder -1", "closeCapture", "stopPlay", "recording 0"}));
  EXPECT_EQ(rig.video->channelCount(), 1u);
  EXPECT_FALSE(rig.video->remoteViewRunning());
  rig.clearCalls();
  rig.video->enableVideoRecording(true);
  EXPECT_EQ(rig.calls(), std::vector<std::string>{"recording 0"}) << "no media runs: recording stays off";
}

TEST(VideoBaseViews, MixInsetAndPreview) {
  Rig rig;
  rig.video->setCaptureDeviceId(VIRTUAL_CAMERA_DEVICE_ID);
  rig.video->displayMixVideo(true);
  EXPECT_TRUE(rig.calls().empty()) << "before capture the flag is only stored";
  SocketPair peer = bindPair();
  ASSERT_NE(rig.open(peer, "H263", 2), 0);
  // Remote (24, 30, 352 x 288): right 376, bottom 318, inset 29 x 4 = 116 by 24 x 4 = 96.
  EXPECT_TRUE(rig.called("mix 1 352x288/304128 (260,222,376,318) 1"));
  rig.clearCalls();
  rig.video->displayMixVideo(false);
  // Switching off repeats the same inset rectangle; only the two flags around it change to 0.
  EXPECT_EQ(rig.calls(), std::vector<std::string>{"mix 0 352x288/304128 (260,222,376,318) 0"});

  // The preview keeps capture through a channel's close.
  rig.clearCalls();
  rig.video->startLocalView(VIRTUAL_CAMERA_DEVICE_ID);
  EXPECT_EQ(rig.calls(), std::vector<std::string>{"preview 1 w0 (24,30,376,318)"}) << "capture already runs";
  rig.clearCalls();
  // Ids start at 1, so this is the channel opened above, whose id wasn't kept.
  rig.video->closeChannel(1);
  EXPECT_FALSE(rig.called("closeCapture"));
  EXPECT_TRUE(rig.video->captureRunning());
  rig.clearCalls();
  rig.video->stopLocalView();
  // Without a channel the preview was the last user of capture, so stopping it closes capture too,
  // and before the preview itself is switched off.
  EXPECT_EQ(rig.calls(), (std::vector<std::string>{"closeCapture", "preview 0 w0"}));
}

// An id is an index into the engine's list, except for the virtual camera's, which works with an
// empty list. Id 10 opens nothing although twelve cameras exist, so being below the number of
// cameras isn't enough.
TEST(VideoBaseDevices, IdsChooseTheCamera) {
  const struct {
    const char* name;
    std::vector<std::string> cameras;
    int id;
    const char* opened;  // null: nothing opened
  } cases[] = {
      {"virtual camera without cameras", {}, VIRTUAL_CAMERA_DEVICE_ID, "Halvero Virtual Camera"},
      {"first camera", {"Cam A", "Cam B"}, 0, "Cam A"},
      {"second camera", {"Cam A", "Cam B"}, 1, "Cam B"},
      {"no camera", {}, 0, nullptr},
      {"id beyond the list", {"Cam A", "Cam B"}, 2, nullptr},
      {"negative id", {"Cam A"}, -1, nullptr},
      {"eleventh of twelve cameras", std::vector<std::string>(12, "Cam"), 10, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.engine->cameras = c.cameras;
    rig.video->startLocalView(c.id);
    const auto calls = rig.calls();
    const auto opened = std::find_if(calls.begin(), calls.end(),
                                     [](const std::string& call) { return call.rfind("openCapture", 0) == 0; });
    if (c.opened == nullptr) {
      EXPECT_EQ(opened, calls.end());
    } else {
      ASSERT_NE(opened, calls.end());
      // Only the beginning is compared: the name and 352x288, the size capture gets when no
      // channel has set one.
      EXPECT_EQ(opened->rfind("openCapture " + std::string(c.opened) + " 352x288", 0), 0u) << *opened;
    }
    EXPECT_TRUE(rig.video->captureRunning()) << "marked running either way";
  }
}

TEST(VideoBaseSettings, PassedToTheEngine) {
  Rig rig;
  // No channel is open here, so these settings must reach the engine straight away. The sending
  // flag arrives inverted (false gives 1), the local view's unchanged, and the AVI switch moves in
  // front of the path.
  rig.video->reverseSendingVideo(false);
  rig.video->reverseSendingVideo(true);
  rig.video->reverseLocalViewVideo(true);
  rig.video->setVideoRecordPathName("/tmp/rec", "call", 3);
  rig.video->setVideoStreamCallback(2, 77, nullptr);
  rig.video->setPlayAVIFileToRemote("/tmp/a.avi", true, 1);
  // The host's "not reversed" is the upright picture, which needs the engine's turn.
  EXPECT_EQ(rig.calls(), (std::vector<std::string>{"reverseSending 1", "reverseSending 0", "reverseLocalView 1",
                                                   "recordPath /tmp/rec call 3", "stream 2 77",
                                                   "avi 1 /tmp/a.avi 1"}));
}

// ---- packets on the network

// Video packets (payload type 125, keep-alives left out) that reach the peer within
// the time given.
std::size_t drain(const SocketPair& peer, std::vector<std::vector<std::uint8_t>>* packets,
                  std::chrono::milliseconds within = 300ms) {
  std::size_t count = 0;
  const auto end = std::chrono::steady_clock::now() + within;
  // Runs for the full time even when packets have arrived, so a result of 0 means silence for the
  // whole period and not just an early look.
  while (std::chrono::steady_clock::now() < end) {
    auto bytes = receiveFrom(peer.rtp.get(), 20ms);
    // Anything shorter than the 12-byte RTP header is skipped. The mask takes off the marker bit,
    // which the engine sets on every other packet: 0xFD & 0x7f is 125 again.
    if (!bytes || bytes->size() < 12 || ((*bytes)[1] & 0x7f) != 125) continue;
    ++count;
    if (packets != nullptr) packets->push_back(*bytes);
  }
  return count;
}

TEST(VideoBasePackets, EncodedPacketsGoToTheFirstSendingChannelOnly) {
  Rig rig;
  rig.video->setCaptureDeviceId(VIRTUAL_CAMERA_DEVICE_ID);
  SocketPair peerA = bindPair();
  SocketPair peerB = bindPair();
  const int a = rig.open(peerA);
  const int b = rig.open(peerB);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(drain(peerA, nullptr), 0u) << "nothing while no channel sends";

  rig.video->setChannelSending(b, true);
  std::vector<std::vector<std::uint8_t>> toB;
  EXPECT_GT(drain(peerB, &toB), 5u);
  EXPECT_EQ(drain(peerA, nullptr), 0u);
  ASSERT_GE(toB.size(), 3u);
  // The 100 payload bytes behind a 12-byte RTP header.
  for (const auto& packet : toB) EXPECT_EQ(packet.size(), 112u);

  // Once the switch returns, every sink call that starts picks channel a: b may only get
  // packets of calls made before (the one in flight included).
  rig.video->setChannelSending(a, true);
  // Read after the switch has returned. If it gives 50, calls 0 to 49 are finished and call 50 may
  // have picked b before the switch; call 51 can only start later and must go to a.
  const int lastCallBefore = rig.engine->sinkCalls.load();
  EXPECT_GT(drain(peerA, nullptr), 5u);
  std::vector<std::vector<std::uint8_t>> lateToB;
  // b's socket still holds packets that queued up while a was being drained, so their number
  // proves nothing. The call number at the start of each payload, right after the RTP header,
  // tells when it was sent.
  drain(peerB, &lateToB);
  for (const auto& packet : lateToB) {
    int call = 0;
    std::memcpy(&call, packet.data() + 12, sizeof call);
    EXPECT_LE(call, lastCallBefore) << "the first sending channel in opening order wins";
  }
}

// A peer's first packet (its parameter sets and key frame, all some peers ever send
// unasked) may wait on the line before the channel opens: it reaches an open view and
// decoder.
TEST(VideoBasePackets, APacketWaitingOnTheLineFindsTheViewAndDecoderOpen) {
  Rig rig;
  // A slow camera stretches the opening, so a channel that began reading before the view and
  // decoder were ready would be caught delivering the packet too early.
  rig.engine->openCaptureTakes = 300ms;
  rig.video->setCaptureDeviceId(VIRTUAL_CAMERA_DEVICE_ID);
  SocketPair peer = bindPair();
  SocketPair line = bindPair();
  std::vector<std::uint8_t> packet = {0x80, 125, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0x67, 0x42};
  // Sent before the channel exists, so the packet waits in the line's socket buffer.
  rtp::test::sendTo(peer.rtp.get(), line.portBase, packet);
  ASSERT_NE(rig.open(peer, std::move(line)), 0);
  ASSERT_TRUE(rtp::test::waitFor([&] { return rig.called("packet"); }));
  const auto calls = rig.calls();
  const auto first = std::find(calls.begin(), calls.end(), "packet");
  // Both searches stop at the first "packet" entry and return that position when they find
  // nothing, so a view or decoder opened only afterwards fails the test.
  EXPECT_NE(std::find_if(calls.begin(), first, [](const std::string& c) { return c.rfind("remoteView", 0) == 0; }),
            first);
  EXPECT_NE(std::find(calls.begin(), first, "decoder 3"), first);
}

TEST(VideoBasePackets, KeepAlivesOnlyOnChannelsNotSending) {
  Rig rig(100ms);
  SocketPair peerA = bindPair();
  SocketPair peerB = bindPair();
  rig.video->setCaptureDeviceId(-1);  // no capture: only keep-alives go out
  const int a = rig.open(peerA);
  const int b = rig.open(peerB);
  ASSERT_TRUE(a && b);
  rig.video->setChannelSending(a, true);
  std::vector<std::vector<std::uint8_t>> toB;
  for (int i = 0; i < 3; ++i) {
    auto bytes = receiveFrom(peerB.rtp.get(), 2s);
    ASSERT_TRUE(bytes);
    toB.push_back(*bytes);
  }
  for (const auto& packet : toB) {
    // A 12-byte RTP header and ten zero bytes, with the marker bit set beside the keep-alive's
    // payload type.
    EXPECT_EQ(packet.size(), 22u);
    EXPECT_EQ(packet[1], 0x80 | KEEPALIVE_VIDEO_PAYLOAD_TYPE);
    EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 12, packet.end()), std::vector<std::uint8_t>(10, 0));
  }
  // Counting ends at the first 250 ms without a packet, two and a half keep-alive intervals.
  std::size_t keepAlivesToA = 0;
  while (auto bytes = receiveFrom(peerA.rtp.get(), 250ms)) keepAlivesToA += (*bytes)[1] == (0x80 | 127);
  EXPECT_LE(keepAlivesToA, 1u) << "at most the one of the first pass, before it sent";
}

// The capture thread calls the sink, which takes the channel lock, while capture is
// closed and reopened and channels open, switch and close: closing capture must never
// wait for that thread while holding the lock the sink needs.
TEST(VideoBaseThreads, ClosingCaptureWhileTheSinkRunsNeverDeadlocks) {
  // Run on a thread of its own so that a hang shows up as a timeout below instead of blocking the
  // test right here.
  auto finished = std::async(std::launch::async, [] {
    Rig rig;
    rig.video->setCaptureDeviceId(VIRTUAL_CAMERA_DEVICE_ID);
    SocketPair peer = bindPair();
    for (int round = 0; round < 20; ++round) {
      const int id = rig.open(peer, round % 2 ? "H263" : "H264");
      if (id == 0) return false;
      rig.video->setChannelSending(id, true);
      // Five more finished calls make sure the capture thread is busy in the sink with a sending
      // channel before anything is closed.
      const int seen = rig.engine->sinkCalls.load();
      while (rig.engine->sinkCalls.load() < seen + 5) std::this_thread::sleep_for(100us);
      // The preview keeps capture open through closeChannel, so the channel goes away under a
      // running sink and stopLocalView is then what joins the thread.
      rig.video->startLocalView(VIRTUAL_CAMERA_DEVICE_ID);
      rig.video->closeChannel(id);
      rig.video->stopLocalView();
    }
    const int id = rig.open(peer);
    rig.video->setChannelSending(id, true);
    rig.video.reset();  // destruction with capture and a sending channel
    return true;
  });
  ASSERT_EQ(finished.wait_for(30s), std::future_status::ready) << "deadlock";
  EXPECT_TRUE(finished.get());
}

TEST(VideoBaseLifetime, DestructionClearsTheSinkAndTheChannels) {
  Rig rig;
  SocketPair peer = bindPair();
  rig.video->setCaptureDeviceId(-1);
  ASSERT_NE(rig.open(peer), 0);
  rig.video.reset();
  const auto calls = rig.calls();
  // The log outlives the adapter because the rig holds it too. Device -1 opened no capture, so the
  // engine's own destructor has no thread to join and adds no "closeCapture" after this entry.
  EXPECT_EQ(calls.back(), "stopPlay");
  // The channel said goodbye: its RTCP BYE reached the peer's RTCP socket.
  EXPECT_TRUE(receiveFrom(peer.rtcp.get(), 2s));
}

}  // namespace
}  // namespace halvero::media
