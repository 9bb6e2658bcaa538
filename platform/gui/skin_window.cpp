/*
 * Builds a window from a parsed skin description and lets the rest of the program drive it by
 * control id, with no Qt types on that side. The constructor turns each description into a child
 * widget stored under its id in controls_; later calls find the widget there, test its Qt class
 * and ignore kinds they do not fit. User actions travel the other way, through Qt signals, timers
 * and a key filter to listener_, which is tested for null at each use. RunModal spins a nested
 * event loop that EndDialog, a close or the destructor ends. Message boxes, menus and file pickers
 * are free helpers that SkinWindow and the parentless QtPrompter share.
 */
#include "platform/gui/skin_window.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QSignalBlocker>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstring>

#include "platform/gui/foo_button.h"
#include "platform/gui/masked_image.h"

namespace {

// A picture that reports a click like a button.
class ClickableLabel : public QLabel {
 public:
  ClickableLabel(QWidget* parent, std::function<void()> onClick) : QLabel(parent), onClick_(std::move(onClick)) {}

 protected:
  // The click counts on release and only while the pointer is still inside the label, so sliding
  // off before letting go cancels it.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClick_();
    QLabel::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> onClick_;
};

// fromStdString reads UTF-8 and toStdString writes it back, so the std::string texts that pass
// through this window are UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Shifted digits on a US layout, in the order of the keys '1' to '9' and '0'.
constexpr char kShiftedDigits[] = "!@#$%^&*()";

// Translates a Qt key press into the listener's own terms. The typed text is carried beside the
// key code, and a key that fits no branch leaves key.key at its default, so the listener can still
// look at the text and modifiers.
KeyEvent ToKeyEvent(const QKeyEvent& e) {
  KeyEvent key;
  const Qt::KeyboardModifiers mods = e.modifiers();
  key.shift = mods & Qt::ShiftModifier;
  key.control = mods & Qt::ControlModifier;
  key.alt = mods & Qt::AltModifier;
  key.keypad = mods & Qt::KeypadModifier;
  key.text = e.text().toStdString();
  const int k = e.key();
  // The order of these tests matters: the keypad asterisk has to be caught before the general
  // ASCII branch, which would take a shifted '*' for the digit key 8.
  if (k == Qt::Key_Backspace) key.key = KeyEvent::kBackspace;
  else if (k == Qt::Key_Return || k == Qt::Key_Enter) key.key = KeyEvent::kEnter;
  else if (k == Qt::Key_Escape) key.key = KeyEvent::kEscape;
  else if (k == Qt::Key_Delete) key.key = KeyEvent::kDelete;
  else if ((k >= Qt::Key_0 && k <= Qt::Key_9) || (k >= Qt::Key_A && k <= Qt::Key_Z)) key.key = k;
  else if (k == Qt::Key_Asterisk && key.keypad) key.key = KeyEvent::kStar;
  else if (k > 0 && k < 0x80) {
    // Qt names a shifted digit by its symbol; the window wants the key under it.
    const char* at = key.shift ? std::strchr(kShiftedDigits, k) : nullptr;
    // The position in kShiftedDigits gives the digit: Shift+1 arrives as '!' at position 0 and
    // becomes '1', '*' at position 7 becomes '8', and ')' at position 9 is the one that wraps
    // round to '0'. Without Shift, or for a symbol not in the table, the code stays as Qt gave it.
    if (at && *at) key.key = at - kShiftedDigits == 9 ? '0' : '1' + static_cast<int>(at - kShiftedDigits);
    else key.key = k;
  }
  return key;
}

// Blocks until the user answers. flags packs two choices: bits 4 to 7 pick the icon and bits 0 to
// 3 the buttons, so the two masks below must stay apart.
int ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption, unsigned flags) {
  QMessageBox box(parent);
  box.setWindowTitle(Q(caption.empty() ? std::string("Wrenfoil") : caption));
  box.setText(Q(text));
  switch (flags & 0xF0) {
    case kMbIconError: box.setIcon(QMessageBox::Critical); break;
    case kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
    case kMbIconWarning: box.setIcon(QMessageBox::Warning); break;
    case kMbIconInformation: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (flags & 0xF) {
    case kMbOkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case kMbYesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    // An unknown button value still gets an OK button, so the box can be answered.
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return kIdOk;
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    // Any answer other than Ok, Yes or No is reported as a cancel.
    default: return kIdCancel;
  }
}

// Fills a menu recursively. The submenu test comes first, so an entry that opens a submenu may
// have command 0; only an entry without a submenu and with command 0 turns into a separator, and
// its text is dropped.
void AddMenuItems(QMenu& menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (!item.submenu.empty()) {
      AddMenuItems(*menu.addMenu(Q(item.text)), item.submenu);
    } else if (item.command == 0) {
      menu.addSeparator();
    } else {
      // The command travels in the action's data, which is where ShowMenu reads it back, for
      // nested menus too.
      menu.addAction(Q(item.text))->setData(item.command);
    }
  }
}

