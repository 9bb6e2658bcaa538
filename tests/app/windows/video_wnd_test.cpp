// The video window under the main frame, with the real call window, over the fake widget
// surface and the fake core: showing and hiding drive the local view through their
// timers, a window-manager close hides the window for good measure, the send-video box
// follows what the core did, and the dial/hang-up box drives the displayed line.

#include <gtest/gtest.h>

#include <sstream>

#include "app/windows/video_wnd.h"
#include "call_window_fixture.h"

namespace wrenfoil_test {
namespace {

using namespace video_ids;

constexpr unsigned long kChildWindow = 0x2a00007;

std::set<int> VideoIds() {
  return {IDC_BTN_MIN, IDC_BTN_CLOSE, IDC_STA_TITLE, IDC_CHK_DIALHANGUP, IDC_CHK_VIEWMYVIDEO, IDC_CHK_SENDVIDEO,
          IDC_STA_VIDEOVIEW};
}

class VideoWindow : public CallWindowTest {
 public:
  void SetUp() override {
    host.videoSurface = FakeWidgetSurface(VideoIds());
    host.videoSurface.nativeHandles[IDC_STA_VIDEOVIEW] = kChildWindow;
    CallWindowTest::SetUp();
  }

  FakeWidgetSurface& Video() { return host.videoSurface; }
  void Webcam() { mainSurface.Click(main_ids::IDC_BTN_WEBCAM); }
  // A box of the video window clicked by the user: it toggles, then reports.
  void ToggleVideo(int id) {
    Video().SetCheck(id, !Video().GetCheck(id));
    Video().Click(id);
  }
  // A call with video established on the displayed line: its session id.
  int VideoCallEstablished() {
    Type("1001");
    Ui().Click(call_ids::IDC_BTN_DIAL);
    const int id = wnd->LineSession(wnd->CurrentLine()).sessionId;
    core.PeerAnswers(id);
    EventFields fields;
    fields.video = true;
    Event(SIP_EVENT_INVITE_ANSWERED, id, fields);
    return id;
  }
  // The core calls of the local view and the mixed display, in order.
  std::vector<std::string> ViewCalls() const {
    std::vector<std::string> views;
    for (const std::string& call : core.calls)
      if (call.rfind("viewLocalVideo(", 0) == 0 || call.rfind("displayMixVideo(", 0) == 0) views.push_back(call);
    return views;
  }
};

TEST_F(VideoWindow, MadeOnceHiddenTitledAndItsNativeChildIsTheDrawingSurface) {
  // The engine's start made it (with the video codecs), hidden, and placed the pictures.
  EXPECT_FALSE(Video().windowShown);
  EXPECT_EQ(Video().GetText(IDC_STA_TITLE), "Video");
  mainSurface.MoveWindow(500, 80);
  Video().SetWindowSize(384, 340);
  Webcam();
  EXPECT_TRUE(Video().windowShown);
  EXPECT_TRUE(frame->IsVideoWindowShown());
  EXPECT_EQ(Video().x, 500 - 384);
  EXPECT_EQ(Video().y, 80);
  // Both pictures fill the child window; the skin around it is never drawn over.
  const std::string place = std::to_string(kChildWindow) + ",0,0,352,288";
  EXPECT_EQ(core.CountOf("setVideoImagePos"), 1);
  EXPECT_TRUE(core.Called("setVideoImagePos(" + place + "," + place + ")"));

  // A skin without the child: the window itself, with the pictures' place in it.
  Video().nativeHandles.clear();
  core.calls.clear();
  frame->CreateVideoWindow();
  EXPECT_EQ(core.calls, std::vector<std::string>{"setVideoImagePos(0,16,31,352,288,0,16,31,352,288)"});
}

// Each row acts on the window (webcam button, close button, window manager's close, box
// clicks, timer ticks) and lists the local-view calls the core saw.
TEST_F(VideoWindow, ShowingAndHidingDriveTheLocalViewThroughTheirTimers) {
  struct Case {
    const char* name;
    const char* steps;
    std::vector<std::string> views;
    bool shownAfter;
  };
  const Case cases[] = {
      {"shown: the view starts half a second later", "webcam tick30", {"viewLocalVideo(1)"}, true},
      {"hidden before the show timer: never started, stopped twice",
       "webcam close tick30 tick31",
       {"viewLocalVideo(0)", "viewLocalVideo(0)"},
       false},
      {"shown while shown: no second start", "webcam tick30 webcam", {"viewLocalVideo(1)"}, true},
      {"the view box off and on", "webcam tick30 view view", {"viewLocalVideo(1)", "viewLocalVideo(0)", "viewLocalVideo(1)"}, true},
      {"the window manager's close hides like the close button",
       "webcam tick30 wmclose tick31",
       {"viewLocalVideo(1)", "viewLocalVideo(0)", "viewLocalVideo(0)"},
       false},
      {"shown again after the window manager's close",
       "webcam tick30 wmclose tick31 webcam tick30",
       {"viewLocalVideo(1)", "viewLocalVideo(0)", "viewLocalVideo(0)", "viewLocalVideo(1)"},
       true},
      {"minimised stays shown", "webcam tick30 min", {"viewLocalVideo(1)"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (frame->IsVideoWindowShown()) Video().Click(IDC_BTN_CLOSE);
    Video().timers.clear();
    Forget();
    std::istringstream steps(c.steps);
    for (std::string step; steps >> step;) {
      if (step == "webcam") Webcam();
      else if (step == "close") Video().Click(IDC_BTN_CLOSE);
      else if (step == "wmclose") EXPECT_FALSE(Video().RequestClose());
      else if (step == "view") ToggleVideo(IDC_CHK_VIEWMYVIDEO);
      else if (step == "min") Video().Click(IDC_BTN_MIN);
      else if (step == "tick30") Video().FireTimer(IDT_VIDEO_SHOW);
      else if (step == "tick31") Video().FireTimer(IDT_VIDEO_HIDE);
      else FAIL() << step;
    }
    EXPECT_EQ(ViewCalls(), c.views);
    EXPECT_EQ(frame->IsVideoWindowShown(), c.shownAfter);
    EXPECT_EQ(Video().windowShown, c.shownAfter);
    EXPECT_FALSE(Video().closed);  // the window is never destroyed
    EXPECT_EQ(Video().timers.count(IDT_VIDEO_SHOW), 0u) << "a tick kills its timer";
  }
}

TEST_F(VideoWindow, ShowChecksTheViewBoxOnceAndStartsOneTimer) {
  Video().timers.clear();
  Webcam();
  EXPECT_EQ(Video().timers, (std::map<int, int>{{IDT_VIDEO_SHOW, 500}}));
  EXPECT_TRUE(Video().GetCheck(IDC_CHK_VIEWMYVIDEO));
  ToggleVideo(IDC_CHK_VIEWMYVIDEO);
  const int starts = Video().timerStarts;
  Webcam();
  EXPECT_EQ(Video().timerStarts, starts);
  EXPECT_FALSE(Video().GetCheck(IDC_CHK_VIEWMYVIDEO));
  Video().Click(IDC_BTN_CLOSE);
  EXPECT_EQ(Video().timers.at(IDT_VIDEO_HIDE), 150);
}

TEST_F(VideoWindow, DuringAVideoCallTheViewIsTheMixedDisplay) {
  Webcam();
  Video().FireTimer(IDT_VIDEO_SHOW);
  const int id = VideoCallEstablished();
  EXPECT_TRUE(Video().GetCheck(IDC_CHK_DIALHANGUP));
  Forget();
  ToggleVideo(IDC_CHK_VIEWMYVIDEO);
  ToggleVideo(IDC_CHK_VIEWMYVIDEO);
  EXPECT_EQ(ViewCalls(), (std::vector<std::string>{"displayMixVideo(0)", "displayMixVideo(1)"}));
  // The call ends: the local view alone again, as the window is shown.
  Forget();
  core.PeerEnds(id);
  Event(SIP_EVENT_INVITE_CLOSED, id);
  EXPECT_EQ(ViewCalls(), (std::vector<std::string>{"displayMixVideo(0)", "viewLocalVideo(1)"}));
  EXPECT_FALSE(Video().GetCheck(IDC_CHK_DIALHANGUP));
}

// The send-video box is checked only while the core sends: after each click it shows
// what the call did. The rows run in order; the call comes up before the first row that
// needs it.
TEST_F(VideoWindow, SendVideoBoxFollowsTheResultOfTheCall) {
  struct Case {
    const char* name;
    bool call;       // a video call on the displayed line
    bool coreSends;  // what the core answers
    bool checkedBefore;
    const char* sent;  // the sendVideoStream call's switch, empty when none
    bool checkedAfter;
  };
  const Case cases[] = {
      {"no call: nothing to send", false, true, false, "", false},
      {"sending on", true, true, false, "1", true},
      {"sending off", true, true, true, "0", false},
      {"the core refuses", true, false, false, "1", false},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.call && id == 0) id = VideoCallEstablished();
    core.sendVideoResult = c.coreSends;
    Video().SetCheck(IDC_CHK_SENDVIDEO, c.checkedBefore);
    Forget();
    ToggleVideo(IDC_CHK_SENDVIDEO);
    const std::vector<std::string> expected =
        *c.sent ? std::vector<std::string>{"sendVideoStream(" + std::to_string(id) + "," + c.sent + ")"}
                : std::vector<std::string>{};
    std::vector<std::string> sent;
    for (const std::string& call : core.calls)
      if (call.rfind("sendVideoStream(", 0) == 0) sent.push_back(call);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(Video().GetCheck(IDC_CHK_SENDVIDEO), c.checkedAfter);
  }
}

TEST_F(VideoWindow, AnEndedCallUnchecksBothCallBoxes) {
  const int id = VideoCallEstablished();
  ToggleVideo(IDC_CHK_SENDVIDEO);
  ASSERT_TRUE(Video().GetCheck(IDC_CHK_SENDVIDEO));
  ASSERT_TRUE(Video().GetCheck(IDC_CHK_DIALHANGUP));
  core.PeerEnds(id);
  Event(SIP_EVENT_INVITE_CLOSED, id);
  EXPECT_FALSE(Video().GetCheck(IDC_CHK_SENDVIDEO));
  EXPECT_FALSE(Video().GetCheck(IDC_CHK_DIALHANGUP));
}

TEST_F(VideoWindow, DialHangUpBoxDialsAndHangsUpTheDisplayedLine) {
  Type("sip:bob@127.0.0.1");
  ToggleVideo(IDC_CHK_DIALHANGUP);
  ASSERT_EQ(core.CountOf("call"), 1);
  const int id = wnd->LineSession(wnd->CurrentLine()).sessionId;
  ASSERT_GT(id, 0);
  core.PeerAnswers(id);
  Event(SIP_EVENT_INVITE_ANSWERED, id);
  EXPECT_TRUE(Video().GetCheck(IDC_CHK_DIALHANGUP));
  Forget();
  ToggleVideo(IDC_CHK_DIALHANGUP);
  EXPECT_EQ(core.CountOf("terminateCall"), 1);
  EXPECT_TRUE(core.Called("terminateCall(" + std::to_string(id) + ")"));
  EXPECT_TRUE(wnd->LineSession(wnd->CurrentLine()).IsFree());
  // Unchecked with no call on the line: the hang-up button's idle work, the number goes.
  Type("1002");
  Video().SetCheck(IDC_CHK_DIALHANGUP, true);
  ToggleVideo(IDC_CHK_DIALHANGUP);
  EXPECT_EQ(Box(), "");
}

TEST_F(VideoWindow, NothingReachesTheFrameOnceItHasGone) {
  Webcam();
  frame.reset();
  // The desktop host's window outlives the frame: its timers and buttons now reach no one.
  EXPECT_TRUE(Video().timers.empty());
  Video().Click(IDC_CHK_SENDVIDEO);
  EXPECT_TRUE(Video().RequestClose());
}

}  // namespace
}  // namespace wrenfoil_test
