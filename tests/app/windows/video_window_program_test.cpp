// The video window in the real program on an X server of its own (under xvfb-run, in a
// network namespace of the test's own), driven through the X server (xdotool): the
// webcam button shows the window with the program's own picture (the virtual camera's
// grey); the dial box calls a second core in this process, which answers and sends a red
// picture (an AVI file in place of its camera), and the window's native child shows it,
// with our grey picture as the inset once the send box is checked and our pictures reach
// the second core; the window manager's close hides the window, which the webcam button
// shows again.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QThread>
#include <QWindow>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <set>

#include <halvero/halvero.h>

#include "app/shell/program_harness.h"
#include "core/sip/sipp_process.h"

namespace {

using namespace wrenfoil_program;

constexpr int kVirtualCamera = 5000;
constexpr int kH264 = 125;

// Places on the skin: the main window's webcam button, call tab, number box and hang-up
// button (the call window sits at the task area 8,140); the video window's boxes and the
// pictures' place in it.
constexpr Point kWebcamButton{282, 81};
constexpr Point kCallTab{160, 117};
constexpr Point kNumberBox{8 + 116, 140 + 117};
constexpr Point kHangUpButton{8 + 255, 140 + 192};
constexpr Point kDialBox{22, 330};
constexpr Point kSendBox{270, 330};
constexpr Point kPictureCentre{16 + 176, 31 + 144};
// The local picture's inset in the mixed display: the bottom-right third.
constexpr Point kInsetCentre{16 + 352 - 58, 31 + 288 - 48};

bool Grey(const QColor& c) { return std::abs(c.red() - c.green()) <= 6 && std::abs(c.green() - c.blue()) <= 6; }
bool Red(const QColor& c) { return c.red() > c.green() + 60 && c.red() > c.blue() + 60; }

// A second core that the test answers with, sending its virtual camera's picture; the
// pictures it receives are counted through its stream callback.
class VideoCallee : public SIPCallbackEvent {
 public:
  VideoCallee() {
    sipPort = halvero::test::onFreePort([this](int port) {
      core = Halvero_initialize(this, false, 2, "bob", "bob", "", "Wrenfoil", "127.0.0.1", port, "", "", 0, "", 0,
                                "", 0);
      return core != nullptr;
    });
    if (!core) return;
    Halvero_addAudioCodec(core, 0);
    Halvero_addAudioCodec(core, 8);
    Halvero_addVideoCodec(core, kH264);
    Halvero_setVideoDeviceId(core, kVirtualCamera);
    // Received pictures are decoded only for a window to draw in: one never shown.
    window_.resize(352, 288);
    window_.create();
    const auto window = static_cast<HalveroWindow>(window_.winId());
    Halvero_setVideoImagePos(core, window, 0, 0, 352, 288, window, 0, 0, 352, 288);
    Halvero_enableVideoStreamCallback(core, 2, 0, &VideoCallee::OnPicture);
  }
  ~VideoCallee() {
    if (core) Halvero_unInitialize(core);
    received = 0;
  }

  void onEvent(SIPCallbackCommand* record) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({record->eventType, record->sessionId});
    }
    changed_.notify_all();
    delete record;
  }
  // The session id of the next event of this type (at most timeoutMs); 0 when none came.
  int WaitFor(int eventType, int timeoutMs) {
    std::unique_lock lock(mutex_);
    int found = 0;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (auto it = events_.begin(); it != events_.end(); ++it)
        if (it->first == eventType) {
          found = it->second;
          events_.erase(it);
          return true;
        }
      return false;
    });
    return found;
  }

  static void OnPicture(int /*user*/, int which, int /*width*/, int /*height*/, const unsigned char* /*frame*/,
                        int /*length*/) {
    if (which == 1) ++received;
  }

  // The picture sent in place of the camera's: a red AVI file made by ffmpeg, looped.
  bool SendRedPicture(const std::string& folder) {
    const std::string file = folder + "/red.avi";
    if (!Run("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=0xd02020:size=176x144:rate=15",
                        "-frames:v", "30", "-c:v", "rawvideo", "-pix_fmt", "yuv420p", "-y", QString::fromStdString(file)}))
      return false;
    Halvero_setPlayAVIFileToRemote(core, file.c_str(), true, true);
    return true;
  }

  HalveroCore* core = nullptr;
  int sipPort = 0;
  static inline std::atomic<int> received{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<int, int>> events_;
  QWindow window_;
};

class VideoWindowProgram : public RegisteredProgramTest {
 protected:
  void SetUp() override {
    RegisteredProgramTest::SetUp();
    if (IsSkipped()) return;
    // The program offers H.264 and captures from the virtual camera.
    const std::string root = home / "root";
    setenv("WRENFOIL_HOME", root.c_str(), 1);
    {
      WrenfoilStores stores(g_DataDB, g_UsersDB, g_Options, g_Account, root + "/");
      ASSERT_TRUE(g_DataDB.Open(stores.DataDatabasePath()));
      EXPECT_TRUE(stores.SaveVideoCodecs({"H.264", "", ""}, {"", "", ""}));
      EXPECT_TRUE(stores.SaveVideoDeviceId(kVirtualCamera));
      g_DataDB.Close();
    }
    unsetenv("WRENFOIL_HOME");
    Launch();
    // Room on the main window's left for the video window.
    ASSERT_TRUE(Xdo({"windowmove", QString::number(main), "450", "40"}));
    QThread::msleep(300);
  }

