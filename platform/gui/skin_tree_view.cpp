/*
 * Shows a tree whose items are known to the outside by number, not by Qt pointer. InsertItem
 * stores the number in the Qt item, and items_ leads from the number back to the item, its look,
 * avatar and height in rows, which the delegate reads when it paints. User actions go to the
 * listener, which decides what changes: a label edit is kept only if it agrees, and a drop moves
 * nothing here. Double clicks, drops and edit starts wait for a zero timer, so the item's number
 * is looked up again when the timer fires.
 */
#include "platform/gui/skin_tree_view.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QStyledItemDelegate>
#include <QTimer>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Colours given as 0x00BBGGRR, the way the skin's colours are written down.
QColor Bgr(unsigned value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }

// Read as blue, green, red: 0xFFFFE3 is red 0xE3, green 0xFF and blue 0xFF, a pale cyan and not a
// pale yellow.
constexpr unsigned kSelectedColor = 0xFFFFE3;
constexpr unsigned kLineColor = 0xBEBEBE;
constexpr unsigned kNameColor = 0x757575;
constexpr unsigned kKeyColor = 0xAFA698;
constexpr unsigned kStatusColor = 0x757575;

QFont Tahoma(int pixelSize, bool italic) {
  QFont font("Tahoma");
  font.setPixelSize(pixelSize);
  font.setWeight(QFont::Normal);
  font.setItalic(italic);
  return font;
}

// Texts come from peers (names, status notes): drawn as plain text, cut to the row.
void DrawLine(QPainter& p, const QRect& r, const std::string& text, const QFont& font, unsigned colour,
              Qt::Alignment align) {
  p.setFont(font);
  p.setPen(Bgr(colour));
  const QString shown = QFontMetrics(font).elidedText(Q(text), Qt::ElideRight, r.width());
  // TextSingleLine treats a line break as a space, so a text cannot spill into the row below.
  p.drawText(r, static_cast<int>(align | Qt::TextSingleLine), shown);
}

class TreeItemDelegate : public QStyledItemDelegate {
 public:
  explicit TreeItemDelegate(SkinTreeView* view) : QStyledItemDelegate(view), view_(view) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const TreeItem id = view_->IdOf(index);
    const int indent = option.rect.left();
    // The option's rectangle starts at the item's indent. The row is widened to the whole viewport
    // so that lines and selection colour cover the indent too, while the content still starts at
    // it.
    const QRect row(0, option.rect.top(), view_->viewport()->width(), option.rect.height());
    p->save();
    p->setPen(Bgr(kLineColor));
    p->drawLine(row.topLeft(), row.topRight());
    p->drawLine(row.bottomLeft(), row.bottomRight());
    // Leaves out the first and last pixel row, where the lines are: in a row of 30 px at top 0 the
    // lines are at 0 and 29 and the fill covers 1 to 28.
    p->fillRect(row.adjusted(0, 1, 0, -1), (option.state & QStyle::State_Selected) ? Bgr(kSelectedColor) : Qt::white);
    const int top = row.top();
    // Depth decides the drawing: an item with a parent is drawn from its look, a top-level one as
    // a group with an icon and its own text. A child missing from items_ gets only lines and
    // background.
    if (const TreeItemLook* look = index.parent().isValid() ? view_->LookOf(id) : nullptr) {
      const QPixmap& avatar = view_->AvatarOf(id);
      if (!avatar.isNull()) p->drawPixmap(QRect(indent, top + 5, 50, 50), avatar);
      // The texts below reach 56 px under the row's top, so an item with a look needs rows times
      // base height of at least that, such as 2 rows of 28 px.
      const int left = indent + 60;
      const int width = std::max(0, row.right() - left);
      DrawLine(*p, QRect(left, top + 6, width, 16), look->name, Tahoma(13, false), kNameColor,
               Qt::AlignLeft | Qt::AlignTop);
      DrawLine(*p, QRect(left, top + 24, width, 14), look->key, Tahoma(11, true), kKeyColor,
               Qt::AlignLeft | Qt::AlignVCenter);
      DrawLine(*p, QRect(left, top + 40, width, 16), look->status, Tahoma(11, true), kStatusColor,
               Qt::AlignLeft | Qt::AlignVCenter);
    } else if (!index.parent().isValid()) {
      const QPixmap& icon = view_->groupIcon(view_->isExpanded(index));
      if (!icon.isNull()) p->drawPixmap(QRect(indent, top + 8, 16, 16), icon);
      DrawLine(*p, QRect(indent + 20, top, std::max(0, row.right() - indent - 20), row.height()),
               index.data(Qt::DisplayRole).toString().toStdString(), Tahoma(13, false), 0x000000,
               Qt::AlignLeft | Qt::AlignVCenter);
    }
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // An item of 2 rows at a base height of 30 px is 60 px high; an unknown item counts as 1 row.
    return QSize(option.rect.width(), view_->RowsOf(view_->IdOf(index)) * view_->baseRowHeightPx());
  }

 private:
  SkinTreeView* view_;
};

}  // namespace

