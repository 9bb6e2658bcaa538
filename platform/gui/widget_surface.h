#pragma once
// The small interface through which window logic talks to its widgets, so the logic of
// every window runs against a fake in tests. Controls are named by their skin id.
//
// Thread: GUI thread only (the real surface is a Qt widget).

#include <string>
#include <vector>

// Message-box flags and answers, with the values of the desktop's classic message box.
enum MessageBoxFlags : unsigned {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbYesNo = 0x4,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
};
enum DialogResult : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

// One popup-menu row: a command id and its text; a zero command is a separator, unless
// the row opens a submenu (then its command is not used).
struct MenuItem {
  MenuItem(int commandId = 0, std::string itemText = {}) : command(commandId), text(std::move(itemText)) {}
  MenuItem(std::string itemText, std::vector<MenuItem> items) : text(std::move(itemText)), submenu(std::move(items)) {}
  int command = 0;
  std::string text;
  std::vector<MenuItem> submenu;
};

// Questions to the user that wait for an answer.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // The button pressed (DialogResult).
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // The chosen command, 0 when the menu was dismissed.
  virtual int TrackMenu(const std::vector<MenuItem>& items) = 0;
  // The chosen file, empty when cancelled. filter: "Name (*.ext)|*.ext||".
  virtual std::string PickOpenFile(const std::string& filter, const std::string& folder) = 0;
  // The chosen existing folder (a file-system path), empty when cancelled; the browser
  // opens at folder.
  virtual std::string PickFolder(const std::string& title, const std::string& folder) = 0;
};

// A key pressed in a window or any of its controls, seen before the focused control gets
// it. key: the key's code on a US layout whatever the modifiers ('0'-'9' and 'A'-'Z' as
// those characters, so Shift+2 is '2' with shift), or one of the named codes below;
// 0 for keys without one.
struct KeyEvent {
  enum Code : int {
    kBackspace = 0x08,
    kEnter = 0x0D,  // Return and the keypad's Enter
    kEscape = 0x1B,
    kDelete = 0x2E,
    kStar = '*',    // the keypad's '*'
  };
  int key = 0;
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool keypad = false;  // from the numeric keypad
  std::string text;     // what the key types, empty when nothing
};

// What the widgets report back to the window logic.
class WidgetListener {
 public:
  virtual ~WidgetListener() = default;
  virtual void OnCommand(int /*controlId*/) {}            // button pressed, box toggled
  virtual void OnSelectionChange(int /*controlId*/) {}    // list or combo selection
  virtual void OnTimer(int /*timerId*/) {}
  // A right click on the window's body.
  virtual void OnContextMenu() {}
  // A key pressed in the window or one of its controls, before the control sees it. True
  // when the window used it (the control then never sees it).
  virtual bool OnKey(const KeyEvent& /*key*/) { return false; }
  // A right click in a list: index is the item under the pointer, already selected by the
  // surface, or -1 outside every item.
  virtual void OnItemMenu(int /*controlId*/, int /*index*/) {}
  // A double click with the left button on a list item.
  virtual void OnItemActivate(int /*controlId*/, int /*index*/) {}
  // A slider moved by the user (mouse or keyboard steps); not reported for SetValue.
  virtual void OnValueChange(int /*controlId*/) {}
  // The window's close request (title-bar button, window manager); true lets it close.
  virtual bool OnCloseRequest() { return true; }
};

class WidgetSurface : public Prompter {
 public:
  virtual void SetListener(WidgetListener* listener) = 0;

  // Any control.
  virtual bool HasControl(int id) const = 0;
  virtual void SetText(int id, const std::string& text) = 0;
  virtual std::string GetText(int id) const = 0;
  // Adds text at the end of an edit; a multi-line edit shows its end afterwards. A long
  // transcript grows by what was added instead of being set again whole.
  virtual void AppendText(int id, const std::string& text) = 0;
  virtual void SetCheck(int id, bool checked) = 0;
  virtual bool GetCheck(int id) const = 0;
  virtual void Enable(int id, bool enabled) = 0;
  virtual void Show(int id, bool shown) = 0;
  virtual bool IsShown(int id) const = 0;
  // An edit whose text can be read and copied but not changed by the user.
  virtual void SetReadOnly(int id, bool readOnly) = 0;

