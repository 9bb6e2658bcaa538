#pragma once
// A tree surface without widgets, for testing the contacts logic: items in memory, the
// user's clicks, keys, label edits and drags acted out by the test.
//
// Thread: the test's thread only.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/tree_surface.h"

class FakeTreeSurface : public TreeSurface {
 public:
  struct Item {
    TreeItem parent = 0;
    std::vector<TreeItem> children;
    std::string text;
    TreeItemLook look;
    int rows = 1;
    bool expanded = false;
  };

  // Acting as the user.
  void Click(TreeItem item);
  void DoubleClick(TreeItem item);
  // Selects what lies under the pointer (0: nothing), then asks for the menu.
  void RightClick(TreeItem hit);
  bool Key(const KeyEvent& key) { return listener_ && listener_->OnKey(key); }
  // Ends the label edit in progress (text nothing: cancelled); true when accepted.
  bool EndEdit(const std::optional<std::string>& text);
  // A drag of this tree from one item onto another (0: empty space); false when the item
  // does not drag.
  bool Drag(TreeItem from, TreeItem onto);

  // What happened.
  TreeItem editing = 0;  // the item whose label is being edited
  int editStarts = 0;
  int focusCount = 0;
  int baseRowHeightPx = 0;
  std::string groupIcon, groupOpenIcon;
  const Item& item(TreeItem id) const { return items_.at(id); }
  std::size_t size() const { return items_.size(); }
  // The first item (depth first) whose text or look name is text; 0 when none.
  TreeItem Find(const std::string& text) const;

  // TreeSurface
  void SetListener(TreeListener* listener) override { listener_ = listener; }
  TreeItem InsertItem(TreeItem parent, const std::string& text, bool first) override;
  void DeleteItem(TreeItem item) override;
  bool Exists(TreeItem item) const override { return items_.count(item) != 0; }
  TreeItem Parent(TreeItem item) const override;
  std::vector<TreeItem> Children(TreeItem parent) const override;
  std::string ItemText(TreeItem item) const override;
  void SetItemText(TreeItem item, const std::string& text) override;
  void SetItemLook(TreeItem item, const TreeItemLook& look) override;
  void SetItemRows(TreeItem item, int rows) override;
  void Expand(TreeItem item, bool expanded) override;
  bool IsExpanded(TreeItem item) const override;
  void Select(TreeItem item) override { selected_ = Exists(item) ? item : 0; }
  TreeItem Selected() const override { return selected_; }
  void EditLabel(TreeItem item) override;
  void SetFocus() override { ++focusCount; }
  void SetBaseRowHeight(int heightPx) override { baseRowHeightPx = heightPx; }
  void SetGroupIcons(const std::string& closedPath, const std::string& openPath) override {
    groupIcon = closedPath;
    groupOpenIcon = openPath;
  }

 private:
  std::map<TreeItem, Item> items_;
  std::vector<TreeItem> top_;
  TreeItem next_ = 1;
  TreeItem selected_ = 0;
  TreeListener* listener_ = nullptr;
};
