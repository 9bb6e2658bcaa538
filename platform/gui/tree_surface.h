#pragma once
// The small interface through which window logic talks to a two-level, owner-drawn tree
// (the contacts list), so the logic runs against a fake in tests. Items are named by
// handles that this surface gives out; a deleted item's handle is never given out again.
//
// Dragging carries a text chosen by the listener (the contact's key), and only a drag
// that started in this same tree can be dropped on it: a drag from anywhere else is
// refused before the listener hears of it.
//
// Thread: GUI thread only (the real surface is a Qt item view).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/widget_surface.h"

using TreeItem = std::uint64_t;  // 0: no item (the root as a parent)

// What a contact item shows: its three lines and its avatar. Every text is drawn as
// plain text, whatever characters it holds.
struct TreeItemLook {
  std::string name;
  std::string key;
  std::string status;
  std::string iconPath;  // an image file; nothing is drawn when it cannot be read
};

class TreeListener {
 public:
  virtual ~TreeListener() = default;
  virtual void OnItemClick(TreeItem /*item*/) {}
  virtual void OnItemDoubleClick(TreeItem /*item*/) {}
  // A right click; item is what lies under the pointer (0 for empty space), already
  // selected by the surface.
  virtual void OnContextMenu(TreeItem /*hit*/) {}
  // True when the key was used.
  virtual bool OnKey(const KeyEvent& /*key*/) { return false; }
  // A label edit ended: text is the new text, or nothing when the edit was cancelled.
  // True accepts the text as the item's new text; the listener may start a new edit.
  virtual bool OnEndLabelEdit(TreeItem /*item*/, const std::optional<std::string>& /*text*/) { return false; }
  // A drag starts on item: the text it carries, empty when the item does not drag.
  virtual std::string OnBeginDrag(TreeItem /*item*/) { return {}; }
  // A drag of this tree was dropped on target (0 for empty space).
  virtual void OnDrop(TreeItem /*target*/, const std::string& /*dragText*/) {}
};

class TreeSurface {
 public:
  virtual ~TreeSurface() = default;
  virtual void SetListener(TreeListener* listener) = 0;

  // A new item under parent (0: top level), first or last among its siblings; 0 when the
  // parent does not exist.
  virtual TreeItem InsertItem(TreeItem parent, const std::string& text, bool first) = 0;
  // Deletes the item and its children.
  virtual void DeleteItem(TreeItem item) = 0;
  virtual bool Exists(TreeItem item) const = 0;
  virtual TreeItem Parent(TreeItem item) const = 0;
  virtual std::vector<TreeItem> Children(TreeItem parent) const = 0;
  virtual std::string ItemText(TreeItem item) const = 0;
  virtual void SetItemText(TreeItem item, const std::string& text) = 0;
  // A contact item's look and its height in base rows.
  virtual void SetItemLook(TreeItem item, const TreeItemLook& look) = 0;
  virtual void SetItemRows(TreeItem item, int rows) = 0;

  virtual void Expand(TreeItem item, bool expanded) = 0;
  virtual bool IsExpanded(TreeItem item) const = 0;
  virtual void Select(TreeItem item) = 0;  // 0 clears the selection
  virtual TreeItem Selected() const = 0;
  // Starts editing the item's label (after the current event, so a listener may call it
  // from OnEndLabelEdit).
  virtual void EditLabel(TreeItem item) = 0;
  virtual void SetFocus() = 0;

  // The height of one base row [px], and the closed and open group icons.
  virtual void SetBaseRowHeight(int heightPx) = 0;
  virtual void SetGroupIcons(const std::string& closedPath, const std::string& openPath) = 0;
};