SkinTreeView::SkinTreeView(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(false);
  setUniformRowHeights(false);
  setExpandsOnDoubleClick(false);
  // Edits start only through EditLabel, which records the item that commitData and closeEditor
  // report on.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setItemDelegate(new TreeItemDelegate(this));
  setStyleSheet("QTreeWidget{background:#ffffff;border:none;}");
  // The random token marks this view's own drags: MakeDragData puts it before the text and
  // OurDragText refuses data that does not begin with it. Another tree has its own token, so drags
  // between two trees are refused.
  const quint64 a = QRandomGenerator::system()->generate64();
  const quint64 b = QRandomGenerator::system()->generate64();
  token_ = QByteArray::number(a, 16) + QByteArray::number(b, 16);
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    if (listener_) listener_->OnItemClick(IdOf(indexFromItem(item)));
  });
}

SkinTreeView::~SkinTreeView() { listener_ = nullptr; }

// Null for a number not in the map; callers check for it, so the number of a deleted item may
// still be passed in.
QTreeWidgetItem* SkinTreeView::ItemOf(TreeItem item) const {
  auto it = items_.find(item);
  return it == items_.end() ? nullptr : it->second.item;
}

// An invalid index, as indexAt gives for a point below the last row, becomes 0, which stands for
// no item.
TreeItem SkinTreeView::IdOf(const QModelIndex& index) const {
  return index.isValid() ? index.data(Qt::UserRole).toULongLong() : 0;
}

const TreeItemLook* SkinTreeView::LookOf(TreeItem item) const {
  auto it = items_.find(item);
  return it == items_.end() ? nullptr : &it->second.look;
}

int SkinTreeView::RowsOf(TreeItem item) const {
  auto it = items_.find(item);
  return it == items_.end() ? 1 : it->second.rows;
}

const QPixmap& SkinTreeView::AvatarOf(TreeItem item) const {
  // Static because the function returns a reference, which must outlive the call.
  static const QPixmap none;
  auto it = items_.find(item);
  return it == items_.end() ? none : it->second.avatar;
}

// Parent 0 means the top level. An unknown parent gives 0 back and creates nothing.
TreeItem SkinTreeView::InsertItem(TreeItem parent, const std::string& text, bool first) {
  QTreeWidgetItem* parentItem = parent ? ItemOf(parent) : invisibleRootItem();
  if (!parentItem) return 0;
  // Numbers count up and are not handed out again, so a delayed call for a deleted item cannot hit
  // a newer one.
  const TreeItem id = next_++;
  auto* item = new QTreeWidgetItem(QStringList(Q(text)));
  item->setData(0, Qt::UserRole, static_cast<qulonglong>(id));
  // Only items below a parent can be dragged; top-level ones still take drops.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | (parent ? Qt::ItemIsDragEnabled : Qt::ItemFlag{}) |
                 Qt::ItemIsDropEnabled);
  item->setSizeHint(0, QSize(0, baseRowHeightPx_));
  if (first) parentItem->insertChild(0, item);
  else parentItem->addChild(item);
  items_[id].item = item;
  return id;
}

