#pragma once
// The contacts tab of the main window: the contacts tree over the window's placeholder,
// loading the groups and contacts after each sign-in, publishing this user's presence to
// the contacts whose subscriptions were accepted, and the operations the main frame calls.
// A window made without a tree (the main frame's tests) does nothing.
//
// Thread: GUI thread only.

#include <functional>
#include <memory>
#include <string>

#include <halvero/sip_callback_command.h>

#include "app/stores/halv_sql.h"
#include "app/windows/contacts_tree.h"
#include "app/windows/tab_window.h"
#include "platform/gui/tree_surface.h"

class CMainFrame;

namespace contacts_ids {
constexpr int IDW_CONTACTS = 1013;
constexpr int IDC_STA_Contacts = 1014;  // the tree's place
constexpr int kBaseRowHeightPx = 32;
}  // namespace contacts_ids

class CContactsWnd : public TabWindow {
 public:
  explicit CContactsWnd(WidgetSurface* surface) : TabWindow(surface) {}
  // tree: the tree surface over the placeholder (owned by the window's widgets); db: Data.db.
  CContactsWnd(CMainFrame& frame, WidgetSurface* surface, TreeSurface* tree, HalvSQL& db);
  ~CContactsWnd() override;

  // Reads the record, never keeps or frees it.
  virtual void OnCoreEvent(const SIPCallbackCommand& record);
  // Empties the tree (the tables are untouched): every contact, then every group.
  virtual void DeleteAllContacts();
  virtual void DeleteEmptyGroups();
  // A new database starts with the group "Friends".
  virtual void LoadGroups();
  // Ends the subscription ids of the last sign-in, shows every contact in its group and
  // subscribes to those this user watches.
  virtual void LoadContacts();
  // To every contact whose subscription was accepted and is current.
  virtual void PublishOffline();
  virtual void PublishStatus(const std::string& note);
  virtual void AddContact();
  virtual void AddContactWithNumber(const std::string& number);

  CContactsTree* tree() const { return tree_.get(); }

 private:
  // Once per contact whose subscription to this user was accepted and is current.
  void PublishToSubscribers(const std::function<void(int subscriptionId)>& publish);

  CMainFrame* frame_ = nullptr;
  std::unique_ptr<CContactsTree> tree_;
};