// Opens the menu at the mouse pointer and waits. A result of 0 means that nothing was chosen; it
// cannot be mistaken for a command, because AddMenuItems makes no selectable action for 0.
int ShowMenu(QWidget* parent, const std::vector<MenuItem>& items) {
  QMenu menu(parent);
  AddMenuItems(menu, items);
  QAction* chosen = menu.exec(QCursor::pos());
  return chosen ? chosen->data().toInt() : 0;
}

// "WAV Files (*.wav)|*.wav||" -> "WAV Files (*.wav)": every other piece is a name.
std::string PickDirectory(QWidget* parent, const std::string& title, const std::string& folder) {
  // Cancelling gives an empty string.
  return QFileDialog::getExistingDirectory(parent, Q(title), Q(folder), QFileDialog::ShowDirsOnly).toStdString();
}

// Turns a '|' separated filter of name and pattern pairs into Qt's ";;" form; cancelling the
// dialog gives an empty string. Qt takes the pattern from the parentheses in the name, so a name
// has to contain its pattern: the separate pattern piece is dropped.
std::string PickFile(QWidget* parent, const std::string& filter, const std::string& folder) {
  QStringList names;
  const QStringList pieces = Q(filter).split('|');
  // "A (*.a)|*.a|B (*.b)|*.b||" splits into six pieces. The loop looks at pieces 0, 2 and 4, skips
  // the empty piece 4 and leaves "A (*.a);;B (*.b)".
  for (int i = 0; i + 1 < pieces.size(); i += 2)
    if (!pieces[i].isEmpty()) names << pieces[i];
  return QFileDialog::getOpenFileName(parent, QString(), Q(folder), names.join(";;")).toStdString();
}

// Items of a list with a second line: the icon at the top-left corner (scaled down to the
// row when larger), the text in black above the second line in grey, both from 40 px and
// drawn as plain text; the selected row on a pale cyan. Items without one draw as usual.
class TwoLineItemDelegate : public QStyledItemDelegate {
 public:
  // The presence of this role, not its content, selects the two-line drawing.
  // SkinWindow::InsertItem sets it even for an empty second line, while AddItem leaves it out.
  static constexpr int kSecondLineRole = Qt::UserRole + 1;
  static constexpr int kIconRole = Qt::UserRole + 2;
  static constexpr int kRowHeightPx = 28;
  static constexpr int kTextLeftPx = 40;

  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!index.data(kSecondLineRole).isValid()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // Font and pen are changed below; without save and restore they would leak into whatever is
    // painted next with the same painter.
    painter->save();
    // One pixel is left free above and below, so neighbouring fills do not touch.
    const QRect r = option.rect.adjusted(0, 1, 0, -1);
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(r, selected ? QColor(227, 255, 255) : QColor(Qt::white));
    const QPixmap icon = index.data(kIconRole).value<QPixmap>();
    if (!icon.isNull()) {
      // The limit is 36 x 26 px and works only downwards. A 64 x 64 icon is bounded to 36 x 26 and
      // then drawn at 26 x 26 to keep its proportions; a 16 x 16 icon keeps its size.
      const QSize size = icon.size().boundedTo(QSize(kTextLeftPx - 4, kRowHeightPx - 2));
      painter->drawPixmap(QRect(r.topLeft(), icon.size().scaled(size, Qt::KeepAspectRatio)), icon);
    }
    QFont font("Tahoma");
    font.setPixelSize(11);
    painter->setFont(font);
    const int left = option.rect.left() + kTextLeftPx;
    const int top = option.rect.top();
    const int width = option.rect.width() - kTextLeftPx;
    painter->setPen(Qt::black);
    // The two text bands fill the row exactly: 1 px of space, 13 px for the text and 14 px for the
    // second line make kRowHeightPx, 28. A change to one of these numbers needs the others
    // adjusted.
    painter->drawText(QRect(left, top + 1, width, 13), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->setPen(QColor(152, 166, 175));
    painter->drawText(QRect(left, top + 14, width, 14), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(kSecondLineRole).toString());
    painter->restore();
  }