// Removes the item and everything below it from items_. Deleting a Qt item deletes its children
// too, which would leave their entries with dangling pointers.
void SkinTreeView::ForgetItem(QTreeWidgetItem* item) {
  for (int i = 0; i < item->childCount(); ++i) ForgetItem(item->child(i));
  const TreeItem id = item->data(0, Qt::UserRole).toULongLong();
  items_.erase(id);
  // With no edited item recorded, commitData and closeEditor report nothing to the listener for
  // one that is gone.
  if (editing_ == id) editing_ = 0;
}

void SkinTreeView::DeleteItem(TreeItem item) {
  QTreeWidgetItem* it = ItemOf(item);
  if (!it) return;
  // Must come before the delete, as it reads the numbers out of the Qt items.
  ForgetItem(it);
  delete it;
}

TreeItem SkinTreeView::Parent(TreeItem item) const {
  QTreeWidgetItem* it = ItemOf(item);
  // Qt gives no parent for a top-level item, so the answer is 0, the same value that InsertItem
  // and Children take for the top level.
  return it && it->parent() ? it->parent()->data(0, Qt::UserRole).toULongLong() : 0;
}

std::vector<TreeItem> SkinTreeView::Children(TreeItem parent) const {
  std::vector<TreeItem> out;
  QTreeWidgetItem* it = parent ? ItemOf(parent) : invisibleRootItem();
  if (!it) return out;
  for (int i = 0; i < it->childCount(); ++i) out.push_back(it->child(i)->data(0, Qt::UserRole).toULongLong());
  return out;
}

std::string SkinTreeView::ItemText(TreeItem item) const {
  QTreeWidgetItem* it = ItemOf(item);
  return it ? it->text(0).toStdString() : std::string();
}

void SkinTreeView::SetItemText(TreeItem item, const std::string& text) {
  if (QTreeWidgetItem* it = ItemOf(item)) it->setText(0, Q(text));
}

void SkinTreeView::SetItemLook(TreeItem item, const TreeItemLook& look) {
  auto found = items_.find(item);
  if (found == items_.end()) return;
  Entry& entry = found->second;
  // The file is read only for a new path or while no avatar is loaded, so a mere change of status
  // costs no file access. A path that failed to load is tried again at the next call, but a loaded
  // file that changes under the same path is not reread.
  if (entry.look.iconPath != look.iconPath || entry.avatar.isNull()) {
    entry.avatar = QPixmap();
    if (!look.iconPath.empty()) entry.avatar.load(Q(look.iconPath));
  }
  entry.look = look;
  // The look is kept outside Qt's model, so Qt does not know that a repaint is due.
  viewport()->update();
}

void SkinTreeView::SetItemRows(TreeItem item, int rows) {
  auto found = items_.find(item);
  if (found == items_.end()) return;
  // Set before the size hint: the delegate works out the height from this field when the changed
  // hint makes the view ask. Values below 1 count as 1.
  found->second.rows = std::max(1, rows);
  found->second.item->setSizeHint(0, QSize(0, found->second.rows * baseRowHeightPx_));
}

void SkinTreeView::Expand(TreeItem item, bool expanded) {
  if (QTreeWidgetItem* it = ItemOf(item)) it->setExpanded(expanded);
}

bool SkinTreeView::IsExpanded(TreeItem item) const {
  QTreeWidgetItem* it = ItemOf(item);
  return it && it->isExpanded();
}

void SkinTreeView::Select(TreeItem item) {
  QTreeWidgetItem* it = ItemOf(item);
  if (it) setCurrentItem(it);
  else {
    clearSelection();
    setCurrentItem(nullptr);
  }
}

