// The real tree surface, offscreen: items, label edits ended by keys, and drops that only
// this tree's own drags may make.
#include "platform/gui/skin_tree_view.h"

#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Keeps what the tree reports, in order, for a test to compare. The accept flag is the answer
// given when a label edit ends: false makes the tree throw the typed text away. A cancelled edit
// is recorded too, with no text.
struct Recorder : TreeListener {
  std::vector<std::pair<TreeItem, std::optional<std::string>>> edits;
  std::vector<std::pair<TreeItem, std::string>> drops;
  bool accept = true;
  bool OnEndLabelEdit(TreeItem item, const std::optional<std::string>& text) override {
    edits.emplace_back(item, text);
    return accept;
  }
  void OnDrop(TreeItem target, const std::string& text) override { drops.emplace_back(target, text); }
};

// The drop handler itself: Qt hands a drop only to the target of a drag in progress.
struct OpenTreeView : SkinTreeView {
  using SkinTreeView::dropEvent;
};

class SkinTreeViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "skin_tree_view_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  // The listener is set before the first insert. Flag true puts an item ahead of its siblings, so
  // the group ends up holding top, then first. The group is expanded so that its children have
  // rectangles for Drop to aim at.
  SkinTreeViewTest() {
    view.resize(300, 400);
    view.SetListener(&recorder);
    view.show();
    group = view.InsertItem(0, "Friends", false);
    first = view.InsertItem(group, "", false);
    top = view.InsertItem(group, "", true);
    view.Expand(group, true);
  }
  // Members go in reverse order, recorder before view, so the view must let go of the listener
  // here or it would keep a pointer to a dead object while it is torn down.
  ~SkinTreeViewTest() override { view.SetListener(nullptr); }
  void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  QLineEdit* Editor() { return view.findChild<QLineEdit*>(); }
  // Takes over data and deletes it, since a QDropEvent does not own its mime data. The handle in
  // an item's user role picks the item and the drop lands at its centre; when none matches, as
  // with handle 0, the point stays at 150,390, near the bottom of the 300 by 400 view and below
  // the items.
  void Drop(QMimeData* data, TreeItem onto) {
    QPoint at(150, 390);
    for (int i = 0; i < view.topLevelItemCount(); ++i) {
      QTreeWidgetItem* g = view.topLevelItem(i);
      for (int j = 0; j < g->childCount(); ++j)
        if (g->child(j)->data(0, Qt::UserRole).toULongLong() == onto) at = view.visualItemRect(g->child(j)).center();
      if (g->data(0, Qt::UserRole).toULongLong() == onto) at = view.visualItemRect(g).center();
    }
    QDropEvent event(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    view.dropEvent(&event);
    delete data;
    Settle();
  }

  static inline QApplication* app_ = nullptr;
  OpenTreeView view;
  Recorder recorder;
  TreeItem group = 0, first = 0, top = 0;
};

TEST_F(SkinTreeViewTest, ItemsKeepTheirOrderAndHandlesAreNeverReused) {
  EXPECT_EQ(view.Children(group), (std::vector<TreeItem>{top, first}));
  EXPECT_EQ(view.Parent(first), group);
  view.SetItemRows(first, 2);
  // Child 1 is first, as top sits at index 0; two rows make it 64 pixels high.
  EXPECT_EQ(view.visualItemRect(view.topLevelItem(0)->child(1)).height(), 64);
  view.DeleteItem(group);
  EXPECT_FALSE(view.Exists(first));
  EXPECT_TRUE(view.Children(0).empty());
  const TreeItem again = view.InsertItem(0, "Work", false);
  // Had a freed handle been given out again, a listener still holding the old one could reach a
  // new item.
  EXPECT_GT(again, top);
  EXPECT_EQ(view.InsertItem(first, "x", false), 0u);
}

TEST_F(SkinTreeViewTest, LabelEditsReportTheNewTextOrTheCancel) {
  struct Case {
    const char* typed;
    Qt::Key end;
    bool accept;
    std::optional<std::string> reported;
    const char* text;
  } cases[] = {
      {"Work", Qt::Key_Return, true, "Work", "Work"},
      {"Home", Qt::Key_Return, false, "Home", "Work"},
      {"Pub", Qt::Key_Escape, true, std::nullopt, "Work"},
  };
  // The rows share one item and build on each other: Work is accepted, Home is reported but
  // refused, and Pub is cancelled, so the label stays Work through the last two.
  for (const Case& c : cases) {
    recorder.edits.clear();
    recorder.accept = c.accept;
    view.EditLabel(group);
    Settle();
    QLineEdit* editor = Editor();
    ASSERT_TRUE(editor) << c.typed;
    editor->selectAll();
    QTest::keyClicks(editor, c.typed);
    QTest::keyClick(editor, c.end);
    Settle();
    ASSERT_EQ(recorder.edits.size(), 1u) << c.typed;
    EXPECT_EQ(recorder.edits[0].first, group);
    EXPECT_EQ(recorder.edits[0].second, c.reported) << c.typed;
    EXPECT_EQ(view.ItemText(group), c.text) << c.typed;
  }
}

TEST_F(SkinTreeViewTest, OnlyThisTreesOwnDragsDrop) {
  SkinTreeView other;
  auto foreign = [](const QByteArray& bytes) {
    auto* data = new QMimeData();
    data->setData(SkinTreeView::kDragFormat, bytes);
    return data;
  };
  auto text = [] {
    auto* data = new QMimeData();
    data->setText("sip:ann@h");
    return data;
  };
  // Data from another tree of the same class, or bytes under the same format name, must not pass,
  // so the format alone does not make a drop valid.
  Drop(other.MakeDragData("sip:ann@h"), group);
  Drop(foreign("sip:ann@h"), group);
  Drop(text(), group);
  EXPECT_TRUE(recorder.drops.empty());
  EXPECT_EQ(view.Children(group).size(), 2u);

  Drop(view.MakeDragData("sip:ann@h"), group);
  Drop(view.MakeDragData("sip:bob@h"), first);
  Drop(view.MakeDragData("sip:cy@h"), 0);
  ASSERT_EQ(recorder.drops.size(), 3u);
  EXPECT_EQ(recorder.drops[0], std::make_pair(group, std::string("sip:ann@h")));
  EXPECT_EQ(recorder.drops[1], std::make_pair(first, std::string("sip:bob@h")));
  EXPECT_EQ(recorder.drops[2], std::make_pair(TreeItem{0}, std::string("sip:cy@h")));
  EXPECT_EQ(view.Children(group).size(), 2u);  // the view itself moves nothing
}

}  // namespace