  // Must use the same test as paint, or a two-line row would be given the height of a plain one
  // and its second line would be cut.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (index.data(kSecondLineRole).isValid()) size.setHeight(kRowHeightPx);
    return size;
  }
};

// A native child window whose pixels belong to another drawer (the core's video renderer
// on an X connection of its own). Qt never paints it: it has no paint engine and no
// background, so neither the window's skin nor a repaint of the window covers what was
// drawn there.
class NativeView : public QWidget {
 public:
  explicit NativeView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NativeWindow);
    // Without this, giving the view a native window would make its parent widgets native as well.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // Goes together with the null paintEngine below: Qt then keeps the view out of its own
    // buffered drawing.
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  QPaintEngine* paintEngine() const override { return nullptr; }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {}
};

}  // namespace

// The order matters: the window gets its size before skinSize_ records it, and the controls come
// last because they need folder_. Caption and frameless flag apply only to a window without a
// parent; an embedded one is placed by its parent.
SkinWindow::SkinWindow(const SkinDescription& skin, const SkinWindowInfo& info, QWidget* parent)
    : QWidget(parent), folder_(skin.folder()) {
  setObjectName(Q(info.name));
  if (!parent) {
    setWindowTitle(Q(info.caption.empty() ? std::string("Wrenfoil") : info.caption));
    if (info.frameless) setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  }
  // The height is used only together with a positive width; otherwise Qt's default size stays and
  // becomes the skin size.
  if (info.widthPx > 0) resize(info.widthPx, info.heightPx);
  skinSize_ = size();
  if (!info.background.empty()) {
    auto* pixmap = new QPixmap(Q(FindSkinFile(folder_, info.background)));
    // A picture that cannot be loaded is dropped here, so paintEvent needs to test only the
    // pointer. The window owns background_ and deletes it in the destructor.
    if (pixmap->isNull()) delete pixmap;
    else background_ = pixmap;
  }
  if (!info.style.empty()) setStyleSheet(Q(info.style));
  for (const SkinControl& control : info.controls) CreateControl(control);
  // The window filters itself too, so keys still reach the listener when no widget has the focus.
  installEventFilter(this);
}

// Composite widgets can give the focus to an inner child, so the filter goes on the descendants as
// well. Only those that exist at the time of the call are covered, so a control must be fully set
// up first.
void SkinWindow::WatchKeys(QWidget* widget) {
  widget->installEventFilter(this);
  for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
}

SkinWindow::~SkinWindow() {
  // A modal run still waiting would otherwise return into a destroyed window.
  if (modalLoop_) modalLoop_->exit(kIdCancel);
  delete background_;
}

// Gives a style sheet url() for a skin picture. Quotes are removed from the path because one of
// them would end the quoted string early and spoil the rest of the sheet.
QString SkinWindow::ImageUrl(const std::string& file) const {
  QString path = Q(FindSkinFile(folder_, file));
  path.replace('"', "");
  return "url(\"" + path + "\")";
}