TreeItem SkinTreeView::Selected() const {
  const QList<QTreeWidgetItem*> items = selectedItems();
  return items.isEmpty() ? 0 : items.front()->data(0, Qt::UserRole).toULongLong();
}

void SkinTreeView::EditLabel(TreeItem item) {
  // After the current event: a listener restarts an edit from inside the one that ends.
  QTimer::singleShot(0, this, [this, item] {
    // The item may have been deleted before the timer fired.
    QTreeWidgetItem* it = ItemOf(item);
    if (!it) return;
    // Qt opens no editor for an item without this flag; closeEditor takes it away again.
    it->setFlags(it->flags() | Qt::ItemIsEditable);
    editing_ = item;
    editCommitted_ = false;
    scrollToItem(it);
    editItem(it, 0);
  });
}

void SkinTreeView::SetBaseRowHeight(int heightPx) {
  baseRowHeightPx_ = std::max(1, heightPx);
  for (auto& [id, entry] : items_) entry.item->setSizeHint(0, QSize(0, entry.rows * baseRowHeightPx_));
}

void SkinTreeView::SetGroupIcons(const std::string& closedPath, const std::string& openPath) {
  groupClosed_.load(Q(closedPath));
  groupOpen_.load(Q(openPath));
  viewport()->update();
}

void SkinTreeView::SetSkinScrollBars(const std::string& skinFolder) {
  const auto url = [&skinFolder](const char* file) {
    QString path = Q(skinFolder + "/" + file);
    // A quote in the path would end the quoted url early.
    path.replace('"', "");
    return "url(\"" + path + "\")";
  };
  // A new style sheet replaces the old one, so the constructor's background rule is repeated. All
  // paths go into one arg() call, which fills the markers in a single pass; in chained calls, a
  // "%2" inside a path would be taken for a marker.
  setStyleSheet(QString("QTreeWidget{background:#ffffff;border:none;}"
                        "QScrollBar:vertical{width:19px;margin:0;border-image:%1;}"
                        "QScrollBar:vertical:hover{border-image:%2;}"
                        "QScrollBar:vertical:pressed{border-image:%3;}"
                        "QScrollBar::handle:vertical{min-height:45px;border-image:%4;}"
                        "QScrollBar::handle:vertical:hover{border-image:%5;}"
                        "QScrollBar::handle:vertical:pressed{border-image:%6;}"
                        "QScrollBar::handle:vertical:disabled{border-image:%7;}"
                        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
                        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}")
                    .arg(url("ScrollBar_N.bmp"), url("ScrollBar_H.bmp"), url("ScrollBar_S.bmp"),
                         url("ScrollBarThumb_N.bmp"), url("ScrollBarThumb_H.bmp"), url("ScrollBarThumb_S.bmp"),
                         url("ScrollBarThumb_D.bmp")));
}

void SkinTreeView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    // The right button selects what it hits, or nothing.
    Select(IdOf(indexAt(event->position().toPoint())));
  }
  QTreeWidget::mousePressEvent(event);
}

void SkinTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Kept as a number because the item may be gone when the timer fires; the listener then gets 0,
  // as for a click outside every item.
  const TreeItem hit = IdOf(indexAt(event->position().toPoint()));
  QTreeWidget::mouseDoubleClickEvent(event);
  // After the mouse event: a call from here switches tabs, which hides this tree.
  if (event->button() == Qt::LeftButton) {
    QTimer::singleShot(0, this, [this, hit] {
      if (listener_) listener_->OnItemDoubleClick(Exists(hit) ? hit : 0);
    });
  }
}

void SkinTreeView::contextMenuEvent(QContextMenuEvent* event) {
  // A menu opened from the keyboard has no meaningful mouse position, so it is for the selected
  // item.
  const TreeItem hit = event->reason() == QContextMenuEvent::Mouse ? IdOf(indexAt(event->pos())) : Selected();
  Select(hit);
  if (listener_) listener_->OnContextMenu(hit);
  event->accept();
}

