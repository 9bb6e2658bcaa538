#pragma once
// The window that puts one presence subscription request to the user: allow (with the
// group the new contact goes into) or reject. It runs modally; the caller owns it.
//
// Thread: GUI thread only.

#include <string>
#include <vector>

#include "platform/gui/widget_surface.h"

namespace request_ids {
constexpr int IDW_ONLINEREQUEST = 1075;
constexpr int IDC_STA_INFO = 1076;
constexpr int IDC_STA_SUBJECT = 1077;
constexpr int IDC_CMB_GROUP = 1066;
constexpr int IDC_BTN_ALLOW = 1078;
constexpr int IDC_BTN_REJECT = 1079;
constexpr int IDC_BTN_CLOSE = 1002;
constexpr int kAllow = 1;
constexpr int kReject = 2;
}  // namespace request_ids

namespace request_text {
inline constexpr char kWants[] = " wants to communicate with you and see your online status.";
inline constexpr char kDefaultGroup[] = "Friends";
inline constexpr char kDefaultSubject[] = "Hi.";
}  // namespace request_text

class COnlineRequestWnd : public WidgetListener {
 public:
  explicit COnlineRequestWnd(WidgetSurface& surface);
  ~COnlineRequestWnd() override;
  COnlineRequestWnd(const COnlineRequestWnd&) = delete;
  COnlineRequestWnd& operator=(const COnlineRequestWnd&) = delete;

  void SetRequest(const std::string& requester, const std::string& subject);
  // Fills the window (groups in their stored order, "Friends" when there are none) and
  // runs it: kAllow, or kReject for Reject and Close.
  int DoModal(const std::vector<std::string>& groups);
  // The group chosen with Allow, "Friends" when none.
  std::string GetGroup() const;

  // WidgetListener
  void OnCommand(int controlId) override;

 private:
  WidgetSurface& surface_;
  std::string requester_;
  std::string subject_;
  std::string group_;
};