// Creates one control, owned by this window as its Qt parent, and connects its signals. The
// lambdas capture the id by value and read listener_ only when they fire, so controls may be built
// before a listener is set and the listener may be replaced later.
void SkinWindow::CreateControl(const SkinControl& c) {
  QWidget* widget = nullptr;
  const int id = c.id;
  if (c.type == "Button") {
    auto* button = new QPushButton(Q(c.text), this);
    QString style;
    if (!c.images.empty()) {
      // Pictures come in the order normal, hover, pressed, and missing ones fall back to the rules
      // before. A pressed button is also hovered, so the pressed rule must follow the hover rule
      // to win; the skin's own style comes last for the same reason.
      style += "QPushButton{border:none;border-image:" + ImageUrl(c.images[0]) + ";}";
      if (c.images.size() > 1) style += "QPushButton:hover{border-image:" + ImageUrl(c.images[1]) + ";}";
      if (c.images.size() > 2) style += "QPushButton:pressed{border-image:" + ImageUrl(c.images[2]) + ";}";
    }
    button->setStyleSheet(style + Q(c.style));
    connect(button, &QPushButton::clicked, this, [this, id] {
      if (listener_) listener_->OnCommand(id);
    });
    widget = button;
  } else if (c.type == "Check" || c.type == "Radio") {
    QAbstractButton* button = c.type == "Check" ? static_cast<QAbstractButton*>(new QCheckBox(Q(c.text), this))
                                                : static_cast<QAbstractButton*>(new QRadioButton(Q(c.text), this));
    // Qt would otherwise treat all radio buttons with the same parent as one group, and here they
    // all share the window. Nothing unchecks the others by itself now: that takes a SetCheck call.
    if (c.type == "Radio") button->setAutoExclusive(false);
    QString style;
    if (!c.images.empty()) {
      // Image-only toggle: unchecked, hover, checked.
      const QString cls = c.type == "Check" ? "QCheckBox" : "QRadioButton";
      // The standard box or dot shrinks to nothing, because the picture covers the whole control
      // and shows the state itself.
      style += cls + "::indicator{width:0;height:0;}";
      style += cls + "{border-image:" + ImageUrl(c.images[0]) + ";}";
      if (c.images.size() > 1) style += cls + ":hover{border-image:" + ImageUrl(c.images[1]) + ";}";
      if (c.images.size() > 2) style += cls + ":checked{border-image:" + ImageUrl(c.images[2]) + ";}";
    }
    button->setStyleSheet(style + Q(c.style));
    // clicked comes from the user, not from setChecked, so a SetCheck call does not come back as a
    // command.
    connect(button, &QAbstractButton::clicked, this, [this, id] {
      if (listener_) listener_->OnCommand(id);
    });
    widget = button;
  } else if (c.type == "FooButton") {
    auto* button = new FooButton(this);
    button->setText(Q(c.text));
    // Magenta is the colour passed as transparent here; SetButtonBitmap lets the caller choose
    // another.
    if (!c.images.empty()) button->SetBitmap(QImage(Q(FindSkinFile(folder_, c.images[0]))), 0xFF00FF);
    button->setStyleSheet(Q(c.style));
    connect(button, &QAbstractButton::clicked, this, [this, id] {
      if (listener_) listener_->OnCommand(id);
    });
    widget = button;
  } else if (c.type == "Progress") {
    auto* bar = new QProgressBar(this);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setStyleSheet(Q(c.style));
    widget = bar;
  } else if (c.type == "Edit" || c.type == "Password" || c.type == "ReadOnly") {
    auto* edit = new QLineEdit(Q(c.text), this);
    if (c.type == "Password") edit->setEchoMode(QLineEdit::Password);
    // Shown for reading and copying; only the dialog's own buttons change it.
    if (c.type == "ReadOnly") edit->setReadOnly(true);
    edit->setStyleSheet(Q(c.style));
    widget = edit;
  } else if (c.type == "MultiEdit" || c.type == "MultiReadOnly") {
    // Plain text only: what peers write is shown as written, never as markup.
    auto* edit = new QPlainTextEdit(Q(c.text), this);
    edit->setReadOnly(c.type == "MultiReadOnly");
    // Tab moves on to the next control instead of typing a tab character.
    edit->setTabChangesFocus(true);
    edit->setStyleSheet(Q(c.style));
    widget = edit;
  } else if (c.type == "Combo" || c.type == "DropList") {
    auto* combo = new QComboBox(this);
    combo->setEditable(c.type == "Combo");
    // Pressing Enter in the edit field must not add the typed text to the list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setStyleSheet(Q(c.style));
    // activated reports user choices only, so SetCurrentIndex on a combo stays silent. The list
    // below differs: its currentRowChanged also fires when the program moves the row.
    connect(combo, &QComboBox::activated, this, [this, id] {
      if (listener_) listener_->OnSelectionChange(id);
    });
    widget = combo;
  } else if (c.type == "List") {
    auto* list = new QListWidget(this);
    list->setStyleSheet(Q(c.style));
    connect(list, &QListWidget::currentRowChanged, this, [this, id] {
      if (listener_) listener_->OnSelectionChange(id);
    });
    list->setItemDelegate(new TwoLineItemDelegate(list));
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QListWidget::customContextMenuRequested, this, [this, id, list](const QPoint& at) {
      // The point is in the list's viewport coordinates, as itemAt expects. A click below the last
      // row finds no item and is reported as row -1; otherwise the row is made current first, so
      // CurrentIndex agrees with the menu.
      QListWidgetItem* item = list->itemAt(at);
      if (item) list->setCurrentItem(item);
      if (listener_) listener_->OnItemMenu(id, item ? list->row(item) : -1);
    });
    // Reported after the mouse event: what the listener starts may hide or change the list.
    connect(list, &QListWidget::itemDoubleClicked, this, [this, id, list](QListWidgetItem* item) {
      // The row number is taken now because the item may be gone when the timer fires. Having this
      // window as the timer's context also drops the call if the window is destroyed in between.
      const int row = list->row(item);
      QTimer::singleShot(0, this, [this, id, row] {
        if (listener_) listener_->OnItemActivate(id, row);
      });
    });
    widget = list;
  } else if (c.type == "Slider") {
    auto* slider = new QSlider(Qt::Horizontal, this);
    QString style;
    if (c.images.size() > 0) style += "QSlider::handle{border-image:" + ImageUrl(c.images[0]) + ";width:12px;}";
    slider->setStyleSheet(style + Q(c.style));
    // Letting go of the handle is reported as a command, separately from the value changes below,
    // so a listener can follow a drag live and act once at its end.
    connect(slider, &QSlider::sliderReleased, this, [this, id] {
      if (listener_) listener_->OnCommand(id);
    });
    // Drags, clicks on the groove and keyboard steps all change the value.
    connect(slider, &QSlider::valueChanged, this, [this, id] {
      if (listener_) listener_->OnValueChange(id);
    });
    widget = slider;
  } else if (c.type == "Picture") {
    auto* label = new ClickableLabel(this, [this, id] {
      if (listener_) listener_->OnCommand(id);
    });
    if (!c.images.empty()) {
      label->setPixmap(QPixmap(Q(FindSkinFile(folder_, c.images[0]))));
      label->setScaledContents(true);
    }
    label->setStyleSheet(Q(c.style));
    widget = label;
  } else if (c.type == "NativeView") {
    widget = new NativeView(this);
  } else if (c.type == "Placeholder") {
    // Keeps an id, a name and a rectangle in the window but stays hidden until Show is called for
    // it.
    widget = new QWidget(this);
    widget->hide();
  } else {  // Static and anything unknown: a text.
    auto* label = new QLabel(Q(c.text), this);
    // Texts come from peers too (reason phrases, names): shown as they stand, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(Q(c.style));
    widget = label;
  }
  // The object name also lets a style sheet address this one control with a #name selector.
  widget->setObjectName(Q(c.idName));
  if (!c.tip.empty()) widget->setToolTip(Q(c.tip));
  widget->setGeometry(c.x, c.y, c.widthPx, c.heightPx);
  // If an id occurs twice, the later widget takes over the entry; the earlier one stays on the
  // window but can no longer be reached by id.
  controls_[id] = widget;
  WatchKeys(widget);
}

