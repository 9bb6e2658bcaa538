/*
 * Puts one request to the user in a modal dialog. SetRequest has to come before DoModal, which
 * writes the stored texts into the widgets and then blocks. Meanwhile the buttons arrive in
 * OnCommand, whose end code becomes DoModal's result.
 */
#include "app/windows/online_request_wnd.h"

#include "app/shell/main_frame.h"

using namespace request_ids;

COnlineRequestWnd::COnlineRequestWnd(WidgetSurface& surface) : surface_(surface) { surface_.SetListener(this); }

COnlineRequestWnd::~COnlineRequestWnd() { surface_.SetListener(nullptr); }

void COnlineRequestWnd::SetRequest(const std::string& requester, const std::string& subject) {
  requester_ = requester;
  subject_ = subject;
}

int COnlineRequestWnd::DoModal(const std::vector<std::string>& groups) {
  surface_.CenterOnScreen();
  // Without this a second run would list the groups twice.
  surface_.ClearItems(IDC_CMB_GROUP);
  for (const auto& name : groups)
    if (!name.empty()) surface_.AddItem(IDC_CMB_GROUP, name);
  if (surface_.ItemCount(IDC_CMB_GROUP) == 0) surface_.AddItem(IDC_CMB_GROUP, request_text::kDefaultGroup);
  surface_.SetCurrentIndex(IDC_CMB_GROUP, 0);
  surface_.SetText(IDC_STA_INFO, requester_ + request_text::kWants);
  surface_.SetText(IDC_STA_SUBJECT, subject_);
  // A result other than kAllow counts as a rejection.
  return surface_.RunModal() == kAllow ? kAllow : kReject;
}

std::string COnlineRequestWnd::GetGroup() const { return group_.empty() ? request_text::kDefaultGroup : group_; }

void COnlineRequestWnd::OnCommand(int controlId) {
  switch (controlId) {
    case IDC_BTN_ALLOW: {
      const int index = surface_.CurrentIndex(IDC_CMB_GROUP);
      // Copied before the dialog ends, for GetGroup to return later. An empty group_ reads as
      // "Friends" there.
      group_ = CMainFrame::ToAnsi(index >= 0 ? surface_.ItemText(IDC_CMB_GROUP, index) : std::string());
      surface_.EndDialog(kAllow);
      break;
    }
    case IDC_BTN_REJECT:
    case IDC_BTN_CLOSE: surface_.EndDialog(kReject); break;
    default: break;
  }
}
