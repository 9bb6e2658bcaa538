#pragma once
// The contact form: one contact's names, SIP number, e-mail, phones, group and picture,
// in three modes. View shows a stored contact and stores nothing; edit changes a stored
// contact (its key stays); add stores a new one under the key completed from the typed
// SIP number and the signed-in account's server and port. Saving goes through the
// contacts tree's store operations. It runs modally; the caller owns it for that run.
//
// Thread: GUI thread only.

#include <optional>
#include <string>
#include <string_view>

#include "platform/gui/widget_surface.h"

class CMainFrame;
class CContactsTree;

namespace details_ids {
constexpr int IDW_CONTACTDETAILS = 1052;
constexpr int IDC_EDT_FIRSTNAME = 1053;
constexpr int IDC_EDT_LASTNAME = 1054;
constexpr int IDC_EDT_NICKNAME = 1055;
constexpr int IDC_EDT_JOBTITLE = 1056;
constexpr int IDC_EDT_SIPNUMBER = 1057;
constexpr int IDC_EDT_EMAIL = 1058;
constexpr int IDC_EDT_HOMEPHONE = 1059;
constexpr int IDC_EDT_WORKPHONE = 1060;
constexpr int IDC_EDT_MOBILE = 1061;
constexpr int IDC_BTN_SAVECONTACT = 1062;
constexpr int IDC_BTN_CANCEL = 1063;
constexpr int IDC_BTN_SELECTPIC = 1064;
constexpr int IDC_STA_PIC = 1065;
constexpr int IDC_CMB_GROUP = 1066;
constexpr int IDC_BTN_CLOSE = 1002;
// Results of the modal run.
constexpr int kSaved = 1;
constexpr int kClosed = 2;
// The colour the avatar bitmaps leave out.
constexpr unsigned kPictureMaskRgb = 0xFF00FF;
}  // namespace details_ids

namespace details_text {
inline constexpr char kInformation[] = "Information";
inline constexpr char kEmptyFields[] = "The first name and SIP number do not allow empty.";
inline constexpr char kBadNumber[] =
    "The SIP number must not hold blanks, control characters or any of < > \".";
inline constexpr char kPictureFilter[] = "Bitmap Files (*.bmp)|*.bmp||";
}  // namespace details_text

class CContactDetailsWnd : public WidgetListener {
 public:
  enum Mode { kView = 0, kEdit = 1, kAdd = 2 };

  // surface: a window of the skin window IDW_CONTACTDETAILS.
  CContactDetailsWnd(CMainFrame& frame, WidgetSurface& surface);
  ~CContactDetailsWnd() override;
  CContactDetailsWnd(const CContactDetailsWnd&) = delete;
  CContactDetailsWnd& operator=(const CContactDetailsWnd&) = delete;

  // Set before the run. tree: whose store operations save (without one nothing is
  // stored). key: the stored contact's key in view and edit; in add the text put into the
  // SIP number (empty, or a number from the call history).
  void SetTree(CContactsTree* tree) { tree_ = tree; }
  void SetKey(const std::string& key) { key_ = key; }
  void SetMode(Mode mode) { mode_ = mode; }

  // Fills the form and runs it: kSaved after a save in edit or add, kClosed otherwise.
  int DoModal();

  // The key of a typed SIP number: trimmed; "@" + server (and ":" + port unless 5060)
  // appended when it has no "@"; ":" + port appended when it still has no ":" and the port
  // is not 5060; "sip:" put in front unless it starts with "sip:" in any case (which is
  // then written in lower case). Nothing for an empty number or a key with blanks,
  // control characters or any of <>".
  static std::optional<std::string> CompleteKey(std::string_view typed, const std::string& server, int port);

  // WidgetListener
  void OnCommand(int controlId) override;

 private:
  void OnCreate();
  void OnShowWindow();
  void OnSave();
  void OnSelectPicture();
  void ShowPicture(const std::string& bitmapPath);
  std::string AvatarFolder() const;

  CMainFrame& frame_;
  WidgetSurface& surface_;
  CContactsTree* tree_ = nullptr;
  // The bitmap picked in this run; emptied after saving.
  std::string picturePath_;
  std::string key_;
  Mode mode_ = kAdd;
};