// Gives 0 for an unknown id or another kind of control. NativeView has no Q_OBJECT macro, so
// dynamic_cast is used to recognise it.
unsigned long SkinWindow::ControlNativeHandle(int id) {
  auto* view = dynamic_cast<NativeView*>(ControlWidget(id));
  return view ? static_cast<unsigned long>(view->winId()) : 0;
}

// An unknown id gives null. The Qt casts turn null into null, so the callers below need no check
// of their own and simply fall through.
QWidget* SkinWindow::ControlWidget(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

// On a list-only combo setCurrentText selects the entry with that text and does nothing if there
// is none; on an editable one it replaces what is typed. A multi-line field is scrolled to its
// end.
void SkinWindow::SetText(int id, const std::string& text) {
  QWidget* w = ControlWidget(id);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(Q(text));
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(Q(text));
  else if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(Q(text));
  else if (auto* c = qobject_cast<QComboBox*>(w)) c->setCurrentText(Q(text));
  else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    m->setPlainText(Q(text));
    m->moveCursor(QTextCursor::End);
    m->ensureCursorVisible();
  }
}

void SkinWindow::AppendText(int id, const std::string& text) {
  QWidget* w = ControlWidget(id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(e->text() + Q(text));
  } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    // CR LF, a lone CR and LF each start a new line, as in the whole text's SetText. The
    // user's caret and selection stay where they are; the view goes to the end.
    QTextCursor end(m->document());
    end.movePosition(QTextCursor::End);
    end.insertText(Q(text));
    // Must come after the insertion, since the new text is what raises the maximum.
    m->verticalScrollBar()->setValue(m->verticalScrollBar()->maximum());
  }
}

// Mirrors SetText. Lists, sliders and unknown ids give an empty string, and line breaks in a
// multi-line field come back as '\n'.
std::string SkinWindow::GetText(int id) const {
  QWidget* w = ControlWidget(id);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText().toStdString();
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText().toStdString();
  return {};
}

void SkinWindow::SetCheck(int id, bool checked) {
  if (auto* b = qobject_cast<QAbstractButton*>(ControlWidget(id))) {
    // A push button is not checkable by default and would ignore setChecked. After the first call
    // here it also toggles on each user click.
    b->setCheckable(true);
    b->setChecked(checked);
  }
}

bool SkinWindow::GetCheck(int id) const {
  auto* b = qobject_cast<QAbstractButton*>(ControlWidget(id));
  return b && b->isChecked();
}

