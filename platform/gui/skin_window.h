#pragma once
// A skinned window built from one window of the skin description: its controls are
// created at the skin's places and found by id; the look comes from the skin bitmaps
// and style sheets. It is the real WidgetSurface of the window logic.
//
// Thread: GUI thread only.

#include <QWidget>

#include <map>
#include <memory>
#include <string>

#include "platform/gui/skin_description.h"
#include "platform/gui/widget_surface.h"

class QEventLoop;
class QTimer;

class SkinWindow : public QWidget, public WidgetSurface {
 public:
  // parent null: a top-level window; otherwise a child placed by the caller.
  SkinWindow(const SkinDescription& skin, const SkinWindowInfo& info, QWidget* parent = nullptr);
  ~SkinWindow() override;

  // The control's widget, null when the skin has no such id.
  QWidget* ControlWidget(int id) const;

  void SetListener(WidgetListener* listener) override { listener_ = listener; }
  bool HasControl(int id) const override { return controls_.count(id) != 0; }
  void SetText(int id, const std::string& text) override;
  std::string GetText(int id) const override;
  void AppendText(int id, const std::string& text) override;
  void SetCheck(int id, bool checked) override;
  bool GetCheck(int id) const override;
  void Enable(int id, bool enabled) override;
  void Show(int id, bool shown) override;
  bool IsShown(int id) const override;
  void SetReadOnly(int id, bool readOnly) override;
  void ClearItems(int id) override;
  int AddItem(int id, const std::string& text) override;
  int ItemCount(int id) const override;
  std::string ItemText(int id, int index) const override;
  void SetCurrentIndex(int id, int index) override;
  int CurrentIndex(int id) const override;
  int InsertItem(int id, int index, const std::string& text, const std::string& secondLine,
                 const std::string& iconFile) override;
  void RemoveItem(int id, int index) override;
  int FocusedControl() const override;
  void SetFocus(int id) override;
  std::string ClipboardText() const override;
  void SetRange(int id, int minimum, int maximum) override;
  void SetValue(int id, int value) override;
  int Value(int id) const override;
  void SetTimer(int timerId, int intervalMs) override;
  void KillTimer(int timerId) override;
  void SetWindowText(const std::string& text) override { setWindowTitle(QString::fromStdString(text)); }
  void ShowWindow(bool shown) override;
  bool IsWindowShown() const override { return isVisible(); }
  void Minimize() override { showMinimized(); }
  void BringToFront() override;
  void SetWindowSize(int widthPx, int heightPx) override { resize(widthPx, heightPx); }
  void CenterOnScreen() override;
  Rect WindowRect() const override;
  void MoveWindow(int x, int y) override { move(x, y); }
  unsigned long NativeHandle() override { return static_cast<unsigned long>(winId()); }
  unsigned long ControlNativeHandle(int id) override;
  int RunModal() override;
  void EndDialog(int result) override;
  void Close() override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  int TrackMenu(const std::vector<MenuItem>& items) override;
  std::string PickOpenFile(const std::string& filter, const std::string& folder) override;
  std::string PickFolder(const std::string& title, const std::string& folder) override;
  void SetButtonBitmap(int id, const std::string& bitmap, unsigned transparentRgb) override;
  void SetButtonStyle(int id, int type, unsigned colourRgb) override;
  bool SetPicture(int id, const std::string& path, unsigned transparentRgb) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Keys of the window and of every control (and the controls' own children) reach the
  // listener before the focused control.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void CreateControl(const SkinControl& control);
  void WatchKeys(QWidget* widget);
  QString ImageUrl(const std::string& file) const;

  std::string folder_;
  QPixmap* background_ = nullptr;
  QSize skinSize_;  // the size the skin gives the window
  std::map<int, QWidget*> controls_;
  std::map<int, QTimer*> timers_;
  WidgetListener* listener_ = nullptr;
  QEventLoop* modalLoop_ = nullptr;
  int modalResult_ = kIdCancel;
  bool closing_ = false;
};

// Message boxes, menus and pickers without a window of ours (before the first one exists).
class QtPrompter : public Prompter {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  int TrackMenu(const std::vector<MenuItem>& items) override;
  std::string PickOpenFile(const std::string& filter, const std::string& folder) override;
  std::string PickFolder(const std::string& title, const std::string& folder) override;
};
