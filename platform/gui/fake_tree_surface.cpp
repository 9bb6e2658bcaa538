/*
 * Keeps a tree in a map from item id to item, with the top level's order in top_ and the order
 * below it in each parent's children. The user's actions change the selection or edit state where
 * needed and then call the listener, while the overrides change the tree without calling it. Id 0
 * stands for no item throughout.
 */
#include "platform/gui/fake_tree_surface.h"

#include <algorithm>

// Leaves the selection alone, unlike the double and right clicks.
void FakeTreeSurface::Click(TreeItem item) {
  if (listener_) listener_->OnItemClick(item);
}

void FakeTreeSurface::DoubleClick(TreeItem item) {
  Select(item);
  if (listener_) listener_->OnItemDoubleClick(item);
}

// The listener gets Selected() rather than hit, so an item that does not exist arrives as 0.
void FakeTreeSurface::RightClick(TreeItem hit) {
  Select(hit);
  if (listener_) listener_->OnContextMenu(Selected());
}

bool FakeTreeSurface::EndEdit(const std::optional<std::string>& text) {
  const TreeItem item = editing;
  if (!item || !listener_) return false;
  // Cleared before the listener is called, so that a new edit it starts from there is kept.
  editing = 0;
  const bool accepted = listener_->OnEndLabelEdit(item, text);
  // Checked again because the listener may have deleted the item during the call.
  if (accepted && text && Exists(item)) items_.at(item).text = *text;
  return accepted;
}

bool FakeTreeSurface::Drag(TreeItem from, TreeItem onto) {
  if (!listener_ || !Exists(from)) return false;
  // The listener decides: an empty text means the item cannot be dragged and no drop follows.
  const std::string text = listener_->OnBeginDrag(from);
  if (text.empty()) return false;
  listener_->OnDrop(Exists(onto) ? onto : 0, text);
  return true;
}

// Looks at two levels only. A group matches by its text, a child by its text or its look's name.
TreeItem FakeTreeSurface::Find(const std::string& text) const {
  for (TreeItem group : top_) {
    const Item& g = items_.at(group);
    if (g.text == text) return group;
    for (TreeItem child : g.children) {
      const Item& c = items_.at(child);
      if (c.text == text || c.look.name == text) return child;
    }
  }
  return 0;
}

TreeItem FakeTreeSurface::InsertItem(TreeItem parent, const std::string& text, bool first) {
  if (parent && !Exists(parent)) return 0;
  // Ids count up from 1 and are not reused, so the id of a deleted item stays invalid.
  const TreeItem id = next_++;
  Item item;
  item.parent = parent;
  item.text = text;
  items_.emplace(id, item);
  std::vector<TreeItem>& siblings = parent ? items_.at(parent).children : top_;
  siblings.insert(first ? siblings.begin() : siblings.end(), id);
  return id;
}

void FakeTreeSurface::DeleteItem(TreeItem item) {
  auto it = items_.find(item);
  if (it == items_.end()) return;
  // Loops over a copy, because each nested call removes the child from the list of this item.
  for (TreeItem child : std::vector<TreeItem>(it->second.children)) DeleteItem(child);
  std::vector<TreeItem>& siblings = it->second.parent ? items_.at(it->second.parent).children : top_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
  items_.erase(item);
  if (selected_ == item) selected_ = 0;
  if (editing == item) editing = 0;
}

TreeItem FakeTreeSurface::Parent(TreeItem item) const {
  auto it = items_.find(item);
  return it == items_.end() ? 0 : it->second.parent;
}

std::vector<TreeItem> FakeTreeSurface::Children(TreeItem parent) const {
  if (!parent) return top_;
  auto it = items_.find(parent);
  return it == items_.end() ? std::vector<TreeItem>{} : it->second.children;
}

std::string FakeTreeSurface::ItemText(TreeItem item) const {
  auto it = items_.find(item);
  return it == items_.end() ? std::string() : it->second.text;
}

void FakeTreeSurface::SetItemText(TreeItem item, const std::string& text) {
  if (Exists(item)) items_.at(item).text = text;
}

void FakeTreeSurface::SetItemLook(TreeItem item, const TreeItemLook& look) {
  if (Exists(item)) items_.at(item).look = look;
}

void FakeTreeSurface::SetItemRows(TreeItem item, int rows) {
  if (Exists(item)) items_.at(item).rows = rows;
}

void FakeTreeSurface::Expand(TreeItem item, bool expanded) {
  if (Exists(item)) items_.at(item).expanded = expanded;
}

bool FakeTreeSurface::IsExpanded(TreeItem item) const {
  auto it = items_.find(item);
  return it != items_.end() && it->second.expanded;
}

void FakeTreeSurface::EditLabel(TreeItem item) {
  if (!Exists(item)) return;
  editing = item;
  ++editStarts;
}