void SkinWindow::Enable(int id, bool enabled) {
  if (QWidget* w = ControlWidget(id)) w->setEnabled(enabled);
}

void SkinWindow::SetReadOnly(int id, bool readOnly) {
  if (auto* e = qobject_cast<QLineEdit*>(ControlWidget(id))) e->setReadOnly(readOnly);
}

void SkinWindow::Show(int id, bool shown) {
  if (QWidget* w = ControlWidget(id)) w->setVisible(shown);
}

bool SkinWindow::IsShown(int id) const {
  QWidget* w = ControlWidget(id);
  // Asks for the control's own hidden flag rather than isVisible, so a control turned on by Show
  // counts as shown even while its window is hidden.
  return w && !w->isHidden();
}

void SkinWindow::ClearItems(int id) {
  QWidget* w = ControlWidget(id);
  if (auto* c = qobject_cast<QComboBox*>(w)) c->clear();
  else if (auto* l = qobject_cast<QListWidget*>(w)) l->clear();
}

// Returns the new item's index, or -1 when the control holds no items. List items added here have
// no second line, so the delegate draws them the usual way.
int SkinWindow::AddItem(int id, const std::string& text) {
  QWidget* w = ControlWidget(id);
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    const QString edit = c->currentText();
    c->addItem(Q(text));
    // Adding must not change what the user typed or what was chosen.
    if (c->isEditable()) c->setCurrentText(edit);
    return c->count() - 1;
  }
  if (auto* l = qobject_cast<QListWidget*>(w)) {
    l->addItem(Q(text));
    return l->count() - 1;
  }
  return -1;
}

int SkinWindow::ItemCount(int id) const {
  QWidget* w = ControlWidget(id);
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->count();
  if (auto* l = qobject_cast<QListWidget*>(w)) return l->count();
  return 0;
}

std::string SkinWindow::ItemText(int id, int index) const {
  QWidget* w = ControlWidget(id);
  if (auto* c = qobject_cast<QComboBox*>(w)) return index >= 0 && index < c->count() ? c->itemText(index).toStdString() : "";
  if (auto* l = qobject_cast<QListWidget*>(w))
    return index >= 0 && index < l->count() ? l->item(index)->text().toStdString() : "";
  return {};
}

// For lists only; returns the row actually used, or -1. The list takes ownership of the item on
// insertion.
int SkinWindow::InsertItem(int id, int index, const std::string& text, const std::string& secondLine,
                           const std::string& iconFile) {
  auto* l = qobject_cast<QListWidget*>(ControlWidget(id));
  if (!l) return -1;
  // Out-of-range positions are pulled in: in a list of 3 rows, -1 inserts at the top and 99
  // appends at row 3.
  const int at = std::clamp(index, 0, l->count());
  auto* item = new QListWidgetItem(Q(text));
  item->setData(TwoLineItemDelegate::kSecondLineRole, Q(secondLine));
  if (!iconFile.empty()) {
    const QPixmap icon(Q(FindSkinFile(folder_, iconFile)));
    // An icon that fails to load is left out, and the row is still inserted.
    if (!icon.isNull()) item->setData(TwoLineItemDelegate::kIconRole, icon);
  }
  l->insertItem(at, item);
  return at;
}

void SkinWindow::RemoveItem(int id, int index) {
  auto* l = qobject_cast<QListWidget*>(ControlWidget(id));
  // takeItem hands the item over to the caller, so it has to be deleted here.
  if (l && index >= 0 && index < l->count()) delete l->takeItem(index);
}

// An index of -1 leaves nothing chosen, and CurrentIndex then returns -1.
void SkinWindow::SetCurrentIndex(int id, int index) {
  QWidget* w = ControlWidget(id);
  if (auto* c = qobject_cast<QComboBox*>(w)) c->setCurrentIndex(index);
  else if (auto* l = qobject_cast<QListWidget*>(w)) l->setCurrentRow(index);
}

int SkinWindow::CurrentIndex(int id) const {
  QWidget* w = ControlWidget(id);
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
  if (auto* l = qobject_cast<QListWidget*>(w)) return l->currentRow();
  return -1;
}

// Climbs from the focused widget to its parents, because the focus may sit on an inner part of a
// control. Returns 0 when the focus is on the window itself, in another window or nowhere.
int SkinWindow::FocusedControl() const {
  for (QWidget* w = QApplication::focusWidget(); w && w != this; w = w->parentWidget())
    for (const auto& [id, control] : controls_)
      if (control == w) return id;
  return 0;
}

