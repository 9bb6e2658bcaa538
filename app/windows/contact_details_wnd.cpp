/*
 * Fills the contact form from the store, runs it modally and turns its fields back into a record
 * on saving. DoModal fills the group list before the fields, because picking the contact's group
 * needs the entries to be there. During the run button presses arrive through OnCommand, and the
 * value given to EndDialog decides the result. The mode, set beforehand together with the tree and
 * the key, governs what is loaded, what is locked and whether saving adds or updates.
 */
#include "app/windows/contact_details_wnd.h"

#include <cctype>
#include <filesystem>
#include <vector>

#include "app/shell/halv_utility.h"
#include "app/shell/main_frame.h"
#include "app/stores/app_globals.h"
#include "app/stores/contacts_backup.h"
#include "app/windows/contacts_tree.h"

using namespace details_ids;

namespace {

constexpr int kPlainPort = 5060;  // the port a key leaves out

// The fields of the form that only view mode locks.
constexpr int kTextFields[] = {IDC_EDT_FIRSTNAME, IDC_EDT_LASTNAME,  IDC_EDT_NICKNAME,
                               IDC_EDT_JOBTITLE,  IDC_EDT_EMAIL,     IDC_EDT_HOMEPHONE,
                               IDC_EDT_WORKPHONE, IDC_EDT_MOBILE};

std::string_view Trimmed(std::string_view text) {
  constexpr char kBlanks[] = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // For " ab " first is 1 and the last non-blank is at 2, so the length is 2 - 1 + 1 = 2. The view
  // points into the caller's text and must not outlive it.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

CContactDetailsWnd::CContactDetailsWnd(CMainFrame& frame, WidgetSurface& surface) : frame_(frame), surface_(surface) {
  surface_.SetListener(this);
}

// The surface belongs to the caller and outlives the form, so it must not keep a pointer to a
// destroyed listener.
CContactDetailsWnd::~CContactDetailsWnd() { surface_.SetListener(nullptr); }

// The steps build on each other, so their order matters. With server "host" and port 5070, "100"
// becomes "100@host:5070", whose colon stops a second port, and ends as "sip:100@host:5070". With
// port 5060 the result is "sip:100@host".
std::optional<std::string> CContactDetailsWnd::CompleteKey(std::string_view typed, const std::string& server,
                                                           int port) {
  std::string key(Trimmed(typed));
  if (key.empty()) return std::nullopt;
  const std::string portText = ":" + std::to_string(port);
  if (key.find('@') == std::string::npos) {
    key += "@" + server;
    if (port != kPlainPort) key += portText;
  }
  // Must run before the scheme is added, because the colon of "sip:" would pass for a port. On
  // port 5070 "bob@host" becomes "bob@host:5070" here.
  if (key.find(':') == std::string::npos && port != kPlainPort) key += portText;
  // The scheme's case means nothing; the stored key is the one presence events name.
  if (key.size() >= 4 && HalvUtility::CompareNoCase(std::string_view(key).substr(0, 4), "sip:") == 0)
    key.replace(0, 4, "sip:");
  else
    key.insert(0, "sip:");
  if (!ContactsBackup::IsSipAddress(key)) return std::nullopt;
  return key;
}

int CContactDetailsWnd::DoModal() {
  OnCreate();
  OnShowWindow();
  return surface_.RunModal() == kSaved ? kSaved : kClosed;
}

void CContactDetailsWnd::OnCreate() {
  surface_.CenterOnScreen();
  surface_.ClearItems(IDC_CMB_GROUP);
  std::vector<std::string> groups;
  if (tree_) tree_->store().LoadGroupNames(groups);
  for (const std::string& name : groups)
    if (!name.empty()) surface_.AddItem(IDC_CMB_GROUP, frame_.ToWide(name));
  // Without a tree, or with no named group in the store, the default group is the one choice, so
  // index 0 below exists.
  if (surface_.ItemCount(IDC_CMB_GROUP) == 0) surface_.AddItem(IDC_CMB_GROUP, ContactsStore::kDefaultGroup);
  surface_.SetCurrentIndex(IDC_CMB_GROUP, 0);
}

void CContactDetailsWnd::OnShowWindow() {
  if (mode_ == kAdd) {
    surface_.SetText(IDC_EDT_SIPNUMBER, frame_.ToWide(key_));
    return;
  }
  if (key_.empty() || !tree_) return;
  const std::optional<ContactRecord> contact = tree_->store().GetContact(key_);
  if (!contact) return;
  const bool view = mode_ == kView;
  const std::pair<int, const std::string*> fields[] = {
      {IDC_EDT_FIRSTNAME, &contact->firstName}, {IDC_EDT_LASTNAME, &contact->lastName},
      {IDC_EDT_NICKNAME, &contact->nickName},   {IDC_EDT_JOBTITLE, &contact->jobTitle},
      {IDC_EDT_EMAIL, &contact->email},         {IDC_EDT_HOMEPHONE, &contact->homePhone},
      {IDC_EDT_WORKPHONE, &contact->workPhone}, {IDC_EDT_MOBILE, &contact->mobilePhone}};
  for (const auto& [id, text] : fields) surface_.SetText(id, frame_.ToWide(*text));
  for (const int id : kTextFields) surface_.SetReadOnly(id, view);
  // A stored contact's key never changes.
  surface_.SetText(IDC_EDT_SIPNUMBER, frame_.ToWide(contact->sipUri));
  surface_.SetReadOnly(IDC_EDT_SIPNUMBER, true);
  surface_.Enable(IDC_BTN_SELECTPIC, !view);
  // The whole name, in any case: "Work" is not the group "Workshop".
  int group = 0;
  // The first match ends the search. If no entry matches, group stays 0 and the first entry is
  // selected.
  for (int i = 0; i < surface_.ItemCount(IDC_CMB_GROUP); ++i) {
    if (HalvUtility::CompareNoCase(frame_.ToAnsi(surface_.ItemText(IDC_CMB_GROUP, i)), contact->groupName) == 0) {
      group = i;
      break;
    }
  }
  surface_.SetCurrentIndex(IDC_CMB_GROUP, group);
  surface_.Enable(IDC_CMB_GROUP, !view);
  ShowPicture(frame_.GetAvatarBitmapPath(contact->icon));
}

void CContactDetailsWnd::ShowPicture(const std::string& bitmapPath) {
  surface_.SetPicture(IDC_STA_PIC, bitmapPath, kPictureMaskRgb);
}

std::string CContactDetailsWnd::AvatarFolder() const {
  return std::filesystem::path(frame_.GetAvatarBitmapPath("")).parent_path().string();
}

// The choice is only remembered here and handed to the tree in OnSave, so closing the form without
// saving drops it. A cancelled picker keeps the earlier choice.
void CContactDetailsWnd::OnSelectPicture() {
  const std::string folder = AvatarFolder();
  HalvUtility::CreatePrivateFolder(folder);
  const std::string path = surface_.PickOpenFile(details_text::kPictureFilter, folder);
  if (path.empty()) return;
  // A picture that cannot be shown is still the one chosen.
  ShowPicture(path);
  picturePath_ = frame_.ToAnsi(path);
}

void CContactDetailsWnd::OnSave() {
  if (mode_ == kView) {
    surface_.EndDialog(kClosed);
    return;
  }
  ContactRecord contact;
  contact.firstName = frame_.ToAnsi(surface_.GetText(IDC_EDT_FIRSTNAME));
  contact.lastName = frame_.ToAnsi(surface_.GetText(IDC_EDT_LASTNAME));
  contact.nickName = frame_.ToAnsi(surface_.GetText(IDC_EDT_NICKNAME));
  contact.jobTitle = frame_.ToAnsi(surface_.GetText(IDC_EDT_JOBTITLE));
  const std::string typed = frame_.ToAnsi(surface_.GetText(IDC_EDT_SIPNUMBER));
  if (contact.firstName.empty() || Trimmed(typed).empty()) {
    surface_.MessageBox(details_text::kEmptyFields, details_text::kInformation, kMbIconInformation);
    return;
  }
  // Edit uses the key the contact was loaded under, not the field's text, so the update reaches
  // the same stored contact.
  if (mode_ == kEdit) {
    contact.sipUri = key_;
  } else if (auto key = CompleteKey(typed, g_Account.ProxyServer, g_Account.ProxyPort)) {
    contact.sipUri = std::move(*key);
  } else {
    surface_.MessageBox(details_text::kBadNumber, details_text::kInformation, kMbIconInformation);
    return;
  }
  contact.email = frame_.ToAnsi(surface_.GetText(IDC_EDT_EMAIL));
  contact.homePhone = frame_.ToAnsi(surface_.GetText(IDC_EDT_HOMEPHONE));
  contact.workPhone = frame_.ToAnsi(surface_.GetText(IDC_EDT_WORKPHONE));
  contact.mobilePhone = frame_.ToAnsi(surface_.GetText(IDC_EDT_MOBILE));
  contact.groupName = frame_.ToAnsi(surface_.GetText(IDC_CMB_GROUP));
  if (contact.groupName.empty()) contact.groupName = ContactsStore::kDefaultGroup;
  // An empty picturePath_ means no picture was picked; UpdateContact then keeps the stored icon.
  if (tree_) {
    // A new contact is subscribed to by the tree once it is stored.
    if (mode_ == kAdd) tree_->AddContact(contact, picturePath_, false, false, 0);
    else tree_->UpdateContact(contact, picturePath_);
    picturePath_.clear();
  }
  surface_.EndDialog(kSaved);
}

void CContactDetailsWnd::OnCommand(int controlId) {
  switch (controlId) {
    case IDC_BTN_SAVECONTACT: OnSave(); break;
    case IDC_BTN_SELECTPIC: OnSelectPicture(); break;
    case IDC_BTN_CANCEL:
    case IDC_BTN_CLOSE: surface_.EndDialog(kClosed); break;
    default: break;
  }
}
