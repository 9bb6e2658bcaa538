/*
 * Shows the contacts as a two-level tree, groups above contacts, and carries out the user's
 * commands on them. A contact item's record sits in data_, and byKey_ leads from the folded key to
 * the item. InsertContactItem and TakeContactItem change both maps together with the tree, so
 * contact items must come and go through them. Adding, deleting and dropping a contact write to
 * the store first and touch the tree only if that succeeded. Chat windows share the records, which
 * is why a move reinserts the same record instead of making a new one.
 */
#include "app/windows/contacts_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "app/shell/halv_utility.h"
#include "app/shell/main_frame.h"
#include "app/stores/contacts_backup.h"
#include "app/windows/chat_wnd.h"
#include "app/windows/contact_details_wnd.h"

using namespace contacts_ids;

namespace {

constexpr int kContactRows = 2;  // a contact item is two base rows high

bool SameNoCase(const std::string& a, const std::string& b) { return HalvUtility::CompareNoCase(a, b) == 0; }

std::vector<MenuItem> BlankMenu() {
  return {{ID_CONTACT_ADD, "Add Contact"},        {0, ""}, {ID_CONTACTS_EXPORT, "Export Contacts"},
          {ID_CONTACTS_IMPORT, "Import Contacts"}, {0, ""}, {ID_GROUP_CREATE, "Create New Group"}};
}

std::vector<MenuItem> GroupMenu() {
  return {{ID_GROUP_CREATE, "Create New Group"}, {ID_GROUP_DELETE, "Delete Group"},
          {ID_GROUP_RENAME, "Rename Group"},      {0, ""},
          {ID_CONTACT_ADD, "Add Contact"},        {0, ""},
          {ID_CONTACTS_EXPORT, "Export Contacts"}, {ID_CONTACTS_IMPORT, "Import Contacts"}};
}

std::vector<MenuItem> ContactMenu() {
  MenuItem call{"Call", {{ID_CALL_SIP, "Call Sip Number"},
                            {ID_CALL_WORK, "Call Work Phone"},
                            {ID_CALL_HOME, "Call Home Phone"},
                            {ID_CALL_MOBILE, "Call Mobile Phone"}}};
  return {call,
          {ID_CONTACT_MESSAGE, "Instant Message"},
          {0, ""},
          {ID_CONTACT_ADD, "Add Contact"},
          {ID_CONTACT_DELETE, "Delete Contact"},
          {ID_CONTACT_EDIT, "Edit Contact Info..."},
          {ID_CONTACT_VIEW, "View Contact Info..."},
          {0, ""},
          {ID_CONTACTS_EXPORT, "Export Contacts"},
          {ID_CONTACTS_IMPORT, "Import Contacts"},
          {0, ""},
          {ID_GROUP_CREATE, "Create New Group"},
          {0, ""},
          {ID_CONTACT_HISTORY, "View Message History..."}};
}

}  // namespace

CContactsTree::CContactsTree(CMainFrame& frame, TreeSurface& tree, Prompter& prompter, HalvSQL& db)
    : frame_(frame), tree_(tree), prompter_(prompter), store_(db) {
  tree_.SetListener(this);
}

CContactsTree::~CContactsTree() { tree_.SetListener(nullptr); }

bool CContactsTree::IsOffline(const std::string& status) {
  return status.empty() || SameNoCase(status, contacts_text::kOffline);
}

// Zero means not found, but as a parent it means the root, so callers must test the result before
// inserting a contact beneath it.
TreeItem CContactsTree::FindGroupItem(const std::string& name) const {
  for (TreeItem group : tree_.Children(0)) {
    if (SameNoCase(frame_.ToAnsi(tree_.ItemText(group)), name)) return group;
  }
  return 0;
}

TreeItem CContactsTree::AddGroupItem(const std::string& name) {
  return tree_.InsertItem(0, frame_.ToWide(name), false);
}

