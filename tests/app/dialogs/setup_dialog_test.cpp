// The audio and video setup dialogs over the fake device library: device lists and the
// stored choice, volumes, the loopback test's stop-before-start order in every way the
// user can drive it, the delayed preview and the camera change, and what Finish and the
// other ways out leave behind.

#include "dialog_fixture.h"

namespace wrenfoil_test {
namespace {

using namespace audio_setup_ids;
using namespace video_setup_ids;

// The device calls whose names start with one of prefixes, in order.
std::vector<std::string> CallsOf(const FakeCoreApi& core, std::initializer_list<const char*> prefixes) {
  // A call is added once for each prefix it matches, so the prefixes passed in must not overlap.
  std::vector<std::string> out;
  // The calls are the outer loop, which keeps their order across all prefixes. The other way round
  // they would be grouped by prefix, and a check such as stop before start would mean nothing.
  for (const std::string& call : core.calls)
    for (const char* prefix : prefixes)
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
  return out;
}

// Index 2 is the last of three speakers and stays; index 7 is past the end of the microphones and
// falls back to 0.
TEST_F(DialogTest, AudioSetupListsTheDevicesAndAStoredIndexPastTheCountSelectsTheFirst) {
  core.audioOutputs = {"Speaker A", "Speaker B", "Speaker C"};
  g_Options.AudioOutputDeviceId = 2;
  g_Options.AudioInputDeviceId = 7;  // a device that has gone
  // The volume bar takes its position from the device, not from the options.
  core.outputVolume = 40000;
  FakeWidgetSurface shown;
  ASSERT_EQ(Run<CAudioSetupDialog>(IDD_AUDIO_SETUP,
                                   [&](FakeWidgetSurface& w) {
                                     shown = w;
                                     w.Click(IDOK);
                                   }),
            kIdOk);
  EXPECT_EQ(shown.control(IDC_CMB_SPEAKER).items, core.audioOutputs);
  EXPECT_EQ(shown.control(IDC_CMB_MICROPHONE).items, core.audioInputs);
  EXPECT_EQ(shown.CurrentIndex(IDC_CMB_SPEAKER), 2);
  EXPECT_EQ(shown.CurrentIndex(IDC_CMB_MICROPHONE), 0);
  EXPECT_EQ(shown.control(IDC_SLD_SPEAKER).maximum, 65535);
  EXPECT_EQ(shown.Value(IDC_SLD_SPEAKER), 40000);
  EXPECT_TRUE(core.Called("deviceGetAudioOutputDeviceName(0,512)"));
  for (int id : {IDC_BTN_SETUP_HEADING, IDC_BTN_SETUP_SPEAKER, IDC_BTN_SETUP_MICROPHONE}) {
    EXPECT_EQ(shown.control(id).buttonType, 0);
    EXPECT_EQ(shown.control(id).colourRgb, 0x993300u);
  }
  // Finish stores what the list shows, so the stale 7 is replaced by 0 in the row and in memory.
  EXPECT_EQ(Stored().AudioInputDeviceId, 0);
  EXPECT_EQ(Stored().AudioOutputDeviceId, 2);
  EXPECT_EQ(g_Options.AudioInputDeviceId, 0);
}

// Two rules hold for each script: the loopback call directly before a start is a stop, and the
// last loopback call is a stop, however the dialog ends.
TEST_F(DialogTest, EveryLoopbackStartFollowsAStopAndNoTestOutlivesTheDialog) {
  using Script = std::function<void(FakeWidgetSurface&)>;
  struct Case {
    const char* name;
    Script script;
    int starts;
    const char* testText;  // the "Test" button's text at the end of the script
  } cases[] = {
      {"speaker changed without a test", [](FakeWidgetSurface& w) { w.Select(IDC_CMB_SPEAKER, 1); }, 1, "Test"},
      {"test, then a microphone change, then test again",
       [](FakeWidgetSurface& w) {
         // The click starts the sound (1 start, "Stop"), the microphone change stops and starts it
         // again (2 starts), and the second click only stops it, which leaves "Start".
         w.Click(IDC_BTN_SETUP_TEST);
         w.Select(IDC_CMB_MICROPHONE, 1);
         w.Click(IDC_BTN_SETUP_TEST);
       },
       2, "Start"},
      {"a change started the sound, then test",
       [](FakeWidgetSurface& w) {
         // The change starts the sound but leaves the button at "Test". The click is therefore a
         // second start, not a stop, and the text becomes "Stop".
         w.Select(IDC_CMB_SPEAKER, 1);
         w.Click(IDC_BTN_SETUP_TEST);
       },
       2, "Stop"},
      {"test three times",
       [](FakeWidgetSurface& w) {
         // The clicks go start, stop, start: two starts, and the button ends at "Stop".
         for (int i = 0; i < 3; ++i) w.Click(IDC_BTN_SETUP_TEST);
       },
       2, "Stop"},
      {"test, then finish",
       [](FakeWidgetSurface& w) {
         w.Click(IDC_BTN_SETUP_TEST);
         // The button still says "Stop" here, so the final stop has to come from the dialog's end,
         // not from another click.
         w.Click(IDOK);
       },
       1, "Stop"},
      {"change, then cancel",
       [](FakeWidgetSurface& w) {
         // The test button was never used, but the change started the sound, and cancelling has to
         // end that as well.
         w.Select(IDC_CMB_MICROPHONE, 1);
         w.Click(IDC_BTN_AUDIO_SETUP_CANCEL);
       },
       1, "Test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.calls.clear();
    std::string testText;
    Run<CAudioSetupDialog>(IDD_AUDIO_SETUP, [&](FakeWidgetSurface& w) {
      // The dialog leaves this text alone until the button is used, which is why the rows without
      // a click still end with "Test".
      w.SetText(IDC_BTN_SETUP_TEST, "Test");  // the skin's text
      c.script(w);
      testText = w.GetText(IDC_BTN_SETUP_TEST);
    });
    // Starts and stops go into one list so that neighbours can be compared. Other device calls
    // between them, such as volume reads, are left out.
    const auto loopback = CallsOf(core, {"deviceStartAudioPlayLoopbackTest", "deviceStopAudioPlayLoopbackTest"});
    int starts = 0;
    for (std::size_t i = 0; i < loopback.size(); ++i) {
      if (loopback[i].rfind("deviceStart", 0) != 0) continue;
      ++starts;
      // A start at index 0 has no call before it and must fail here; testing i first also keeps
      // the index from wrapping.
      EXPECT_TRUE(i > 0 && loopback[i - 1] == "deviceStopAudioPlayLoopbackTest()") << i;
    }
    EXPECT_EQ(starts, c.starts);
    // This has to stop the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(loopback.empty());
    EXPECT_EQ(loopback.back(), "deviceStopAudioPlayLoopbackTest()");
    EXPECT_EQ(testText, c.testText);
  }
}

TEST_F(DialogTest, AudioSetupVolumesGoToTheMixerAtOnceAndCancelKeepsTheStoredDevices) {
  // With microphone 1 and speaker 0 selected, the volume calls below show that each bar addresses
  // the device chosen in its own list.
  g_Options.AudioInputDeviceId = 1;
  ASSERT_EQ(Run<CAudioSetupDialog>(IDD_AUDIO_SETUP,
                                   [](FakeWidgetSurface& w) {
                                     w.Slide(IDC_SLD_MICROPHONE, 30000);
                                     // This comes before the speaker change, so the volume goes to
                                     // device 0.
                                     w.Slide(IDC_SLD_SPEAKER, 65535);
                                     w.Select(IDC_CMB_SPEAKER, 1);
                                     w.RequestClose();
                                   }),
            kIdCancel);
  EXPECT_TRUE(core.Called("deviceSetAudioInputVolume(1,30000)"));
  EXPECT_TRUE(core.Called("deviceSetAudioOutputVolume(0,65535)"));
  // The selection change read both bars again from the devices now chosen.
  EXPECT_TRUE(core.Called("deviceGetAudioOutputVolume(1)"));
  // By then speaker 1 is chosen and microphone 1 came from the options, hence both arguments are
  // 1.
  EXPECT_EQ(core.CallsFrom("deviceStartAudioPlayLoopbackTest").front(), "deviceStartAudioPlayLoopbackTest(1,1)");
  EXPECT_EQ(core.calls.back(), "deviceStopAudioPlayLoopbackTest()");
  // The speaker change was heard in the test but not kept: only Finish stores a device.
  EXPECT_EQ(Stored().AudioOutputDeviceId, 0);
  EXPECT_EQ(g_Options.AudioOutputDeviceId, 0);
}

TEST_F(DialogTest, ABusyDeviceSaysSoAndEmptyListsNeverStoreMinusOne) {
  // A result of 0 makes the loopback start fail, which the dialog must report.
  core.loopbackResult = 0;
  core.audioOutputs.clear();
  core.audioInputs.clear();
  // With empty lists nothing can be selected, so this value has to survive Finish instead of being
  // overwritten by "no selection".
  g_Options.AudioInputDeviceId = 1;
  std::string testText;
  ASSERT_EQ(Run<CAudioSetupDialog>(IDD_AUDIO_SETUP,
                                   [&](FakeWidgetSurface& w) {
                                     w.SetText(IDC_BTN_SETUP_TEST, "Test");
                                     w.Click(IDC_BTN_SETUP_TEST);
                                     testText = w.GetText(IDC_BTN_SETUP_TEST);
                                     w.Click(IDOK);
                                   }),
            kIdOk);
  ASSERT_EQ(surface.questions.size(), 1u);
  EXPECT_EQ(surface.questions[0].text, kLoopbackFailedText);
  // The text changes only when the sound really runs.
  EXPECT_EQ(testText, "Test");
  EXPECT_EQ(Stored().AudioInputDeviceId, 1);
  EXPECT_EQ(Stored().AudioOutputDeviceId, 0);
}

TEST_F(DialogTest, VideoSetupPreviewsTheCameraSixHundredMsAfterShowingAtItsRectangle) {
  core.cameras = {"Cam 0", "Cam 1", "Cam 2"};
  g_Options.VideoDeviceId = 1;
  ASSERT_EQ(Run<CVideoSetupDialog>(IDD_VIDEO_SETUP,
                                   [&](FakeWidgetSurface& w) {
                                     EXPECT_EQ(w.control(IDC_CMB_CAMERA).items, core.cameras);
                                     EXPECT_EQ(w.CurrentIndex(IDC_CMB_CAMERA), 1);
                                     EXPECT_EQ(w.control(IDC_BTN_SETUP_WEBCAM).colourRgb, 0x993300u);
                                     EXPECT_EQ(w.timers, (std::map<int, int>{{IDT_PREVIEW_START, 600}}));
                                     // Opening the dialog only sets the timer. The same call
                                     // appears in the list below once the timer has fired.
                                     EXPECT_FALSE(core.Called("deviceStartVideoPreview(0,1,28,165,292,218)"));
                                     w.FireTimer(IDT_PREVIEW_START);
                                     EXPECT_TRUE(w.timers.empty());  // one shot
                                     w.Click(IDC_BTN_WEBCAM_SETTINGS);
                                     // Leaving camera 1 stops its preview at once, while camera 2
                                     // has to wait for the timer. Finish comes first, so the calls
                                     // end with the stop.
                                     w.Select(IDC_CMB_CAMERA, 2);
                                     w.Click(IDOK);
                                   }),
            kIdOk);
  EXPECT_EQ(CallsOf(core, {"deviceStartVideoPreview", "deviceStopVideoPreview", "deviceShowCamera"}),
            (std::vector<std::string>{"deviceStartVideoPreview(0,1,28,165,292,218)",
                                      "deviceShowCameraPropertyWindow(0,1)", "deviceStopVideoPreview()"}));
  // The choice is stored although camera 2 was never previewed.
  EXPECT_EQ(Stored().VideoDeviceId, 2);
  EXPECT_EQ(g_Options.VideoDeviceId, 2);
}

TEST_F(DialogTest, VideoSetupGoingBackToThePreviewedCameraPreviewsIt) {
  // A, B, A: the preview of A stops for B; going back before B's preview starts brings A.
  ASSERT_EQ(Run<CVideoSetupDialog>(IDD_VIDEO_SETUP,
                                   [](FakeWidgetSurface& w) {
                                     w.FireTimer(IDT_PREVIEW_START);
                                     w.Select(IDC_CMB_CAMERA, 1);
                                     // Camera 0 was the last one previewed, but its preview has
                                     // been stopped. The dialog must set the timer again rather
                                     // than take the camera as already showing.
                                     w.Select(IDC_CMB_CAMERA, 0);
                                     w.FireTimer(IDT_PREVIEW_START);
                                     w.Select(IDC_CMB_CAMERA, 0);  // the one previewed: nothing
                                     w.Select(IDC_CMB_CAMERA, 1);
                                     w.FireTimer(IDT_PREVIEW_START);
                                     w.Select(IDC_CMB_CAMERA, 0);
                                     // This only waits for the timer: the selection of 0 just
                                     // before has already stopped camera 1, so closing must not
                                     // add a second stop.
                                     w.Select(IDC_CMB_CAMERA, 1);  // A, B again: B after its timer
                                   }),
            kIdCancel);
  EXPECT_EQ(CallsOf(core, {"deviceStartVideoPreview", "deviceStopVideoPreview"}),
            (std::vector<std::string>{
                "deviceStartVideoPreview(0,0,28,165,292,218)", "deviceStopVideoPreview()",
                "deviceStartVideoPreview(0,0,28,165,292,218)", "deviceStopVideoPreview()",
                // The close box came before B's timer: nothing runs, nothing starts.
                "deviceStartVideoPreview(0,1,28,165,292,218)", "deviceStopVideoPreview()"}));
}

TEST_F(DialogTest, VideoSetupFinishOrCancelBeforeTheTimerStartsNothing) {
  for (int button : {IDOK, IDC_BTN_VIDEO_SETUP_CANCEL}) {
    core.calls.clear();
    FakeWidgetSurface* window = nullptr;
    Run<CVideoSetupDialog>(IDD_VIDEO_SETUP, [&](FakeWidgetSurface& w) {
      w.Click(button);
      // The address is kept, not a copy, because the late tick has to reach the very window the
      // dialog was using. This relies on the window still existing after Run returns.
      window = &w;
    });
    // A tick still queued in the window after the end reaches nothing.
    window->timers[IDT_PREVIEW_START] = 600;
    window->FireTimer(IDT_PREVIEW_START);
    EXPECT_TRUE(CallsOf(core, {"deviceStartVideoPreview", "deviceStopVideoPreview"}).empty()) << button;
  }
}

TEST_F(DialogTest, VideoSetupWithoutACameraKeepsTheStoredOneAndABusyCameraSaysSo) {
  // A count of -1 must be treated as no cameras: the list stays empty.
  core.cameraCount = -1;
  g_Options.VideoDeviceId = 1;
  ASSERT_EQ(Run<CVideoSetupDialog>(IDD_VIDEO_SETUP,
                                   [](FakeWidgetSurface& w) {
                                     EXPECT_EQ(w.ItemCount(IDC_CMB_CAMERA), 0);
                                     // Neither the timer nor the settings button may call the
                                     // device when no camera is selected.
                                     w.FireTimer(IDT_PREVIEW_START);
                                     w.Click(IDC_BTN_WEBCAM_SETTINGS);
                                     w.Click(IDOK);
                                   }),
            kIdOk);
  EXPECT_TRUE(CallsOf(core, {"deviceStartVideoPreview", "deviceShowCamera"}).empty());
  EXPECT_EQ(Stored().VideoDeviceId, 1);

  // Unlike the run with -1, this one gets as far as starting a preview, and previewResult makes
  // that start fail.
  core.cameraCount = 0;
  core.previewResult = false;
  Run<CVideoSetupDialog>(IDD_VIDEO_SETUP, [](FakeWidgetSurface& w) { w.FireTimer(IDT_PREVIEW_START); });
  ASSERT_EQ(surface.questions.size(), 1u);
  EXPECT_EQ(surface.questions[0].text, kPreviewFailedText);
  // The calls are not cleared between the two runs, so this holds for both of them.
  EXPECT_FALSE(core.Called("deviceStopVideoPreview()"));  // nothing ran to stop
}

TEST_F(DialogTest, SetupDialogsOpenFromTheMenuAndApplyNothingToTheCore) {
  FrameWithEngine([](FakeWidgetSurface& w) { w.Click(IDOK); });
  ChooseFromMainMenu(menu_ids::ID_MAIN_AUDIO_SETUP);
  ChooseFromMainMenu(menu_ids::ID_MAIN_VIDEO_SETUP);
  EXPECT_EQ(openedDialogs, (std::vector<int>{IDD_AUDIO_SETUP, IDD_VIDEO_SETUP}));
  // rfind gives 0 only when the name begins with "device". Any other call, such as the
  // enableCallForwarding that the options dialog causes after OK, would fail here.
  for (const std::string& call : core.calls) EXPECT_EQ(call.rfind("device", 0), 0u) << call;
}

}  // namespace
}  // namespace wrenfoil_test
