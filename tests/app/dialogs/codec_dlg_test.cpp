// The audio and video codec dialogs as one suite over their two tables: initialisation
// and defaults, moves and order, unknown names, full lists, Ok through the Options row to
// the core, and the close box.

#include <span>

#include "dialog_fixture.h"

namespace wrenfoil_test {
namespace {

using namespace codec_ids;

// What the typed tests need to know about the audio dialog. VideoCodecs offers the same static
// names, and a test reaches them through TypeParam, so a name added here for a test is needed
// there too.
struct AudioCodecs {
  using Dialog = CAudioCodecDlg;
  static constexpr int kSkinId = IDD_AUDIO_CODECS;
  static constexpr int kMenu = menu_ids::ID_MAIN_AUDIO_CODECS;
  // A view of the columns inside o, not a copy: writing through it changes o, and it must not
  // outlive o.
  static std::span<std::string> Enabled(OptionsInfo& o) { return o.EnableAudioCodec; }
  static std::span<std::string> Disabled(OptionsInfo& o) { return o.DisableAudioCodec; }
  static std::vector<std::string> DefaultCodecs() { return {"GSM", "G723.1", "iLBC"}; }
  static std::vector<std::string> DefaultSelected() { return {"G711 uLaw", "G711 aLaw", "G729"}; }
  // A known name, what it shows (description, bit range, fidelity, CPU, quality).
  static constexpr const char* kKnown = "g711 ALAW";  // names compare ignoring case
  static constexpr const char* kDescription = "G711 aLaw";
  static constexpr const char* kBitRange = "64000 - 64000";
  static constexpr int kCpu = 2, kQuality = 95;
  // Names in the order Ok gives them, and what the core then gets.
  static std::vector<std::string> Names() { return {"iLBC", "G711 uLaw", "Speex"}; }
  // Compared whole and in order: the core's list is cleared before the first codec is added, and
  // the codecs follow in the order of the selected list.
  static std::vector<std::string> CoreCalls() {
    return {"clearAudioCodec()", "addAudioCodec(98)", "addAudioCodec(0)", "addAudioCodec(101)"};
  }
};

struct VideoCodecs {
  using Dialog = CVideoCodecDlg;
  static constexpr int kSkinId = IDD_VIDEO_CODECS;
  static constexpr int kMenu = menu_ids::ID_MAIN_VIDEO_CODECS;
  static std::span<std::string> Enabled(OptionsInfo& o) { return o.EnableVideoCodec; }
  static std::span<std::string> Disabled(OptionsInfo& o) { return o.DisableVideoCodec; }
  static std::vector<std::string> DefaultCodecs() { return {"H.263+(1998)"}; }
  static std::vector<std::string> DefaultSelected() { return {"H.263", "H.264"}; }
  static constexpr const char* kKnown = "h.264";
  static constexpr const char* kDescription = "H.264";
  // Null means that the dialog shows no bit range for this codec; the test then expects an empty
  // field and leaves the fidelity unchecked.
  static constexpr const char* kBitRange = nullptr;
  static constexpr int kCpu = 65, kQuality = 100;
  static std::vector<std::string> Names() { return {"H.264", "VP8", "H.263"}; }
  // Three names but two add calls: a name the dialog does not know is stored with the options, yet
  // gives the core nothing to add.
  static std::vector<std::string> CoreCalls() {
    return {"clearVideoCodec()", "addVideoCodec(125)", "addVideoCodec(34)",
            "setVideoImagePos(0,16,31,352,288,0,16,31,352,288)"};
  }
};

// Tests fill g_Options with SetLists, let a script play the user in the dialog, and compare the
// lists on the surface or the columns in the options. The members are called through this->
// because the base class depends on the template parameter.
template <typename Kind>
class CodecDialogTest : public DialogTest {
 public:
  void SetLists(const std::vector<std::string>& codecs, const std::vector<std::string>& selected) {
    // Writes every column, blank ones after the last name, so nothing of an earlier case remains:
    // X and Y give "X", "Y", "" and so on. Names beyond the last column are dropped.
    auto set = [](std::span<std::string> columns, const std::vector<std::string>& names) {
      for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = i < names.size() ? names[i] : "";
    };
    set(Kind::Disabled(g_Options), codecs);
    set(Kind::Enabled(g_Options), selected);
  }
  static std::vector<std::string> Items(const FakeWidgetSurface& w, int id) {
    std::vector<std::string> items;
    for (int i = 0; i < w.ItemCount(id); ++i) items.push_back(w.ItemText(id, i));
    return items;
  }
  // Leaves out blank columns but keeps the order, so results compare with a plain list of names
  // whatever the number of columns.
  static std::vector<std::string> NonEmpty(std::span<std::string> columns) {
    std::vector<std::string> names;
    for (const auto& name : columns)
      if (!name.empty()) names.push_back(name);
    return names;
  }
  int RunCodecs(std::function<void(FakeWidgetSurface&)> script) {
    return Run<typename Kind::Dialog>(Kind::kSkinId, std::move(script));
  }
  // Taken from the options' own columns, so the full-list test follows a change of their number.
  static constexpr std::size_t Capacity() {
    OptionsInfo o;
    return Kind::Enabled(o).size();
  }
};

using Kinds = ::testing::Types<AudioCodecs, VideoCodecs>;
TYPED_TEST_SUITE(CodecDialogTest, Kinds);

TYPED_TEST(CodecDialogTest, ListsComeFromTheOptionsAndDefaultsOnlyWhenBothAreEmpty) {
  // The last two cases have one empty list each, which must stay empty: defaults for a single list
  // would bring back codecs the user had moved out.
  struct Case {
    const char* name;
    std::vector<std::string> codecs, selected;
    std::vector<std::string> shownCodecs, shownSelected;
  } cases[] = {
      {"both empty", {}, {}, TypeParam::DefaultCodecs(), TypeParam::DefaultSelected()},
      {"nothing selected", {"X", "Y"}, {}, {"X", "Y"}, {}},
      {"nothing available", {}, {"Y"}, {}, {"Y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->SetLists(c.codecs, c.selected);
    // A gap in the columns is skipped, not shown as an empty row: X, "", Y.
    if (c.codecs.size() == 2) std::swap(TypeParam::Disabled(g_Options)[1], TypeParam::Disabled(g_Options)[2]);
    FakeWidgetSurface shown;
    // The surface is copied inside the script, while the dialog is still open, so the checks see
    // what the user would see.
    this->RunCodecs([&](FakeWidgetSurface& w) { shown = w; });
    EXPECT_EQ(this->Items(shown, IDC_LST_CODECS), c.shownCodecs);
    EXPECT_EQ(this->Items(shown, IDC_LST_SELECTED_CODECS), c.shownSelected);
    EXPECT_EQ(shown.control(IDC_BTN_CODEC_UP).bitmap, "ArrowUp.bmp");
    EXPECT_EQ(shown.control(IDC_BTN_CODEC_DOWN).bitmap, "ArrowDown.bmp");
    EXPECT_EQ(shown.control(IDC_BTN_CODEC_UP).transparentRgb, 0xFF00FFu);
    EXPECT_FALSE(shown.control(IDC_EDT_CODEC_DESCRIPTION).enabled);
  }
}

TYPED_TEST(CodecDialogTest, MovesAppendAndReorderingKeepsTheSelection) {
  this->SetLists({"A", "B"}, {"C", "D"});
  FakeWidgetSurface after;
  this->RunCodecs([&](FakeWidgetSurface& w) {
    w.Click(IDC_BTN_CODEC_IN);  // no selection: nothing
    EXPECT_EQ(this->Items(w, IDC_LST_SELECTED_CODECS), (std::vector<std::string>{"C", "D"}));
    // A moves from the first list to the end of the second, and both lists lose their selection,
    // so a second click on the button would move nothing.
    w.Select(IDC_LST_CODECS, 0);
    w.Click(IDC_BTN_CODEC_IN);
    EXPECT_EQ(this->Items(w, IDC_LST_CODECS), (std::vector<std::string>{"B"}));
    EXPECT_EQ(this->Items(w, IDC_LST_SELECTED_CODECS), (std::vector<std::string>{"C", "D", "A"}));
    EXPECT_EQ(w.CurrentIndex(IDC_LST_CODECS), -1);
    EXPECT_EQ(w.CurrentIndex(IDC_LST_SELECTED_CODECS), -1);

    // C starts at row 0. The first Down gives D, C, A with row 1 selected, the second D, A, C with
    // row 2. The selection follows the codec, which is why Down can be repeated without selecting
    // again.
    w.Select(IDC_LST_SELECTED_CODECS, 0);
    w.Click(IDC_BTN_CODEC_UP);  // first: nothing
    w.Click(IDC_BTN_CODEC_DOWN);
    EXPECT_EQ(this->Items(w, IDC_LST_SELECTED_CODECS), (std::vector<std::string>{"D", "C", "A"}));
    EXPECT_EQ(w.CurrentIndex(IDC_LST_SELECTED_CODECS), 1);
    w.Click(IDC_BTN_CODEC_DOWN);
    w.Click(IDC_BTN_CODEC_DOWN);  // last: nothing
    EXPECT_EQ(this->Items(w, IDC_LST_SELECTED_CODECS), (std::vector<std::string>{"D", "A", "C"}));
    EXPECT_EQ(w.CurrentIndex(IDC_LST_SELECTED_CODECS), 2);
    // Gives D, C, A again, so the removal below takes D from row 0 and leaves C, A.
    w.Click(IDC_BTN_CODEC_UP);
    EXPECT_EQ(w.CurrentIndex(IDC_LST_SELECTED_CODECS), 1);

    w.Select(IDC_LST_SELECTED_CODECS, 0);
    w.Click(IDC_BTN_CODEC_OUT);
    after = w;
  });
  EXPECT_EQ(this->Items(after, IDC_LST_CODECS), (std::vector<std::string>{"B", "D"}));
  EXPECT_EQ(this->Items(after, IDC_LST_SELECTED_CODECS), (std::vector<std::string>{"C", "A"}));
}

TYPED_TEST(CodecDialogTest, SelectingAKnownCodecShowsItsPropertiesAndAnUnknownOneNothing) {
  // The known name is spelled in another case than the description expected below, so the text
  // must come from the dialog's codec data and not from the list row.
  this->SetLists({"Mystery"}, {TypeParam::kKnown});
  FakeWidgetSurface shown;
  this->RunCodecs([&](FakeWidgetSurface& w) {
    // The known codec is selected first: the other way round, the fields would still be empty when
    // the unknown one is chosen, and nothing would show that they keep their contents.
    w.Select(IDC_LST_SELECTED_CODECS, 0);
    w.Select(IDC_LST_CODECS, 0);  // unknown: the fields stay
    shown = w;
  });
  EXPECT_EQ(shown.GetText(IDC_EDT_CODEC_DESCRIPTION), TypeParam::kDescription);
  EXPECT_EQ(shown.GetText(IDC_EDT_CODEC_BITRANGE), TypeParam::kBitRange ? TypeParam::kBitRange : "");
  if (TypeParam::kBitRange) EXPECT_EQ(shown.GetText(IDC_EDT_CODEC_FIDELITY), "Narrowband (8000)");
  EXPECT_EQ(shown.Value(IDC_PRG_CODEC_CPU), TypeParam::kCpu);
  EXPECT_EQ(shown.Value(IDC_PRG_CODEC_QUALITY), TypeParam::kQuality);
  EXPECT_EQ(shown.control(IDC_PRG_CODEC_QUALITY).maximum, 100);
}

TYPED_TEST(CodecDialogTest, AMoveIntoAFullListIsRefusedAndNothingIsLost) {
  std::vector<std::string> full;
  // Distinct names S0, S1 and so on, one for each column, so a lost, replaced or moved entry shows
  // in the comparison.
  for (std::size_t i = 0; i < this->Capacity(); ++i) full.push_back("S" + std::to_string(i));
  this->SetLists({"A"}, full);
  this->RunCodecs([&](FakeWidgetSurface& w) {
    w.Select(IDC_LST_CODECS, 0);
    w.Click(IDC_BTN_CODEC_IN);
    EXPECT_EQ(this->Items(w, IDC_LST_CODECS), std::vector<std::string>{"A"});
    EXPECT_EQ(this->Items(w, IDC_LST_SELECTED_CODECS), full);
    w.Click(IDC_BTN_CODEC_OK);
  });
  // One message in all: the refused move gives it, and Ok adds none.
  ASSERT_EQ(this->surface.questions.size(), 1u);
  EXPECT_EQ(this->surface.questions[0].text, kCodecListFullText);
  // Read back from the database by a separate reader, so this checks what Ok wrote and not what is
  // still in memory.
  OptionsInfo stored = this->Stored();
  EXPECT_EQ(this->NonEmpty(TypeParam::Enabled(stored)), full);
  EXPECT_EQ(this->NonEmpty(TypeParam::Disabled(stored)), std::vector<std::string>{"A"});
}

TYPED_TEST(CodecDialogTest, OkGivesTheSameOrderToTheRowAndTheCoreAndEmptyListsStayEmpty) {
  const std::vector<std::string> names = TypeParam::Names();
  // With the second list empty and the first one filled, the dialog shows no defaults and the
  // moves below start from exactly these names.
  this->SetLists(names, {});
  this->FrameWithEngine([&](FakeWidgetSurface& w) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Row 0 each time: a move takes the row out, so the next name becomes the first. As moves
      // append, the selected list ends in the order of names.
      w.Select(IDC_LST_CODECS, 0);
      w.Click(IDC_BTN_CODEC_IN);
    }
    w.Click(IDC_BTN_CODEC_OK);
  });
  this->ChooseFromMainMenu(TypeParam::kMenu);
  OptionsInfo stored = this->Stored();
  EXPECT_EQ(this->NonEmpty(TypeParam::Enabled(stored)), names);  // the unknown name kept
  EXPECT_TRUE(this->NonEmpty(TypeParam::Disabled(stored)).empty());
  EXPECT_EQ(this->NonEmpty(TypeParam::Enabled(g_Options)), names);
  // FrameWithEngine cleared the calls after the engine started, so these come from the dialog's Ok
  // alone.
  EXPECT_EQ(this->core.calls, TypeParam::CoreCalls());

  // Everything moved out: the next opening shows it all under "Codecs", no defaults.
  this->core.calls.clear();
  FakeWidgetSurface reopened;
  // Only the window factory is replaced, so the frame and its engine go on running; a second
  // FrameWithEngine would start the engine again.
  this->host.makeDialog = [&](int skinId) {
    auto window = std::make_unique<FakeWidgetSurface>(DialogTest::IdsOf(skinId));
    window->modalScript = [&](FakeWidgetSurface& w) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        w.Select(IDC_LST_SELECTED_CODECS, 0);
        w.Click(IDC_BTN_CODEC_OUT);
      }
      w.Click(IDC_BTN_CODEC_OK);
    };
    return std::unique_ptr<WidgetSurface>(std::move(window));
  };
  this->ChooseFromMainMenu(TypeParam::kMenu);
  stored = this->Stored();
  EXPECT_TRUE(this->NonEmpty(TypeParam::Enabled(stored)).empty());
  EXPECT_EQ(this->NonEmpty(TypeParam::Disabled(stored)), names);
  // Opened directly on g_Options, which the Ok above left with an empty selected list and a filled
  // first one.
  this->RunCodecs([&](FakeWidgetSurface& w) { reopened = w; });
  EXPECT_EQ(this->Items(reopened, IDC_LST_CODECS), names);
  EXPECT_TRUE(this->Items(reopened, IDC_LST_SELECTED_CODECS).empty());
}

