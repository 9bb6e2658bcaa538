#pragma once
// A widget surface without widgets, for testing window logic: it keeps every control's
// state in memory, records timers and questions, and answers questions from a script.
//
// Thread: the test's thread only.

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/gui/widget_surface.h"

class FakeWidgetSurface : public WidgetSurface {
 public:
  struct Control {
    std::string text;
    bool checked = false;
    bool enabled = true;
    bool shown = true;
    std::vector<std::string> items;
    std::vector<std::string> secondLines;  // InsertItem's; empty for AddItem's items
    std::vector<std::string> icons;
    int current = -1;
    int minimum = 0;
    int maximum = 100;
    int value = 0;
    std::string bitmap;           // SetButtonBitmap
    unsigned transparentRgb = 0;
    int buttonType = -1;          // SetButtonStyle
    unsigned colourRgb = 0;
    bool readOnly = false;
    std::string picture;          // SetPicture's path, empty when none is shown
    unsigned pictureTransparentRgb = 0;
  };
  struct Question {
    std::string text;
    std::string caption;
    unsigned flags = 0;
  };

  // ids: the controls the window has; any other id is missing, as in a real skin.
  explicit FakeWidgetSurface(std::set<int> ids = {});

  // Scripting.
  std::deque<int> messageBoxAnswers;    // next answers; kIdOk when empty
  std::deque<int> menuAnswers;          // next chosen commands; 0 when empty
  std::deque<std::string> fileAnswers;  // next picked files; empty when none
  std::deque<std::string> folderAnswers;  // next picked folders; empty when none
  // Runs inside RunModal, as the user would act on the open window.
  std::function<void(FakeWidgetSurface&)> modalScript;

  // What happened.
  std::vector<Question> questions;
  std::vector<std::vector<MenuItem>> menus;
  std::map<int, int> timers;  // running timers: id -> interval [ms]
  int timerStarts = 0;
  int modalRuns = 0;
  bool windowShown = false;
  std::string windowText;
  bool closed = false;
  bool minimized = false;
  int frontCount = 0;
  int x = 0;
  int y = 0;
  int widthPx = 0;
  int heightPx = 0;

  // Acting as the user or the system.
  void Click(int id);
  void Select(int id, int index);
  void FireTimer(int timerId);
  bool Key(const KeyEvent& key) { return listener_ && listener_->OnKey(key); }
  // The user moves a slider to value (clamped to its range).
  void Slide(int id, int value);
  int focused = 0;        // FocusedControl's answer
  std::string clipboard;  // ClipboardText's answer
  // A right click on list item index (-1: outside every item) selects it, as the real list does.
  void RightClickItem(int id, int index);
  void DoubleClickItem(int id, int index) {
    if (listener_) listener_->OnItemActivate(id, index);
  }
  void RightClick() {
    if (listener_) listener_->OnContextMenu();
  }
  bool RequestClose();
  Control& control(int id) { return controls_.at(id); }

  // WidgetSurface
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
  int FocusedControl() const override { return focused; }
  void SetFocus(int id) override { focused = id; }
  std::string ClipboardText() const override { return clipboard; }
  void SetRange(int id, int minimum, int maximum) override;
  void SetValue(int id, int value) override;
  int Value(int id) const override;
  void SetTimer(int timerId, int intervalMs) override;
  void KillTimer(int timerId) override { timers.erase(timerId); }
  void SetWindowText(const std::string& text) override { windowText = text; }
  void ShowWindow(bool shown) override { windowShown = shown; }
  bool IsWindowShown() const override { return windowShown; }
  void Minimize() override { minimized = true; }
  void BringToFront() override;
  void SetWindowSize(int w, int h) override;
  void CenterOnScreen() override {}
  Rect WindowRect() const override { return {x, y, widthPx, heightPx}; }
  void MoveWindow(int toX, int toY) override {
    x = toX;
    y = toY;
  }
  unsigned long NativeHandle() override { return 0; }
  // The controls' native windows, by id; 0 for any other control.
  std::map<int, unsigned long> nativeHandles;
  unsigned long ControlNativeHandle(int id) override {
    auto it = nativeHandles.find(id);
    return it == nativeHandles.end() ? 0 : it->second;
  }
  int RunModal() override;
  void EndDialog(int result) override;
  void Close() override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  int TrackMenu(const std::vector<MenuItem>& items) override;
  std::string PickOpenFile(const std::string& filter, const std::string& folder) override;
  std::string PickFolder(const std::string& title, const std::string& folder) override;
  void SetButtonBitmap(int id, const std::string& bitmap, unsigned transparentRgb) override;
  void SetButtonStyle(int id, int type, unsigned colourRgb) override;
  // Shows a path that names a regular file; any other leaves the picture empty.
  bool SetPicture(int id, const std::string& path, unsigned transparentRgb) override;
  std::vector<std::string> folderTitles;  // the titles PickFolder was asked with

 private:
  const Control* find(int id) const;
  Control* find(int id);

  std::map<int, Control> controls_;
  WidgetListener* listener_ = nullptr;
  bool inModal_ = false;
  int modalResult_ = kIdCancel;
};
