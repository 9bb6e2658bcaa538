#pragma once
// The contacts list: groups at the top level, their contacts below, online contacts first
// and offline ones last in each group. It keeps the tree items and the Groups and
// Contacts tables in step: every change is written to the database first, and the items
// change only when the write succeeded (otherwise the user is told).
//
// Thread: GUI thread only.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/stores/contacts_store.h"
#include "app/stores/halv_sql.h"
#include "app/windows/contact_item_data.h"
#include "platform/gui/tree_surface.h"

class CMainFrame;
class CChatWnd;
struct SIPCallbackCommand;

namespace contacts_ids {
// Menus, by what the right click hits.
constexpr int IDR_BLANKMENU = 264;
constexpr int IDR_GROUPMENU = 265;
constexpr int IDR_CONTACTSMENU = 266;
// Commands.
constexpr int ID_GROUP_DELETE = 32794;
constexpr int ID_GROUP_RENAME = 32797;
constexpr int ID_CONTACT_DELETE = 32799;
constexpr int ID_CONTACT_MESSAGE = 32802;
constexpr int ID_CONTACT_VIEW = 32806;
constexpr int ID_CONTACT_EDIT = 32807;
constexpr int ID_CONTACT_HISTORY = 32810;
constexpr int ID_CONTACT_ADD = 32813;
constexpr int ID_CALL_SIP = 32814;
constexpr int ID_CALL_WORK = 32815;
constexpr int ID_CALL_HOME = 32816;
constexpr int ID_CALL_MOBILE = 32817;
constexpr int ID_CONTACTS_EXPORT = 32830;
constexpr int ID_CONTACTS_IMPORT = 32831;
constexpr int ID_GROUP_CREATE = 32836;
}  // namespace contacts_ids

namespace contacts_text {
inline constexpr char kCaption[] = "Wrenfoil";
inline constexpr char kGroupExists[] = "The group is exists already.";
inline constexpr char kGroupNameMissing[] = "You must enter a group name.";
inline constexpr char kContactExists[] = "this contact is already exists, now upd";
inline constexpr char kAddContactCaption[] = "Add contact";
inline constexpr char kNotStored[] = "The contacts could not be saved; nothing was changed.";
inline constexpr char kOffline[] = "Offline";
inline constexpr char kSubscribeSubject[] = "Hello";
inline constexpr char kPickFolder[] = "Please select a directory:";
inline constexpr char kBackupFilter[] = "Wrenfoil Backup Files (*.db)|*.db||";
inline constexpr char kInformation[] = "Information";
inline constexpr char kCreateFailed[] = "Create file failed!";
inline constexpr char kOpenFailed[] = "Open file failed!";
inline constexpr char kExportCaption[] = "Export contacts";
inline constexpr char kExported[] = "Export the contacts successfully.";
}  // namespace contacts_text

class CContactsTree : public TreeListener {
 public:
  // prompter: message boxes and menus (the contacts window's). db: Data.db.
  CContactsTree(CMainFrame& frame, TreeSurface& tree, Prompter& prompter, HalvSQL& db);
  ~CContactsTree() override;
  CContactsTree(const CContactsTree&) = delete;
  CContactsTree& operator=(const CContactsTree&) = delete;

  // Tree items.
  static bool IsOffline(const std::string& status);
  // Shows a contact in its group (first when online, last when offline); nothing when the
  // group item is missing. The new item, or 0.
  TreeItem AddContactItem(const std::string& name, const std::string& key, const std::string& group,
                          const std::string& iconPath, const std::string& status);
  TreeItem FindContactItem(const std::string& key) const;
  TreeItem FindGroupItem(const std::string& name) const;
  // A group item at the end of the top level.
  TreeItem AddGroupItem(const std::string& name);
  bool GroupExists(const std::string& name) const { return FindGroupItem(name) != 0; }
  bool IsGroupItem(TreeItem item) const { return item && tree_.Exists(item) && tree_.Parent(item) == 0; }
  // Moves the contact to the top (toTop) or the bottom of its group with the new status;
  // the previous status, "Offline" when the contact is not shown.
  std::string SetContactStatus(const std::string& key, bool toTop, const std::string& status);
  // With freeData the contact's chat window closes and its record goes. 0 or -1.
  int DeleteContactItem(TreeItem item, bool freeData);
  // -1 when onlyWhenEmpty and the group has contacts.
  int DeleteGroupItem(TreeItem item, bool onlyWhenEmpty);
  void DeleteAllContacts();
  void DeleteEmptyGroups();
  const ContactItemData* DataOf(TreeItem item) const;