void SkinWindow::SetFocus(int id) {
  if (QWidget* w = ControlWidget(id)) w->setFocus(Qt::OtherFocusReason);
}

std::string SkinWindow::ClipboardText() const {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->text().toStdString() : std::string();
}

// The window's own changes are not the user's: only user moves are reported.
void SkinWindow::SetRange(int id, int minimum, int maximum) {
  QWidget* w = ControlWidget(id);
  if (auto* s = qobject_cast<QSlider*>(w)) {
    // A narrower range can move the value: with the slider at 80, a new maximum of 50 puts it at
    // 50. The blocker keeps that from reaching OnValueChange as a user move.
    const QSignalBlocker quiet(s);
    s->setRange(minimum, maximum);
  } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
    bar->setRange(minimum, maximum);
  }
}

void SkinWindow::SetValue(int id, int value) {
  QWidget* w = ControlWidget(id);
  if (auto* s = qobject_cast<QSlider*>(w)) {
    const QSignalBlocker quiet(s);
    s->setValue(value);
  } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
    // A progress bar ignores values outside its range, so 120 on a 0 to 100 bar would leave it
    // where it was; clamped, it shows 100.
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
  }
}

int SkinWindow::Value(int id) const {
  QWidget* w = ControlWidget(id);
  if (auto* s = qobject_cast<QSlider*>(w)) return s->value();
  if (auto* bar = qobject_cast<QProgressBar*>(w)) return bar->value();
  return 0;
}

void SkinWindow::SetButtonBitmap(int id, const std::string& bitmap, unsigned transparentRgb) {
  if (auto* button = dynamic_cast<FooButton*>(ControlWidget(id)))
    button->SetBitmap(QImage(Q(FindSkinFile(folder_, bitmap))), transparentRgb);
}

void SkinWindow::SetButtonStyle(int id, int type, unsigned colourRgb) {
  if (auto* button = dynamic_cast<FooButton*>(ControlWidget(id))) button->SetStyle(type, QColor::fromRgb(colourRgb));
}

// Takes path as it stands, not relative to the skin folder. When the picture cannot be read, the
// old one is cleared and false is returned, so no stale picture stays visible.
bool SkinWindow::SetPicture(int id, const std::string& path, unsigned transparentRgb) {
  auto* label = qobject_cast<QLabel*>(ControlWidget(id));
  if (!label) return false;
  const QImage bitmap(Q(path));
  if (bitmap.isNull()) {
    label->clear();
    return false;
  }
  // CreateControl stretches skin pictures to the control; this one is shown at its own size from
  // the top-left corner, so the scaling is switched off.
  label->setScaledContents(false);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setPixmap(QPixmap::fromImage(WithColourLeftOut(bitmap, transparentRgb)));
  return true;
}

// Keeps one repeating timer per id. The signal is connected only when the timer is created, so
// setting the same id again changes the interval without doubling the OnTimer calls.
void SkinWindow::SetTimer(int timerId, int intervalMs) {
  QTimer*& timer = timers_[timerId];
  if (!timer) {
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, timerId] {
      if (listener_) listener_->OnTimer(timerId);
    });
  }
  timer->start(intervalMs);  // restarts a running timer
}

void SkinWindow::KillTimer(int timerId) {
  auto it = timers_.find(timerId);
  // The timer is only stopped and stays in the map for the next SetTimer; an unknown id does
  // nothing.
  if (it != timers_.end()) it->second->stop();
}

void SkinWindow::ShowWindow(bool shown) { setVisible(shown); }

void SkinWindow::BringToFront() {
  // A minimized window has to be restored first; raising it alone would leave it minimized.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void SkinWindow::CenterOnScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // Centres within the area left free by panels and task bars. On a 1920 x 1040 area at the origin
  // the centre is (959, 519), so a 400 x 300 window moves to (759, 369).
  move(area.center() - QPoint(width() / 2, height() / 2));
}

// Measured with the window frame, unlike width() and height().
WidgetSurface::Rect SkinWindow::WindowRect() const {
  const QRect r = frameGeometry();
  return {r.x(), r.y(), r.width(), r.height()};
}

// Shows the window and blocks in a nested event loop, while the rest of the program keeps
// receiving events. A second call during a run returns kIdCancel at once. The window is hidden
// afterwards, not destroyed.
int SkinWindow::RunModal() {
  if (modalLoop_) return kIdCancel;
  QEventLoop loop;
  modalLoop_ = &loop;
  modalResult_ = kIdCancel;
  // Has to be set before show(), because a modality change does not take effect on a window
  // already visible.
  setWindowModality(Qt::ApplicationModal);
  show();
  const int result = loop.exec();
  // The loop lives on this stack frame, so the pointer is cleared before returning; later
  // EndDialog calls then do nothing.
  modalLoop_ = nullptr;
  hide();
  return result;
}