TYPED_TEST(CodecDialogTest, TheCloseBoxStoresAndAppliesNothing) {
  this->SetLists({"A"}, {"B"});
  this->FrameWithEngine([](FakeWidgetSurface& w) {
    w.Select(IDC_LST_CODECS, 0);
    w.Click(IDC_BTN_CODEC_IN);
    EXPECT_TRUE(w.Key({KeyEvent::kEnter}));  // swallowed: it neither stores nor closes
    // The script ends without Ok: the close box.
  });
  // SetLists changes g_Options but not the database, so the stored row is compared with itself
  // from before the dialog and not with A and B.
  OptionsInfo storedBefore = this->Stored();
  this->ChooseFromMainMenu(TypeParam::kMenu);
  OptionsInfo stored = this->Stored();
  EXPECT_EQ(this->NonEmpty(TypeParam::Enabled(stored)), this->NonEmpty(TypeParam::Enabled(storedBefore)));
  // The script moved A into the selected list, yet the options still have it in the other: moves
  // stay in the dialog's lists until Ok.
  EXPECT_EQ(this->NonEmpty(TypeParam::Enabled(g_Options)), std::vector<std::string>{"B"});
  EXPECT_EQ(this->NonEmpty(TypeParam::Disabled(g_Options)), std::vector<std::string>{"A"});
  EXPECT_TRUE(this->core.calls.empty());
}

}  // namespace
}  // namespace wrenfoil_test
