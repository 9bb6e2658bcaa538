/*
 * Loads the stored groups and contacts into the tree, sends presence to subscribers, and hands the
 * remaining calls on to the tree. The tree owns the store, so both loading and publishing reach
 * the tables through it. LoadGroups has to run before LoadContacts, because a contact whose group
 * item is missing is not shown. The two publish methods differ only in the callback they pass to
 * one shared loop over the stored rows.
 */
#include "app/windows/contacts_wnd.h"

#include "app/shell/main_frame.h"

CContactsWnd::CContactsWnd(CMainFrame& frame, WidgetSurface* surface, TreeSurface* tree, HalvSQL& db)
    : TabWindow(surface), frame_(&frame) {
  // Returning here leaves tree_ null, which the methods below test before any work.
  if (!tree || !surface) return;
  tree->SetBaseRowHeight(contacts_ids::kBaseRowHeightPx);
  tree->SetGroupIcons(":/icons/group_closed.png", ":/icons/group_open.png");
  tree_ = std::make_unique<CContactsTree>(frame, *tree, *surface, db);
}

CContactsWnd::~CContactsWnd() = default;

void CContactsWnd::OnCoreEvent(const SIPCallbackCommand& record) {
  if (tree_) tree_->OnCoreEvent(record);
}

void CContactsWnd::DeleteAllContacts() {
  if (tree_) tree_->DeleteAllContacts();
}

void CContactsWnd::DeleteEmptyGroups() {
  if (tree_) tree_->DeleteEmptyGroups();
}

void CContactsWnd::LoadGroups() {
  if (!tree_) return;
  ContactsStore& store = tree_->store();
  store.CreateGroupsTable();
  std::vector<std::string> names;
  if (!store.LoadGroupNames(names)) return;
  for (const std::string& name : names) {
    // A second load without a sign-out in between shows each group once.
    if (!tree_->GroupExists(name)) tree_->AddGroupItem(name);
  }
}

void CContactsWnd::LoadContacts() {
  if (!tree_) return;
  ContactsStore& store = tree_->store();
  store.PrepareContacts();
  std::vector<ContactRecord> contacts;
  if (!store.LoadContacts(contacts)) return;
  // Begun only after the read succeeded, so no early return skips EndLoad.
  tree_->BeginLoad();
  for (const ContactRecord& c : contacts) {
    // This test guards only the insertion: a contact already shown is still subscribed to below.
    if (!tree_->FindContactItem(c.sipUri))
      tree_->AddContactItem(c.DisplayName(), c.sipUri, c.groupName, c.icon, "");
    if (c.subscribed != 0)
      frame_->Api().presenceSubscribeContact(frame_->CoreHandle(), c.sipUri.c_str(), contacts_text::kSubscribeSubject);
  }
  tree_->EndLoad();
}

void CContactsWnd::PublishToSubscribers(const std::function<void(int subscriptionId)>& publish) {
  if (!tree_) return;
  std::vector<PublishRow> rows;
  if (!tree_->store().LoadPublishRows(rows)) return;
  for (const PublishRow& row : rows) {
    // An id of 0 means no current subscription, so an accepted contact with id 0 is skipped.
    if (row.accepted && row.subscribeId != 0) publish(static_cast<int>(row.subscribeId));
  }
}

void CContactsWnd::PublishStatus(const std::string& note) {
  PublishToSubscribers([&](int id) { frame_->Api().presenceOnline(frame_->CoreHandle(), id, note.c_str()); });
}

void CContactsWnd::PublishOffline() {
  PublishToSubscribers([&](int id) { frame_->Api().presenceOffline(frame_->CoreHandle(), id); });
}

void CContactsWnd::AddContact() {
  if (tree_) tree_->OnCommand(contacts_ids::ID_CONTACT_ADD);
}

void CContactsWnd::AddContactWithNumber(const std::string& number) {
  if (tree_) tree_->AddContactWithNumber(number);
}
