// The options and about dialogs: initialisation from the options, the OK round trip
// through the Options row (texts that would have broken the statement), what the close
// box and the keys leave alone, the checks on OK, a database that cannot be written, and
// the menu's way to a running core.

#include "dialog_fixture.h"

namespace wrenfoil_test {
namespace {

using namespace options_ids;

// The options set here are the starting state, the script then edits some of them, and the end
// compares g_Options with the row. Fields set here but left alone by the script, such as VAD, must
// come through the store unchanged.
TEST_F(DialogTest, OptionsShowTheOptionsAndOkStoresEveryFieldBound) {
  g_Options.ARPath = "/home/ann/Aufnahmen";
  g_Options.AEC = false;
  g_Options.VAD = true;
  g_Options.ReverseReceivedVideo = true;
  g_Options.VideoImageQualityLevel = 4;
  g_Options.DTMFMode = 1;
  g_Options.DTMFPayload = 110;
  g_Options.DTMFDuration = 240;
  g_Options.BusyForwardTo = "sip:busy@example.org";

  FakeWidgetSurface shown;
  const int result = Run<COptionsDlg>(IDD_OPTIONS, [&](FakeWidgetSurface& w) {
    // The copy is taken before any input, so the checks on shown see only what initialisation put
    // into the fields. The edits that follow go to w alone.
    shown = w;
    // Texts that once went into the statement as they stood: quotes, semicolons,
    // non-ASCII.
    w.folderAnswers = {"/home/ann/Récordings; it's \"here\""};
    // The single queued answer goes to this button. The next click finds none left, which counts
    // as a cancelled picker.
    w.Click(IDC_BTN_ARPATH);
    w.Click(IDC_BTN_VRPATH);  // cancelled: the field keeps its text
    w.SetCheck(IDC_CHK_AEC, true);
    w.SetCheck(IDC_CHK_CNG, true);
    w.Slide(IDC_SLD_VIDEO_QUALITY, 5);
    // DTMFMode 1 came up as the INFO button; this choice has to turn it into 0.
    w.Click(IDC_RAD_DTMF_RFC2833);
    w.SetText(IDC_EDT_DTMF_PAYLOAD, "96");
    // The blanks must be dropped before the number is checked: " 10922 " is stored as 10922, the
    // highest duration OK accepts.
    w.SetText(IDC_EDT_DTMF_DURATION, " 10922 ");
    w.SetCheck(IDC_CHK_FORWARD, true);
    // The apostrophe, semicolons and dashes have to come back from the row character for
    // character, which works only if the text travels as a value and not as part of the statement.
    w.SetText(IDC_EDT_FORWARD, "sip:o'hara@example.org'; drop table Options; --");
    w.Click(IDOK);
  });
  ASSERT_EQ(result, kIdOk);

  EXPECT_EQ(shown.GetText(IDC_EDT_ARPATH), "/home/ann/Aufnahmen");
  EXPECT_FALSE(shown.GetCheck(IDC_CHK_AEC));
  EXPECT_TRUE(shown.GetCheck(IDC_CHK_AGC));
  EXPECT_TRUE(shown.GetCheck(IDC_CHK_VAD));
  EXPECT_TRUE(shown.GetCheck(IDC_CHK_REVERSE_RECEIVED));
  EXPECT_FALSE(shown.GetCheck(IDC_CHK_REVERSE_LOCAL));
  EXPECT_EQ(shown.control(IDC_SLD_VIDEO_QUALITY).minimum, 1);
  EXPECT_EQ(shown.control(IDC_SLD_VIDEO_QUALITY).maximum, 5);
  EXPECT_EQ(shown.Value(IDC_SLD_VIDEO_QUALITY), 4);
  EXPECT_TRUE(shown.GetCheck(IDC_RAD_DTMF_INFO));
  EXPECT_FALSE(shown.GetCheck(IDC_RAD_DTMF_RFC2833));
  EXPECT_EQ(shown.GetText(IDC_EDT_DTMF_PAYLOAD), "110");
  EXPECT_EQ(shown.GetText(IDC_EDT_DTMF_DURATION), "240");
  // Only a busy target was set above, and only its box is checked. The boxes have no option of
  // their own: they show whether there is a target.
  EXPECT_FALSE(shown.GetCheck(IDC_CHK_FORWARD));
  EXPECT_TRUE(shown.GetCheck(IDC_CHK_BUSY_FORWARD));
  EXPECT_EQ(shown.GetText(IDC_EDT_BUSY_FORWARD), "sip:busy@example.org");
  // Both buttons asked for a folder, the cancelled one too, and with the same title.
  EXPECT_EQ(surface.folderTitles, (std::vector<std::string>{kFolderPickerTitle, kFolderPickerTitle}));

  // The options and the row a new start reads agree.
  for (const OptionsInfo& o : {g_Options, Stored()}) {
    EXPECT_EQ(o.ARPath, "/home/ann/Récordings; it's \"here\"");
    // On the pass over g_Options this shows that memory and row still agree on the cancelled path,
    // whatever it is. On the pass over the row it compares the row with itself.
    EXPECT_EQ(o.VRPath, Stored().VRPath);
    EXPECT_TRUE(o.AEC);
    EXPECT_TRUE(o.CNG);
    EXPECT_TRUE(o.VAD);
    EXPECT_TRUE(o.ReverseReceivedVideo);
    EXPECT_EQ(o.VideoImageQualityLevel, 5);
    EXPECT_EQ(o.DTMFMode, 0);
    EXPECT_EQ(o.DTMFPayload, 96);
    EXPECT_EQ(o.DTMFDuration, 10922);
    EXPECT_EQ(o.ForwardTo, "sip:o'hara@example.org'; drop table Options; --");
    EXPECT_EQ(o.BusyForwardTo, "sip:busy@example.org");
  }
  // 96 and 10922 both lie on the edge of their ranges, so OK had nothing to complain about.
  EXPECT_TRUE(surface.questions.empty());
}

// A target counts only while its box is checked. An unchecked box with text and a checked box
// without text therefore both end as an empty string.
TEST_F(DialogTest, OptionsUncheckedForwardingStoresAnEmptyTarget) {
  g_Options.ForwardTo = "sip:always@example.org";
  g_Options.BusyForwardTo = "sip:busy@example.org";
  ASSERT_EQ(Run<COptionsDlg>(IDD_OPTIONS,
                             [](FakeWidgetSurface& w) {
                               w.SetCheck(IDC_CHK_FORWARD, false);  // its text stays in the field
                               w.SetCheck(IDC_CHK_BUSY_FORWARD, true);
                               w.SetText(IDC_EDT_BUSY_FORWARD, "");
                               w.Click(IDOK);
                             }),
            kIdOk);
  EXPECT_EQ(Stored().ForwardTo, "");
  EXPECT_EQ(Stored().BusyForwardTo, "");  // checked with an empty target
  EXPECT_EQ(g_Options.ForwardTo, "");
}

// The payload typed here is valid (120 lies within 96 to 127), so OK would have stored it.
// Unchanged values thus mean that nothing was applied, not that a check refused them.
TEST_F(DialogTest, OptionsCloseBoxEnterAndEscapeChangeNothing) {
  const OptionsInfo before = Stored();
  // Memory starts equal to the row, so both can be compared with the same copy afterwards.
  g_Options = before;
  bool enterTaken = false, escapeTaken = false;
  const int result = Run<COptionsDlg>(IDD_OPTIONS, [&](FakeWidgetSurface& w) {
    w.SetCheck(IDC_CHK_VAD, true);
    w.SetText(IDC_EDT_DTMF_PAYLOAD, "120");
    w.folderAnswers = {"/elsewhere"};
    w.Click(IDC_BTN_ARPATH);
    w.focused = IDC_EDT_DTMF_PAYLOAD;
    // The dialog reports the key as taken but does not act on it. Had Enter worked as OK, the
    // result would be kIdOk and the payload 120.
    enterTaken = w.Key({KeyEvent::kEnter});
    escapeTaken = w.Key({KeyEvent::kEscape});
    // The script ends without OK: the close box.
  });
  EXPECT_EQ(result, kIdCancel);
  EXPECT_TRUE(enterTaken);
  EXPECT_TRUE(escapeTaken);
  EXPECT_EQ(g_Options.ARPath, before.ARPath);
  EXPECT_EQ(g_Options.VAD, before.VAD);
  EXPECT_EQ(g_Options.DTMFPayload, before.DTMFPayload);
  EXPECT_EQ(Stored().ARPath, before.ARPath);
  EXPECT_EQ(Stored().DTMFPayload, before.DTMFPayload);
}

TEST_F(DialogTest, OptionsOkRefusesNumbersOutOfRangeAndTargetsWithLineBreaks) {
  // The accepted rows come first and really store: after the second one the row holds payload 127
  // and target sip:a@b, and the refused rows that follow must leave exactly that in place.
  struct Case {
    const char* name;
    const char* payload;
    const char* duration;
    const char* forwardTo;
    const char* busyForwardTo;
    const char* message;  // null: accepted
  } cases[] = {
      {"lowest values", "96", "1", "", "", nullptr},
      {"highest values", "127", "10922", "sip:a@b", "sip:c@d", nullptr},
      {"payload below the dynamic range", "95", "160", "", "", kPayloadRangeText},
      {"payload above it", "128", "160", "", "", kPayloadRangeText},
      {"payload not a number", "1o1", "160", "", "", kPayloadRangeText},
      {"payload empty", "", "160", "", "", kPayloadRangeText},
      {"duration zero", "101", "0", "", "", kDurationRangeText},
      {"duration too long", "101", "10923", "", "", kDurationRangeText},
      {"duration negative", "101", "-5", "", "", kDurationRangeText},
      {"duration past int", "101", "99999999999", "", "", kDurationRangeText},
      {"target with a line feed", "101", "160", "sip:a@b\nX-Evil: 1", "", kForwardTargetText},
      {"busy target with a carriage return", "101", "160", "", "sip:a@b\r", kForwardTargetText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OptionsInfo before = Stored();
    g_Options = before;
    const int result = Run<COptionsDlg>(IDD_OPTIONS, [&](FakeWidgetSurface& w) {
      w.SetText(IDC_EDT_DTMF_PAYLOAD, c.payload);
      w.SetText(IDC_EDT_DTMF_DURATION, c.duration);
      // The box is checked only when the row has a text, so an empty string means no forwarding.
      w.SetCheck(IDC_CHK_FORWARD, *c.forwardTo != '\0');
      w.SetText(IDC_EDT_FORWARD, c.forwardTo);
      w.SetCheck(IDC_CHK_BUSY_FORWARD, *c.busyForwardTo != '\0');
      w.SetText(IDC_EDT_BUSY_FORWARD, c.busyForwardTo);
      w.Click(IDOK);
    });
    if (!c.message) {
      EXPECT_EQ(result, kIdOk);
      EXPECT_TRUE(surface.questions.empty());
      // Only accepted rows get here, so stoi sees "96" or "127". The empty payload of a refused
      // row would make it throw.
      EXPECT_EQ(Stored().DTMFPayload, std::stoi(c.payload));
      continue;
    }
    // The dialog stays open after the message: the run ends only at the close box.
    EXPECT_EQ(result, kIdCancel);
    // Exactly one message in each refused row also shows that the list of questions starts afresh
    // with each run.
    ASSERT_EQ(surface.questions.size(), 1u);
    EXPECT_EQ(surface.questions[0].text, c.message);
    // OK checks all fields before it stores any. In "duration zero" the payload 101 is valid, yet
    // the row keeps 127.
    EXPECT_EQ(Stored().DTMFPayload, before.DTMFPayload);
    EXPECT_EQ(Stored().ForwardTo, before.ForwardTo);
    EXPECT_EQ(g_Options.DTMFDuration, before.DTMFDuration);
  }
}

TEST_F(DialogTest, OptionsThatCannotBeStoredSaySoAndStillApply) {
  // With query_only SQLite refuses writes on this connection but still answers reads, so only the
  // store on OK fails.
  ASSERT_TRUE(g_DataDB.Exec("pragma query_only = 1"));
  ASSERT_EQ(Run<COptionsDlg>(IDD_OPTIONS,
                             [](FakeWidgetSurface& w) {
                               w.SetCheck(IDC_CHK_VAD, true);
                               w.Click(IDOK);
                             }),
            kIdOk);
  ASSERT_EQ(surface.questions.size(), 1u);
  EXPECT_EQ(surface.questions[0].text, kSaveFailedText);
  EXPECT_TRUE(g_Options.VAD);
  ASSERT_TRUE(g_DataDB.Exec("pragma query_only = 0"));
  // The choice now holds in memory only, and the row still has the old value.
  EXPECT_FALSE(Stored().VAD);
}

TEST_F(DialogTest, OptionsFromTheMenuReachARunningCoreOnlyAfterOk) {
  // The script runs when the menu opens the dialog, so it has to be in place before the menu
  // choice.
  FrameWithEngine([](FakeWidgetSurface& w) {
    w.SetCheck(IDC_CHK_FORWARD, true);
    w.SetText(IDC_EDT_FORWARD, "sip:desk@example.org");
    w.Click(IDOK);
  });
  ChooseFromMainMenu(menu_ids::ID_MAIN_OPTIONS);
  EXPECT_EQ(openedDialogs, std::vector<int>{IDD_OPTIONS});
  EXPECT_TRUE(core.Called("enableCallForwarding(0,\"sip:desk@example.org\")"));
  EXPECT_EQ(core.foreignHandleCalls, 0);

  // Without this the call from the first round would still be listed, and the empty list expected
  // below could not show that the second round made none.
  core.calls.clear();
  host.makeDialog = [](int skinId) {
    auto window = std::make_unique<FakeWidgetSurface>(IdsOf(skinId));
    // The script clears the box but never clicks OK, so the dialog ends through the close box and
    // the target from the first round must survive.
    window->modalScript = [](FakeWidgetSurface& w) { w.SetCheck(IDC_CHK_FORWARD, false); };
    return std::unique_ptr<WidgetSurface>(std::move(window));
  };
  ChooseFromMainMenu(menu_ids::ID_MAIN_OPTIONS);
  EXPECT_TRUE(core.calls.empty());
  EXPECT_EQ(g_Options.ForwardTo, "sip:desk@example.org");
}

TEST_F(DialogTest, AboutOpensFromTheMenuAndClosesWithOk) {
  FrameWithEngine([](FakeWidgetSurface& w) { w.Click(IDOK); });
  ChooseFromMainMenu(menu_ids::ID_MAIN_ABOUT);
  EXPECT_EQ(openedDialogs, std::vector<int>{about_ids::IDD_ABOUT});
  EXPECT_TRUE(core.calls.empty());
  EXPECT_TRUE(mainSurface.questions.empty());
}

}  // namespace
}  // namespace wrenfoil_test