  // Stores a new contact and shows it (creating its group when the group item is
  // missing), then subscribes to its presence. With fromRequest an existing key gets the
  // request's acceptance and id instead. False when nothing was stored.
  bool AddContact(const ContactRecord& contact, const std::string& picturePath, bool fromRequest, bool accepted,
                  long subscriptionId);
  // Stores an edited contact and refreshes its item; the avatar stays unless a new picture
  // is given. False when the key is unknown or the write fails.
  bool UpdateContact(const ContactRecord& contact, const std::string& picturePath);
  ContactsStore& store() { return store_; }

  // While a load adds many items, the groups are expanded once at its end.
  void BeginLoad() { loading_ = true; }
  void EndLoad();

  // Commands of the three menus, on the selected item.
  void OnCommand(int command);
  // The contact form in add mode with the number as its SIP number.
  void AddContactWithNumber(const std::string& number);
  // "Wrenfoil_Back.db" with every stored contact, in a folder the user picks.
  void OnExportContacts();
  // The contacts of a backup file the user picks whose keys are not stored yet: stored,
  // shown as offline in their groups (made when missing) and subscribed to when the
  // backup says so.
  void OnImportContacts();
  // The import of an opened backup.
  void ImportContacts(HalvSQL& backup);
  // The key's chat window, made hidden (with the contact's record as its peer, or a record
  // named by the key) when it has none; null when no window can be made.
  CChatWnd* ChatWindowFor(const std::string& key);
  // Messages (19 to 21), subscription requests (26) and presence (27, 28); others are
  // ignored. Reads the record, never keeps it. A request is put to the user in a modal
  // window, one at a time, from a bounded queue; events arriving meanwhile are handled.
  void OnCoreEvent(const SIPCallbackCommand& record);
  // The key of a contact the core names by its party (user "@" host, maybe with a port).
  static std::string PartyKey(const std::string& party);
  // Requesters waiting for the request window, the shown one not counted.
  static constexpr std::size_t kMaxPendingRequests = 16;
  // Ids kept for one requester; later retries stay unanswered.
  static constexpr std::size_t kMaxIdsPerRequester = 8;
  // Chat windows opened by messages from addresses that are no contacts.
  static constexpr std::size_t kMaxStrangerChats = 16;
  std::size_t PendingRequests() const { return requests_.size(); }

  // TreeListener
  void OnItemClick(TreeItem item) override;
  void OnItemDoubleClick(TreeItem item) override;
  void OnContextMenu(TreeItem hit) override;
  bool OnKey(const KeyEvent& key) override;
  bool OnEndLabelEdit(TreeItem item, const std::optional<std::string>& text) override;
  std::string OnBeginDrag(TreeItem item) override;
  void OnDrop(TreeItem target, const std::string& key) override;

 private:
  TreeItem InsertContactItem(TreeItem group, std::shared_ptr<ContactItemData> data, bool first);
  // Takes the item's record out of the tree (the item is deleted).
  std::shared_ptr<ContactItemData> TakeContactItem(TreeItem item);
  static std::string KeyIndex(const std::string& key);
  void ShowLook(TreeItem item);
  void RefreshGroups();
  TreeItem SelectedContact() const;
  TreeItem SelectedGroup() const;
  void CallPhone(ContactsStore::Phone phone);
  void OnCreateGroup();
  void OnRenameGroup();
  void OnDeleteGroup();
  void OnDeleteContact();
  void OnInstantMessage();
  // The contact form (CContactDetailsWnd::Mode) run modally; nothing when the skin has none.
  void RunContactForm(const std::string& key, int mode);
  void Subscribe(const std::string& key);
  // contacts_tree_presence.cpp
  struct Request {
    std::string key;
    std::string party;
    std::string subject;
    std::vector<int> ids;
    unsigned engineRun = 0;
  };
  void OnMessageReceived(const SIPCallbackCommand& record);
  void OnMessageFailed(const SIPCallbackCommand& record);
  void OnSubscribeRequest(const SIPCallbackCommand& record);
  void OnPresenceOnline(const SIPCallbackCommand& record);
  void OnPresenceOffline(const SIPCallbackCommand& record);
  void RunRequests();
  void AnswerRequest(const Request& request, bool allowed, const std::string& group);
  void TellNotStored();

  CMainFrame& frame_;
  TreeSurface& tree_;
  Prompter& prompter_;
  ContactsStore store_;
  // Shared with the contacts' chat windows, which may outlive the items.
  std::map<TreeItem, std::shared_ptr<ContactItemData>> data_;
  // Contact items by their key in upper case (keys compare without regard to case).
  std::map<std::string, TreeItem> byKey_;
  bool loading_ = false;
  // The group being renamed and its name when the edit began.
  TreeItem renaming_ = 0;
  std::string renamingFrom_;
  // The key of the last requester put to the user; never cleared.
  std::string lastRequester_;
  std::optional<Request> shownRequest_;
  std::deque<Request> requests_;
};
