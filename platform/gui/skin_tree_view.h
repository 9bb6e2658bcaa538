#pragma once
// The real tree surface: a Qt tree view drawn by a delegate of our own (group rows with
// their icon and name, contact rows with an avatar and three lines of plain text), with
// label editing and dragging inside the tree.
//
// Thread: GUI thread only.

#include <QTreeWidget>

#include <map>
#include <optional>
#include <string>

#include "platform/gui/tree_surface.h"

class SkinTreeView : public QTreeWidget, public TreeSurface {
 public:
  // The drag data's format; it carries the dragged text and the tree's own token.
  static constexpr const char* kDragFormat = "application/x-wrenfoil-tree-item";

  explicit SkinTreeView(QWidget* parent = nullptr);
  ~SkinTreeView() override;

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
  void Select(TreeItem item) override;
  TreeItem Selected() const override;
  void EditLabel(TreeItem item) override;
  void SetFocus() override { setFocus(); }
  void SetBaseRowHeight(int heightPx) override;
  void SetGroupIcons(const std::string& closedPath, const std::string& openPath) override;

  // The vertical scroll bar drawn with the skin folder's "ScrollBar_*.bmp" (normal, hot,
  // pressed) and "ScrollBarThumb_*.bmp" (also disabled) pictures, 19 px wide.
  void SetSkinScrollBars(const std::string& skinFolder);

  // The data a drag of this tree carries: the text and the tree's own token, which no
  // other tree or program can know.
  QMimeData* MakeDragData(const std::string& text) const;

  // For the delegate.
  TreeItem IdOf(const QModelIndex& index) const;
  const TreeItemLook* LookOf(TreeItem item) const;
  int RowsOf(TreeItem item) const;
  int baseRowHeightPx() const { return baseRowHeightPx_; }
  const QPixmap& AvatarOf(TreeItem item) const;
  const QPixmap& groupIcon(bool open) const { return open ? groupOpen_ : groupClosed_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void commitData(QWidget* editor) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Entry {
    QTreeWidgetItem* item = nullptr;
    TreeItemLook look;
    QPixmap avatar;
    int rows = 1;
  };
  QTreeWidgetItem* ItemOf(TreeItem item) const;
  // The dragged text when the data is this tree's own.
  std::optional<std::string> OurDragText(const QMimeData* data) const;
  void ForgetItem(QTreeWidgetItem* item);

  std::map<TreeItem, Entry> items_;
  TreeItem next_ = 1;
  int baseRowHeightPx_ = 32;
  QPixmap groupClosed_, groupOpen_;
  QByteArray token_;  // tells this tree's drags from any other's
  TreeItem editing_ = 0;
  bool editCommitted_ = false;
  TreeListener* listener_ = nullptr;
};