void SkinTreeView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete && listener_) {
    KeyEvent key;
    key.key = KeyEvent::kDelete;
    listener_->OnKey(key);
  }
  QTreeWidget::keyPressEvent(event);
}

void SkinTreeView::commitData(QWidget* editor) {
  // The listener decides; the model is changed only for an accepted text.
  const TreeItem item = editing_;
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (!item || !line) return;
  // Set even if the listener then refuses the text: the edit has been reported, and closeEditor
  // must not report it again as cancelled.
  editCommitted_ = true;
  const std::string text = line->text().toStdString();
  // SetItemText looks the number up again, so it does nothing if the listener deleted the item
  // during this call.
  if (listener_ && listener_->OnEndLabelEdit(item, text)) SetItemText(item, text);
}

void SkinTreeView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // The edit's state is copied and reset before the base class and the listener are called, so
  // neither finds the finished edit still recorded.
  const TreeItem item = editing_;
  const bool cancelled = !editCommitted_;
  editing_ = 0;
  editCommitted_ = false;
  if (QTreeWidgetItem* it = ItemOf(item)) it->setFlags(it->flags() & ~Qt::ItemIsEditable);
  // Tab would open the next item's editor.
  QTreeWidget::closeEditor(editor, hint == QAbstractItemDelegate::RevertModelCache
                                       ? hint
                                       : QAbstractItemDelegate::NoHint);
  // No text means cancelled. An accepted edit was already reported by commitData.
  if (item && cancelled && listener_) listener_->OnEndLabelEdit(item, std::nullopt);
}

QMimeData* SkinTreeView::MakeDragData(const std::string& text) const {
  auto* data = new QMimeData();
  data->setData(kDragFormat, token_ + '\n' + QByteArray::fromStdString(text));
  return data;
}

std::optional<std::string> SkinTreeView::OurDragText(const QMimeData* data) const {
  if (!data || !data->hasFormat(kDragFormat)) return std::nullopt;
  const QByteArray bytes = data->data(kDragFormat);
  if (!bytes.startsWith(token_ + '\n')) return std::nullopt;
  // Skips the token and the newline after it; later newlines belong to the text. With a token of
  // 32 characters the text starts at byte 33.
  return bytes.mid(token_.size() + 1).toStdString();
}

void SkinTreeView::startDrag(Qt::DropActions) {
  const TreeItem item = Selected();
  const std::string text = listener_ && item ? listener_->OnBeginDrag(item) : std::string();
  // The listener refuses a drag by giving an empty text; with no listener or no selection none
  // starts either.
  if (text.empty()) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(MakeDragData(text));
  // Returns only when the drag is over. The result is not used, so no row is removed here, whereas
  // Qt's own startDrag removes the dragged rows after a move.
  drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

void SkinTreeView::dragEnterEvent(QDragEnterEvent* event) {
  if (OurDragText(event->mimeData())) event->acceptProposedAction();
  else event->ignore();
}

void SkinTreeView::dragMoveEvent(QDragMoveEvent* event) {
  if (OurDragText(event->mimeData())) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void SkinTreeView::dropEvent(QDropEvent* event) {
  const std::optional<std::string> text = OurDragText(event->mimeData());
  if (!text) {
    event->ignore();
    return;
  }
  // The items move by the listener's hand, never by the view's.
  event->setDropAction(Qt::IgnoreAction);
  event->accept();
  // Worked out now because the event no longer exists when the timer fires; the dragged text is
  // copied into the lambda for the same reason.
  const TreeItem target = IdOf(indexAt(event->position().toPoint()));
  // After the drag has returned: the listener deletes and re-adds the dragged item.
  QTimer::singleShot(0, this, [this, target, dragged = *text] {
    if (listener_) listener_->OnDrop(Exists(target) ? target : 0, dragged);
  });
}