void SkinWindow::EndDialog(int result) {
  if (modalLoop_) modalLoop_->exit(result);
}

// Marks the close as the program's own, so closeEvent does not ask the listener.
void SkinWindow::Close() {
  closing_ = true;
  close();
}

// A modal run is simply cancelled, without asking OnCloseRequest, and RunModal then returns
// kIdCancel. Otherwise the listener decides: returning false keeps the window open.
void SkinWindow::closeEvent(QCloseEvent* event) {
  if (modalLoop_) {
    modalLoop_->exit(kIdCancel);
    event->accept();
    return;
  }
  if (closing_ || !listener_ || listener_->OnCloseRequest()) {
    event->accept();
    return;
  }
  event->ignore();
}

void SkinWindow::mousePressEvent(QMouseEvent* event) {
  // A press on the body of a frameless window drags it, as a caption would.
  if (event->button() == Qt::LeftButton && isWindow() && (windowFlags() & Qt::FramelessWindowHint) &&
      !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)) && windowHandle()) {
    // The window system takes over the drag from here. A press that a control ignores climbs to
    // its parent, so a plain label can serve as a handle too.
    windowHandle()->startSystemMove();
    return;
  }
  QWidget::mousePressEvent(event);
}

void SkinWindow::contextMenuEvent(QContextMenuEvent* event) {
  if (listener_) listener_->OnContextMenu();
  // Accepted even without a listener, so the request does not climb on to a parent widget.
  event->accept();
}

bool SkinWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !listener_) return QWidget::eventFilter(watched, event);
  // A key goes to the focused widget and, when that ignores it, on through its parents:
  // only its first stop counts, so no key is handled twice.
  QWidget* focus = QApplication::focusWidget();
  // False lets the event go on untouched. With a focused widget only that one counts; with none,
  // only the window itself.
  if (focus ? watched != focus : watched != this) return false;
  // The listener sees the key before the widget does. If it takes the key, true stops delivery
  // and, say, an edit field does not receive the letter; if not, the widget handles it as usual.
  if (listener_->OnKey(ToKeyEvent(*static_cast<QKeyEvent*>(event)))) {
    event->accept();
    return true;
  }
  return false;
}

void SkinWindow::paintEvent(QPaintEvent* event) {
  if (background_) {
    // The picture keeps the proportions it has at the skin's size, so a window that grows
    // (the login dialog's advanced part) does not stretch its header band over the
    // controls below it: the picture is cut at the bottom, and the room below it is
    // filled with its last row.
    QPainter painter(this);
    // For a 400 x 300 skin grown to 400 x 420, the picture fills the upper 300 px and its last
    // pixel row is stretched over the remaining 120. Extra width stretches the picture sideways.
    const int pictureHeightPx = skinSize_.height() > 0 ? skinSize_.height() : height();
    painter.drawPixmap(QRect(0, 0, width(), pictureHeightPx), *background_);
    if (height() > pictureHeightPx)
      painter.drawPixmap(QRect(0, pictureHeightPx, width(), height() - pictureHeightPx), *background_,
                         QRect(0, background_->height() - 1, background_->width(), 1));
  }
  QWidget::paintEvent(event);
}

// Passing this as the parent ties the box to the window; the menus and pickers of this class do
// the same.
int SkinWindow::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return ShowMessageBox(this, text, caption, flags);
}

int SkinWindow::TrackMenu(const std::vector<MenuItem>& items) { return ShowMenu(this, items); }

std::string SkinWindow::PickOpenFile(const std::string& filter, const std::string& folder) {
  return PickFile(this, filter, folder);
}

// QtPrompter offers the same dialogs without a window: the null parent makes them stand on their
// own, while flags and results work as they do for SkinWindow.
int QtPrompter::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return ShowMessageBox(nullptr, text, caption, flags);
}

int QtPrompter::TrackMenu(const std::vector<MenuItem>& items) { return ShowMenu(nullptr, items); }

std::string QtPrompter::PickOpenFile(const std::string& filter, const std::string& folder) {
  return PickFile(nullptr, filter, folder);
}

std::string SkinWindow::PickFolder(const std::string& title, const std::string& folder) {
  return PickDirectory(this, title, folder);
}

std::string QtPrompter::PickFolder(const std::string& title, const std::string& folder) {
  return PickDirectory(nullptr, title, folder);
}