  // The program's visible window titled "Video"; 0 when none came within 10 s.
  unsigned long WaitForVideoWindow(bool shown = true) {
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
      const auto found = Xdo({"search", "--all", "--onlyvisible", "--pid", QString::number(wrenfoil->process().processId()),
                              "--name", "^Video$"},
                             2000);
      const unsigned long id = found && !found->empty() ? std::stoul(*found) : 0;
      if ((id != 0) == shown) return shown ? id : 1;
      QThread::msleep(100);
    }
    return 0;
  }

  // Whether the pictures' place shows a picture from a virtual camera: grey, and its level
  // changing from frame to frame (at most 15 s); the last screenshot is saved.
  bool ShowsMovingGrey(unsigned long window, const std::string& fileName) {
    std::set<int> levels;
    Sample(window, fileName, [&](const QImage& image) {
      const QColor c = image.pixelColor(kPictureCentre.x, kPictureCentre.y);
      if (Grey(c)) levels.insert(c.green());
      return levels.size() >= 3;
    });
    return levels.size() >= 3;
  }
  // Screenshots of the window until done says so (at most 15 s); the last one is saved.
  // Whether done said so.
  bool Sample(unsigned long window, const std::string& fileName, const std::function<bool(const QImage&)>& done) {
    QImage image;
    bool finished = false;
    QDeadlineTimer deadline(15000);
    while (!finished && !deadline.hasExpired()) {
      image = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
      finished = !image.isNull() && done(image);
      if (!finished) QThread::msleep(150);
    }
    image.save(QString::fromStdString(std::string(WRENFOIL_ARTIFACTS) + "/" + fileName));
    return finished;
  }
};

TEST_F(VideoWindowProgram, ACallShowsThePeersPictureAndSendsOurs) {
  VideoCallee bob;
  ASSERT_NE(bob.core, nullptr);
  ASSERT_TRUE(bob.SendRedPicture(home.path())) << "ffmpeg";

  // The webcam button: the window with our own picture, half a second later.
  Click(kWebcamButton);
  unsigned long video = WaitForVideoWindow();
  ASSERT_NE(video, 0u) << wrenfoil->log();
  EXPECT_TRUE(ShowsMovingGrey(video, "video_window_local.png")) << "our camera in the window";

  // The number typed into the call window, the dial box of the video window.
  Click(kCallTab);
  Click(kHangUpButton);
  Click(kNumberBox);
  Type("sip:bob@127.0.0.1:" + std::to_string(bob.sipPort));
  const std::size_t mark = wrenfoil->LogSize();
  wrenfoil_program::Click(video, kDialBox.x, kDialBox.y);
  const int session = bob.WaitFor(SIP_EVENT_INVITE_INCOMING, kWaitMs);
  ASSERT_GT(session, 0) << wrenfoil->log();
  ASSERT_TRUE(Halvero_answerCall(bob.core, session));
  ASSERT_TRUE(Logged("line 1: Call established", mark)) << wrenfoil->log();
  ASSERT_TRUE(Halvero_sendVideoStream(bob.core, session, true));
  EXPECT_TRUE(Sample(video, "video_window_call.png", [](const QImage& image) {
    return Red(image.pixelColor(kPictureCentre.x, kPictureCentre.y));
  })) << "bob's picture in the window";

  // Our picture goes to bob only once the send box is checked; then it is also the inset
  // of the mixed display.
  EXPECT_EQ(VideoCallee::received.load(), 0);
  wrenfoil_program::Click(video, kSendBox.x, kSendBox.y);
  QDeadlineTimer deadline(kWaitMs);
  while (VideoCallee::received.load() < 10 && !deadline.hasExpired()) QThread::msleep(50);
  EXPECT_GE(VideoCallee::received.load(), 10) << "bob received our pictures";
  EXPECT_TRUE(Sample(video, "video_window_call_sending.png", [](const QImage& image) {
    return Red(image.pixelColor(kPictureCentre.x, kPictureCentre.y)) &&
           Grey(image.pixelColor(kInsetCentre.x, kInsetCentre.y));
  })) << "bob's picture with ours inset";

  // The dial box unchecked hangs up.
  wrenfoil_program::Click(video, kDialBox.x, kDialBox.y);
  EXPECT_GT(bob.WaitFor(SIP_EVENT_INVITE_CLOSED, kWaitMs), 0);
  EXPECT_TRUE(Logged("line 1: Hung up", mark)) << wrenfoil->log();
}

TEST_F(VideoWindowProgram, TheWindowManagersCloseHidesTheWindowAndTheButtonShowsItAgain) {
  Click(kWebcamButton);
  const unsigned long video = WaitForVideoWindow();
  ASSERT_NE(video, 0u) << wrenfoil->log();
  ASSERT_TRUE(ShowsMovingGrey(video, "video_window_before_close.png"));
  // The window manager's close (its Alt+F4 key), on the focused video window.
  ASSERT_TRUE(Xdo({"windowactivate", "--sync", QString::number(video)}));
  Keys({"alt+F4"});
  ASSERT_NE(WaitForVideoWindow(false), 0u) << "still shown";
  QThread::msleep(500);
  ASSERT_TRUE(wrenfoil->process().state() == QProcess::Running);
  Click(kWebcamButton);
  EXPECT_EQ(WaitForVideoWindow(), video) << "the same window again";
  EXPECT_TRUE(ShowsMovingGrey(video, "video_window_after_close.png"));
}

}  // namespace