  // Lists and combo boxes.
  virtual void ClearItems(int id) = 0;
  virtual int AddItem(int id, const std::string& text) = 0;  // index of the new item, -1 on failure
  virtual int ItemCount(int id) const = 0;
  virtual std::string ItemText(int id, int index) const = 0;
  virtual void SetCurrentIndex(int id, int index) = 0;  // -1 clears the selection
  virtual int CurrentIndex(int id) const = 0;
  // A list item at index (the end when index is past it) drawn in two lines, text above
  // secondLine, after an icon: a bitmap of the skin folder whose name is matched without
  // regard to case (nothing is drawn when there is none). The new item's index, -1 on
  // failure.
  virtual int InsertItem(int id, int index, const std::string& text, const std::string& secondLine,
                         const std::string& iconFile) = 0;
  // Removes one list item; nothing for an index out of range.
  virtual void RemoveItem(int id, int index) = 0;

  // The control that holds the keyboard focus (a control whose own child, such as a combo
  // box's edit field, has it counts), 0 when none of this window's controls has it.
  virtual int FocusedControl() const = 0;
  // Gives a control the keyboard focus.
  virtual void SetFocus(int id) = 0;
  // The desktop clipboard's plain text, empty when it holds none.
  virtual std::string ClipboardText() const = 0;

  // Sliders and progress bars.
  virtual void SetRange(int id, int minimum, int maximum) = 0;
  virtual void SetValue(int id, int value) = 0;
  virtual int Value(int id) const = 0;

  // Owner-drawn buttons (FooButton): a bitmap of the skin folder drawn with the pixels of
  // transparentRgb (0xRRGGBB) left out; or a plain look of the button kit's type drawn in
  // colourRgb.
  virtual void SetButtonBitmap(int id, const std::string& bitmap, unsigned transparentRgb) = 0;
  virtual void SetButtonStyle(int id, int type, unsigned colourRgb) = 0;
  // A picture control shows the bitmap file at path (any folder) at its top-left corner,
  // at its own size, with the pixels of transparentRgb (0xRRGGBB) left out; the previous
  // picture goes. False, with the control left empty, when the file cannot be read.
  virtual bool SetPicture(int id, const std::string& path, unsigned transparentRgb) = 0;

  // Timers by id; setting an id that runs already restarts it with the new interval.
  virtual void SetTimer(int timerId, int intervalMs) = 0;
  virtual void KillTimer(int timerId) = 0;

  // The window itself.
  virtual void SetWindowText(const std::string& text) = 0;  // its title on the desktop
  virtual void ShowWindow(bool shown) = 0;
  virtual bool IsWindowShown() const = 0;
  virtual void Minimize() = 0;
  virtual void BringToFront() = 0;
  virtual void SetWindowSize(int widthPx, int heightPx) = 0;
  // The outer place of the window on the screen, and moving it there.
  struct Rect {
    int x = 0, y = 0, widthPx = 0, heightPx = 0;
  };
  virtual Rect WindowRect() const = 0;
  virtual void MoveWindow(int x, int y) = 0;
  virtual void CenterOnScreen() = 0;
  // The native window handle (X11 window id), 0 when there is none.
  virtual unsigned long NativeHandle() = 0;
  // The native window of a control that others draw into (skin type NativeView): the
  // window's own painting never covers it. 0 when the window has no such control.
  virtual unsigned long ControlNativeHandle(int /*id*/) { return 0; }

  // Modal run: returns the result given to EndDialog, kIdCancel when the window is closed.
  virtual int RunModal() = 0;
  virtual void EndDialog(int result) = 0;
  // Closes the window for good (the close request is not asked).
  virtual void Close() = 0;
};