// Keys that differ only in letter case share one index entry: "sip:bob@host" and "SIP:Bob@host"
// both give "SIP:BOB@HOST". Lookups and changes of byKey_ must go through this.
std::string CContactsTree::KeyIndex(const std::string& key) {
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

TreeItem CContactsTree::FindContactItem(const std::string& key) const {
  auto it = byKey_.find(KeyIndex(key));
  return it == byKey_.end() ? 0 : it->second;
}

// Null for a group or an unknown item, since only contacts have an entry in data_. The pointer is
// lent and must not be kept past the item's deletion.
const ContactItemData* CContactsTree::DataOf(TreeItem item) const {
  auto it = data_.find(item);
  return it == data_.end() ? nullptr : it->second.get();
}

void CContactsTree::ShowLook(TreeItem item) {
  if (const ContactItemData* d = DataOf(item)) tree_.SetItemLook(item, {d->name, d->sipUri, d->status, d->iconPath});
}

// The order matters: the key is read before the record is moved into data_, and ShowLook finds the
// record there, so it comes after the move. If the tree gives no item, neither map changes.
TreeItem CContactsTree::InsertContactItem(TreeItem group, std::shared_ptr<ContactItemData> data, bool first) {
  const TreeItem item = tree_.InsertItem(group, "", first);
  if (!item) return 0;
  tree_.SetItemRows(item, kContactRows);
  // The first item of a key is the one found, as a search in tree order would.
  byKey_.emplace(KeyIndex(data->sipUri), item);
  data_[item] = std::move(data);
  ShowLook(item);
  // During a load the refresh waits for EndLoad, so it runs once and not for each contact.
  if (!loading_) RefreshGroups();
  return item;
}

// The counterpart of InsertContactItem: the caller receives the record and either reinserts it or
// lets it go. An item without a record gives null but is still deleted from the tree.
std::shared_ptr<ContactItemData> CContactsTree::TakeContactItem(TreeItem item) {
  std::shared_ptr<ContactItemData> data;
  if (auto it = data_.find(item); it != data_.end()) {
    data = std::move(it->second);
    data_.erase(it);
    // Two items can carry the same key while the index names one of them, so taking the other must
    // leave that entry alone.
    if (auto k = byKey_.find(KeyIndex(data->sipUri)); k != byKey_.end() && k->second == item) byKey_.erase(k);
  }
  tree_.DeleteItem(item);
  return data;
}

void CContactsTree::EndLoad() {
  loading_ = false;
  RefreshGroups();
}

// Leaves the groups expanded whatever their state was before, including those the user had
// collapsed.
void CContactsTree::RefreshGroups() {
  for (TreeItem group : tree_.Children(0)) {
    tree_.Expand(group, false);
    tree_.Expand(group, true);
  }
}

// Changes the tree alone and stores nothing. The group must already be shown, otherwise 0 is
// returned and nothing is added. An empty status is recorded as kOffline and the contact is not
// put first; with "Busy" it goes to the front of its group.
TreeItem CContactsTree::AddContactItem(const std::string& name, const std::string& key, const std::string& group,
                                       const std::string& iconPath, const std::string& status) {
  const TreeItem groupItem = FindGroupItem(group);
  if (!groupItem) return 0;
  auto data = std::make_unique<ContactItemData>();
  data->name = name;
  data->sipUri = key;
  data->status = IsOffline(status) ? contacts_text::kOffline : status;
  data->iconPath = iconPath;
  const bool first = !IsOffline(data->status);
  return InsertContactItem(groupItem, std::move(data), first);
}

// The item is deleted and made anew, so a handle to it from before the call must not be used
// afterwards; the record stays the same. An unknown key changes nothing and reports kOffline.
std::string CContactsTree::SetContactStatus(const std::string& key, bool toTop, const std::string& status) {
  const TreeItem item = FindContactItem(key);
  if (!item) return contacts_text::kOffline;
  const TreeItem group = tree_.Parent(item);
  // Read before the item is taken, because the selection cannot survive the deletion of its item.
  const bool selected = tree_.Selected() == item;
  std::shared_ptr<ContactItemData> data = TakeContactItem(item);
  const std::string previous = data->status;
  data->status = status;
  const TreeItem moved = InsertContactItem(group, std::move(data), toTop);
  if (selected) tree_.Select(moved);
  return previous;
}

// The chat window has to go first, while the record still holds the key that finds it. With
// freeData false the window is left alone. The result is -1 when there is no such item.
int CContactsTree::DeleteContactItem(TreeItem item, bool freeData) {
  if (!item || !tree_.Exists(item)) return -1;
  if (freeData) {
    if (const ContactItemData* data = DataOf(item)) frame_.RemoveChatWindow(data->sipUri);
  }
  // The record goes with the item; a move takes it out first (TakeContactItem).
  TakeContactItem(item);
  return 0;
}

// Contacts are deleted one by one before their group, so that their records, index entries and
// chat windows go too. The list of children is a copy, as the loop changes the tree. With
// onlyWhenEmpty a group that has contacts stays untouched and -1 is returned.
int CContactsTree::DeleteGroupItem(TreeItem item, bool onlyWhenEmpty) {
  if (!item || !tree_.Exists(item)) return -1;
  const std::vector<TreeItem> children = tree_.Children(item);
  if (onlyWhenEmpty && !children.empty()) return -1;
  for (TreeItem child : children) DeleteContactItem(child, true);
  tree_.DeleteItem(item);
  return 0;
}

void CContactsTree::DeleteAllContacts() {
  for (TreeItem group : tree_.Children(0)) {
    for (TreeItem item : tree_.Children(group)) DeleteContactItem(item, true);
  }
}

void CContactsTree::DeleteEmptyGroups() {
  for (TreeItem group : tree_.Children(0)) {
    if (tree_.Children(group).empty()) tree_.DeleteItem(group);
  }
  // The group being renamed may just have been deleted, and OnEndLabelEdit must not go on
  // comparing items with its handle.
  if (renaming_ && !tree_.Exists(renaming_)) renaming_ = 0;
}

void CContactsTree::Subscribe(const std::string& key) {
  frame_.Api().presenceSubscribeContact(frame_.CoreHandle(), key.c_str(), contacts_text::kSubscribeSubject);
}

void CContactsTree::TellNotStored() {
  prompter_.MessageBox(contacts_text::kNotStored, contacts_text::kCaption, kMbIconWarning);
}

// With fromRequest set, a key that is already stored only has its acceptance updated, without a
// message. Otherwise the user is told that the contact exists and nothing changes. An empty key is
// refused silently.
bool CContactsTree::AddContact(const ContactRecord& contact, const std::string& picturePath, bool fromRequest,
                               bool accepted, long subscriptionId) {
  if (contact.sipUri.empty()) return false;
  if (store_.ContactExists(contact.sipUri)) {
    if (fromRequest) return store_.SetAcceptance(contact.sipUri, accepted, subscriptionId);
    prompter_.MessageBox(contacts_text::kContactExists, contacts_text::kAddContactCaption, kMbIconInformation);
    return false;
  }
  ContactRecord row = contact;
  row.icon = frame_.GetAvatarIconPath(picturePath);
  row.blocked = 0;
  row.subscribed = 1;
  row.acceptedSubscribed = accepted ? 1 : 0;
  row.subscribeId = subscriptionId;
  if (row.groupName.empty()) row.groupName = ContactsStore::kDefaultGroup;
  TreeItem group = FindGroupItem(row.groupName);
  // A group the tree does not show is stored first, so the contact is never stored unseen.
  if ((!group && !store_.AddGroupRow(row.groupName)) || !store_.InsertContact(row)) {
    TellNotStored();
    return false;
  }
  if (!group) group = AddGroupItem(row.groupName);
  auto data = std::make_unique<ContactItemData>();
  data->name = row.DisplayName();
  data->sipUri = row.sipUri;
  data->status = contacts_text::kOffline;
  data->iconPath = row.icon;
  InsertContactItem(group, std::move(data), false);
  // Comes after the insertion because SetContactStatus needs the item: a status for a key without
  // one is dropped.
  Subscribe(row.sipUri);
  return true;
}

bool CContactsTree::UpdateContact(const ContactRecord& contact, const std::string& picturePath) {
  if (contact.sipUri.empty() || !store_.ContactExists(contact.sipUri)) return false;
  ContactRecord row = contact;
  // Without a new picture the stored icon is carried over, since the whole row is about to be
  // written.
  row.icon = picturePath.empty() ? store_.GetContactIcon(contact.sipUri) : frame_.GetAvatarIconPath(picturePath);
  if (!store_.UpdateContact(row)) {
    TellNotStored();
    return false;
  }
  // The item stays in its group until the next load shows the new one.
  const TreeItem item = FindContactItem(row.sipUri);
  // A contact that is stored but not shown gives item 0, which has no record, so only the store
  // changes. The record is changed in place, so a chat window sharing it sees the new name as
  // well.
  if (auto it = data_.find(item); it != data_.end()) {
    it->second->name = row.DisplayName();
    it->second->iconPath = row.icon;
    ShowLook(item);
  }
  return true;
}

// A non-zero result is certain to have a record, so callers use DataOf on it without a null check.
TreeItem CContactsTree::SelectedContact() const {
  const TreeItem item = tree_.Selected();
  return item && !IsGroupItem(item) && DataOf(item) ? item : 0;
}

TreeItem CContactsTree::SelectedGroup() const {
  const TreeItem item = tree_.Selected();
  return IsGroupItem(item) ? item : 0;
}

void CContactsTree::OnCommand(int command) {
  const TreeItem contact = SelectedContact();
  switch (command) {
    case ID_GROUP_CREATE: OnCreateGroup(); break;
    case ID_GROUP_RENAME: OnRenameGroup(); break;
    case ID_GROUP_DELETE: OnDeleteGroup(); break;
    case ID_CONTACT_DELETE: OnDeleteContact(); break;
    case ID_CONTACT_MESSAGE: OnInstantMessage(); break;
    case ID_CALL_SIP:
      if (contact) frame_.CallNumber(DataOf(contact)->sipUri);
      break;
    case ID_CALL_WORK: CallPhone(ContactsStore::Phone::Work); break;
    case ID_CALL_HOME: CallPhone(ContactsStore::Phone::Home); break;
    case ID_CALL_MOBILE: CallPhone(ContactsStore::Phone::Mobile); break;
    case ID_CONTACT_ADD: RunContactForm("", CContactDetailsWnd::kAdd); break;
    case ID_CONTACT_VIEW:
    case ID_CONTACT_EDIT:
      if (contact)
        RunContactForm(DataOf(contact)->sipUri,
                       command == ID_CONTACT_VIEW ? CContactDetailsWnd::kView : CContactDetailsWnd::kEdit);
      break;
    case ID_CONTACTS_EXPORT: OnExportContacts(); break;
    case ID_CONTACTS_IMPORT: OnImportContacts(); break;
    default: break;  // the message history does nothing
  }
}

void CContactsTree::AddContactWithNumber(const std::string& number) {
  RunContactForm(number, CContactDetailsWnd::kAdd);
}

void CContactsTree::RunContactForm(const std::string& key, int mode) {
  // Declared before the form so that it is destroyed after it; the form's destructor still uses
  // the surface to detach itself.
  std::unique_ptr<WidgetSurface> surface = frame_.CreatePopupWindow(details_ids::IDW_CONTACTDETAILS);
  if (!surface) return;
  CContactDetailsWnd form(frame_, *surface);
  form.SetTree(this);
  form.SetKey(key);
  form.SetMode(static_cast<CContactDetailsWnd::Mode>(mode));
  form.DoModal();
}

void CContactsTree::CallPhone(ContactsStore::Phone phone) {
  const TreeItem contact = SelectedContact();
  if (!contact) return;
  const std::string number = store_.GetPhone(DataOf(contact)->sipUri, phone);
  if (!number.empty()) frame_.CallNumber(frame_.ToWide(number));
}

// Puts in a nameless group and opens its label; nothing is stored until OnEndLabelEdit accepts a
// name. Clearing renaming_ makes that method add a group and not rename one.
void CContactsTree::OnCreateGroup() {
  const TreeItem item = tree_.InsertItem(0, "", false);
  if (!item) return;
  renaming_ = 0;
  tree_.Expand(item, true);
  tree_.SetFocus();
  tree_.EditLabel(item);
}

void CContactsTree::OnRenameGroup() {
  const TreeItem group = SelectedGroup();
  if (!group) return;
  // Nothing is stored until a new name is accepted.
  renaming_ = group;
  renamingFrom_ = frame_.ToAnsi(tree_.ItemText(group));
  tree_.Expand(group, true);
  tree_.SetFocus();
  tree_.EditLabel(group);
}

void CContactsTree::OnDeleteGroup() {
  const TreeItem group = SelectedGroup();
  if (!group) return;
  const std::string name = frame_.ToAnsi(tree_.ItemText(group));
  if (SameNoCase(name, ContactsStore::kDefaultGroup) || !tree_.Children(group).empty()) return;
  // A group still without a name has no row in the store, so it is only taken off the tree.
  if (!name.empty() && !store_.DeleteGroupRow(name)) {
    TellNotStored();
    return;
  }
  DeleteGroupItem(group, true);
}

void CContactsTree::OnDeleteContact() {
  const TreeItem contact = SelectedContact();
  if (!contact) return;
  if (!store_.DeleteContact(DataOf(contact)->sipUri)) {
    TellNotStored();
    return;
  }
  DeleteContactItem(contact, true);
}

void CContactsTree::OnInstantMessage() {
  const TreeItem contact = SelectedContact();
  if (!contact) return;
  if (CChatWnd* chat = ChatWindowFor(DataOf(contact)->sipUri)) {
    chat->UpdateTitle();
    chat->Show();
  }
}

// An existing window for the key is reused. A new window for a contact shares the tree's record
// and so follows later changes to it. A key outside the tree gets a separate record with the key
// as its name.
CChatWnd* CContactsTree::ChatWindowFor(const std::string& key) {
  if (CChatWnd* chat = frame_.FindChatWindow(key)) return chat;
  std::shared_ptr<const ContactItemData> peer;
  if (auto it = data_.find(FindContactItem(key)); it != data_.end()) {
    peer = it->second;
  } else {
    auto stranger = std::make_shared<ContactItemData>();
    stranger->name = stranger->sipUri = key;
    peer = std::move(stranger);
  }
  auto window = std::make_unique<CChatWnd>(frame_, frame_.CreatePopupWindow(chat_ids::IDW_CHAT));
  // Must come before SetPeer, which moves the record away and leaves peer null.
  if (WidgetSurface* surface = window->surface()) surface->SetWindowText(peer->name.empty() ? key : peer->name);
  window->SetPeer(std::move(peer));
  CChatWnd* chat = window.get();
  frame_.AddChatWindow(std::move(window));
  return chat;
}

void CContactsTree::OnItemClick(TreeItem item) {
  if (IsGroupItem(item)) tree_.Expand(item, !tree_.IsExpanded(item));
}

void CContactsTree::OnItemDoubleClick(TreeItem item) {
  // The test for a non-zero item keeps a click on empty space from matching the 0 of
  // SelectedContact, for which there is no record to read.
  if (item && item == SelectedContact()) frame_.CallNumber(DataOf(item)->sipUri);
}

void CContactsTree::OnContextMenu(TreeItem hit) {
  std::vector<MenuItem> menu = !hit ? BlankMenu() : IsGroupItem(hit) ? GroupMenu() : ContactMenu();
  if (const int command = prompter_.TrackMenu(menu)) OnCommand(command);
}

bool CContactsTree::OnKey(const KeyEvent& key) {
  if (key.key != KeyEvent::kDelete) return false;
  // Each acts only on its own kind of selection.
  OnDeleteGroup();
  OnDeleteContact();
  return false;
}

// No text means the edit was cancelled. Given text must be non-empty and must not name a shown
// group; only then is anything changed or stored. After such a refusal the label is opened again
// on the same item.
bool CContactsTree::OnEndLabelEdit(TreeItem item, const std::optional<std::string>& text) {
  if (!tree_.Exists(item)) return false;
  const bool group = IsGroupItem(item);
  const std::string current = frame_.ToAnsi(tree_.ItemText(item));
  if (!text) {
    // Cancelled: a group still without a name must get one; a rename keeps the old name.
    if (group && current.empty()) {
      prompter_.MessageBox(contacts_text::kGroupNameMissing, contacts_text::kCaption, kMbIconInformation);
      tree_.EditLabel(item);
      return false;
    }
    if (item == renaming_) renaming_ = 0;
    return false;
  }
  if (text->empty()) {
    prompter_.MessageBox(contacts_text::kGroupNameMissing, contacts_text::kCaption, kMbIconInformation);
    tree_.EditLabel(item);
    return false;
  }
  if (FindGroupItem(*text)) {
    prompter_.MessageBox(contacts_text::kGroupExists, contacts_text::kCaption, kMbIconInformation);
    tree_.EditLabel(item);
    return false;
  }
  if (!group) {
    // A contact's label changes only its shown name; nothing is stored.
    if (auto it = data_.find(item); it != data_.end()) {
      it->second->name = *text;
      ShowLook(item);
    }
    tree_.Select(item);
    return true;
  }
  // A rename needs the name the store knows. "Work" changed to "Office" calls RenameGroup("Work",
  // "Office"), while a new group called "Office", or one that had no name before, goes to
  // AddGroupRow.
  const bool renamed = item == renaming_ && !renamingFrom_.empty();
  const bool stored = renamed ? store_.RenameGroup(renamingFrom_, *text) : store_.AddGroupRow(*text);
  // Cleared once the store has been asked, whatever it answered. The refusals above leave it set,
  // so that the reopened edit still counts as a rename.
  if (item == renaming_) renaming_ = 0;
  if (!stored) {
    TellNotStored();
    if (current.empty()) tree_.DeleteItem(item);  // a new group that could not be stored
    return false;
  }
  tree_.Select(item);
  tree_.SetItemText(item, frame_.ToWide(*text));
  return true;
}

std::string CContactsTree::OnBeginDrag(TreeItem item) {
  // Only contacts drag, and what travels is the key, never the item.
  const ContactItemData* data = IsGroupItem(item) ? nullptr : DataOf(item);
  return data ? data->sipUri : std::string();
}

void CContactsTree::OnDrop(TreeItem target, const std::string& key) {
  TreeItem group = IsGroupItem(target) ? target : 0;
  // A drop on a contact stands for a drop on its group. A drop on empty space finds no group and
  // changes nothing.
  if (!group && target && tree_.Exists(target)) {
    const TreeItem parent = tree_.Parent(target);
    if (IsGroupItem(parent)) group = parent;
  }
  const TreeItem item = FindContactItem(key);
  if (!group || !item) return;
  if (!store_.SetContactGroup(DataOf(item)->sipUri, frame_.ToAnsi(tree_.ItemText(group)))) {
    TellNotStored();
    return;
  }
  // The same record moves, so the contact's chat window stays open.
  std::shared_ptr<ContactItemData> data = TakeContactItem(item);
  const bool first = !IsOffline(data->status);
  InsertContactItem(group, std::move(data), first);
}

// ---- Export and import

namespace {

// The pickers open in the user's home folder.
std::string HomeFolder() {
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

}  // namespace

void CContactsTree::OnExportContacts() {
  const std::string folder = prompter_.PickFolder(contacts_text::kPickFolder, HomeFolder());
  if (folder.empty()) return;
  switch (ContactsBackup::Export(store_.db(), HalvUtility::AnsiToUtf8(folder))) {
    case ContactsBackup::ExportResult::kDone:
      prompter_.MessageBox(contacts_text::kExported, contacts_text::kExportCaption, kMbIconInformation);
      break;
    // A backup that could not be written whole was not made either (the last one stays).
    case ContactsBackup::ExportResult::kCreateFailed:
    case ContactsBackup::ExportResult::kCopyFailed:
      prompter_.MessageBox(contacts_text::kCreateFailed, contacts_text::kInformation, kMbIconInformation);
      break;
  }
}

void CContactsTree::OnImportContacts() {
  const std::string path = prompter_.PickOpenFile(contacts_text::kBackupFilter, HomeFolder());
  if (path.empty()) return;
  HalvSQL backup;
  if (!backup.OpenUntrusted(HalvUtility::AnsiToUtf8(path), ContactsBackup::kImportTimeLimitMs)) {
    prompter_.MessageBox(contacts_text::kOpenFailed, contacts_text::kInformation, kMbIconInformation);
    return;
  }
  ImportContacts(backup);
}

// The store is filled first; the tree and the subscriptions then work only from the contacts
// listed in added. With any result but kDone the tree stays as it was.
void CContactsTree::ImportContacts(HalvSQL& backup) {
  const std::string defaultIcon = frame_.GetAvatarIconPath("");
  const std::string avatarFolder = std::filesystem::path(defaultIcon).parent_path().string();
  std::vector<ContactRecord> added;
  const auto result = ContactsBackup::Import(backup, store_.db(), avatarFolder, defaultIcon, added);
  if (result == ContactsBackup::ImportResult::kNotStored) TellNotStored();
  if (result != ContactsBackup::ImportResult::kDone) return;
  // No return may come between this and EndLoad, or later insertions would go without their
  // refresh.
  BeginLoad();
  for (const ContactRecord& c : added) {
    // AddContactItem adds nothing when its group is not shown, so a missing group has to be made
    // first.
    if (!GroupExists(c.groupName)) AddGroupItem(c.groupName);
    AddContactItem(c.DisplayName(), c.sipUri, c.groupName, c.icon, contacts_text::kOffline);
  }
  EndLoad();
  // A separate pass, so that the imported items are in the tree before the first subscription is
  // sent.
  for (const ContactRecord& c : added)
    if (c.subscribed) Subscribe(c.sipUri);
}
