/*
 * Stands in for a window by holding the state of its controls in a map by id, with no real
 * widgets. Calls that act as the user, such as Click() or Slide(), update that state and then
 * notify the listener; the plain setters change it silently. Dialogs, menus and pickers return at
 * once with the next answer queued for them, or a default when the queue is empty. Calls for an id
 * the constructor was not given do nothing or return an empty value.
 */
#include "platform/gui/fake_widget_surface.h"

#include <algorithm>
#include <filesystem>

FakeWidgetSurface::FakeWidgetSurface(std::set<int> ids) {
  // Indexing the map creates the control with its default state; find() later never adds one.
  for (int id : ids) controls_[id];
}

const FakeWidgetSurface::Control* FakeWidgetSurface::find(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

FakeWidgetSurface::Control* FakeWidgetSurface::find(int id) {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

void FakeWidgetSurface::Click(int id) {
  Control* c = find(id);
  if (!c || !c->enabled) return;
  if (listener_) listener_->OnCommand(id);
}

// SetCurrentIndex() alone stays silent; the listener hears of a choice only through here.
void FakeWidgetSurface::Select(int id, int index) {
  SetCurrentIndex(id, index);
  if (listener_) listener_->OnSelectionChange(id);
}

// A timer not set, or cleared by Close(), does not fire. Firing leaves the entry in place, so the
// same timer can fire repeatedly.
void FakeWidgetSurface::FireTimer(int timerId) {
  if (timers.count(timerId) && listener_) listener_->OnTimer(timerId);
}

void FakeWidgetSurface::Slide(int id, int value) {
  Control* c = find(id);
  if (!c || !c->enabled) return;
  // Stored before the notification, so a listener that calls Value() sees the new, clamped
  // position.
  SetValue(id, value);
  if (listener_) listener_->OnValueChange(id);
}

// The listener can refuse, which leaves the window open; without a listener it always closes.
// Calling Close() directly does not ask.
bool FakeWidgetSurface::RequestClose() {
  const bool allowed = !listener_ || listener_->OnCloseRequest();
  if (allowed) Close();
  return allowed;
}

void FakeWidgetSurface::SetText(int id, const std::string& text) {
  if (Control* c = find(id)) c->text = text;
}

void FakeWidgetSurface::AppendText(int id, const std::string& text) {
  if (Control* c = find(id)) c->text += text;
}

std::string FakeWidgetSurface::GetText(int id) const {
  const Control* c = find(id);
  if (!c) return {};
  // An editable combo's text is its edit line; a pick from the list fills it.
  return c->text;
}

void FakeWidgetSurface::SetCheck(int id, bool checked) {
  if (Control* c = find(id)) c->checked = checked;
}

bool FakeWidgetSurface::GetCheck(int id) const {
  const Control* c = find(id);
  return c && c->checked;
}

void FakeWidgetSurface::Enable(int id, bool enabled) {
  if (Control* c = find(id)) c->enabled = enabled;
}

void FakeWidgetSurface::Show(int id, bool shown) {
  if (Control* c = find(id)) c->shown = shown;
}

bool FakeWidgetSurface::IsShown(int id) const {
  const Control* c = find(id);
  return c && c->shown;
}

// The three lists run in parallel, one entry per item, and must change together. The control's
// text is kept.
void FakeWidgetSurface::ClearItems(int id) {
  if (Control* c = find(id)) {
    c->items.clear();
    c->secondLines.clear();
    c->icons.clear();
    c->current = -1;
  }
}

int FakeWidgetSurface::AddItem(int id, const std::string& text) {
  Control* c = find(id);
  if (!c) return -1;
  return InsertItem(id, static_cast<int>(c->items.size()), text, {}, {});
}

int FakeWidgetSurface::InsertItem(int id, int index, const std::string& text, const std::string& secondLine,
                                  const std::string& iconFile) {
  Control* c = find(id);
  if (!c) return -1;
  // An index out of range goes to the nearer end: with 3 items, 10 becomes 3 (append) and -1
  // becomes 0.
  const int at = std::clamp(index, 0, static_cast<int>(c->items.size()));
  c->items.insert(c->items.begin() + at, text);
  c->secondLines.insert(c->secondLines.begin() + at, secondLine);
  c->icons.insert(c->icons.begin() + at, iconFile);
  // Keeps the selection on the same item: with item 2 selected, an insert at 1 moves it to 3. With
  // none selected, -1 is below every position and stays.
  if (c->current >= at) ++c->current;
  return at;
}

void FakeWidgetSurface::RemoveItem(int id, int index) {
  Control* c = find(id);
  if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return;
  c->items.erase(c->items.begin() + index);
  c->secondLines.erase(c->secondLines.begin() + index);
  c->icons.erase(c->icons.begin() + index);
  // Removing the selected item leaves none selected, and its text stays in the control. Removing
  // one before it shifts the index down, so 3 becomes 2.
  if (c->current == index) c->current = -1;
  else if (c->current > index) --c->current;
}

void FakeWidgetSurface::RightClickItem(int id, int index) {
  // A negative index means no item was hit: the selection stays, but the listener is still told,
  // with that index.
  if (index >= 0) SetCurrentIndex(id, index);
  if (listener_) listener_->OnItemMenu(id, index);
}

int FakeWidgetSurface::ItemCount(int id) const {
  const Control* c = find(id);
  return c ? static_cast<int>(c->items.size()) : 0;
}

std::string FakeWidgetSurface::ItemText(int id, int index) const {
  const Control* c = find(id);
  if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return {};
  return c->items[index];
}

// An index out of range clears the selection but keeps the text; a valid one also copies the item
// into the text, replacing what was there.
void FakeWidgetSurface::SetCurrentIndex(int id, int index) {
  Control* c = find(id);
  if (!c) return;
  if (index < 0 || index >= static_cast<int>(c->items.size())) {
    c->current = -1;
    return;
  }
  c->current = index;
  c->text = c->items[index];
}

int FakeWidgetSurface::CurrentIndex(int id) const {
  const Control* c = find(id);
  return c ? c->current : -1;
}

void FakeWidgetSurface::SetRange(int id, int minimum, int maximum) {
  if (Control* c = find(id)) {
    c->minimum = minimum;
    c->maximum = maximum;
  }
}

void FakeWidgetSurface::SetValue(int id, int value) {
  // With a range of 0 to 100, 150 is stored as 100 and -5 as 0. SetRange() does not clamp again,
  // so a value set earlier stays until the next call.
  if (Control* c = find(id)) c->value = value < c->minimum ? c->minimum : value > c->maximum ? c->maximum : value;
}

int FakeWidgetSurface::Value(int id) const {
  const Control* c = find(id);
  return c ? c->value : 0;
}

void FakeWidgetSurface::SetTimer(int timerId, int intervalMs) {
  // Setting a running timer again replaces its interval, yet still counts as another start.
  timers[timerId] = intervalMs;
  ++timerStarts;
}

void FakeWidgetSurface::BringToFront() {
  windowShown = true;
  minimized = false;
  ++frontCount;
}

void FakeWidgetSurface::SetWindowSize(int w, int h) {
  widthPx = w;
  heightPx = h;
}

// Does not wait: modalScript plays the user's part while the dialog counts as open, typically
// ending in EndDialog(). Without a script, or when it ends without a result, the answer is
// kIdCancel.
int FakeWidgetSurface::RunModal() {
  ++modalRuns;
  inModal_ = true;
  modalResult_ = kIdCancel;
  windowShown = true;
  if (modalScript) modalScript(*this);
  inModal_ = false;
  windowShown = false;
  return modalResult_;
}

void FakeWidgetSurface::EndDialog(int result) {
  // Only the first call during a modal run sets the result, as inModal_ is cleared right after;
  // later ones are ignored.
  if (inModal_) modalResult_ = result;
  inModal_ = false;
}

void FakeWidgetSurface::Close() {
  closed = true;
  windowShown = false;
  timers.clear();
}

int FakeWidgetSurface::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  // Recorded before the answer is chosen, so a question answered by default is kept too.
  questions.push_back({text, caption, flags});
  if (messageBoxAnswers.empty()) return kIdOk;
  const int answer = messageBoxAnswers.front();
  messageBoxAnswers.pop_front();
  return answer;
}

int FakeWidgetSurface::TrackMenu(const std::vector<MenuItem>& items) {
  menus.push_back(items);
  // With no answer queued the menu counts as dismissed, reported as 0.
  if (menuAnswers.empty()) return 0;
  const int answer = menuAnswers.front();
  menuAnswers.pop_front();
  return answer;
}

std::string FakeWidgetSurface::PickOpenFile(const std::string&, const std::string&) {
  // An empty path stands for a cancelled dialog.
  if (fileAnswers.empty()) return {};
  std::string answer = fileAnswers.front();
  fileAnswers.pop_front();
  return answer;
}

std::string FakeWidgetSurface::PickFolder(const std::string& title, const std::string&) {
  folderTitles.push_back(title);
  if (folderAnswers.empty()) return {};
  std::string answer = folderAnswers.front();
  folderAnswers.pop_front();
  return answer;
}

void FakeWidgetSurface::SetButtonBitmap(int id, const std::string& bitmap, unsigned transparentRgb) {
  if (Control* c = find(id)) {
    c->bitmap = bitmap;
    c->transparentRgb = transparentRgb;
  }
}

void FakeWidgetSurface::SetButtonStyle(int id, int type, unsigned colourRgb) {
  if (Control* c = find(id)) {
    c->buttonType = type;
    c->colourRgb = colourRgb;
  }
}

void FakeWidgetSurface::SetReadOnly(int id, bool readOnly) {
  if (Control* c = find(id)) c->readOnly = readOnly;
}

bool FakeWidgetSurface::SetPicture(int id, const std::string& path, unsigned transparentRgb) {
  Control* c = find(id);
  if (!c) return false;
  // With an error code passed in, a path that cannot be examined counts as unreadable instead of
  // throwing.
  std::error_code error;
  const bool readable = std::filesystem::is_regular_file(path, error);
  // A failed load clears the picture shown before rather than keeping it.
  c->picture = readable ? path : std::string();
  c->pictureTransparentRgb = transparentRgb;
  return readable;
}
