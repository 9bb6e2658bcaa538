#pragma once
// The contacts window and tree under the main frame, over the fake tree surface (or one
// the user of the fixture sets), the fake core and a temporary Data.db.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/frame_fixture.h"
#include "app/windows/contacts_wnd.h"
#include "platform/gui/fake_tree_surface.h"

namespace wrenfoil_test {

using namespace contacts_ids;

class ContactsTest : public FrameTest {
 public:
  void SetUp() override {
    host.makeContacts = [this](CMainFrame& f) {
      auto window = std::make_unique<CContactsWnd>(f, &host.contactsSurface, treeSurface, g_DataDB);
      wnd = window.get();
      return std::unique_ptr<CContactsWnd>(std::move(window));
    };
    SignedInAccount();
    CreatedFrame();
  }
  ~ContactsTest() override { frame.reset(); }  // the tree surface outlives the window

  // What signing out does to the contacts: offline to the subscribers, then an empty tree.
  void SignOut() {
    frame->PublishOfflineToAll();
    frame->Logout();
  }
  CContactsTree& Tree() { return *wnd->tree(); }
  ContactsStore& Store() { return Tree().store(); }

  void StoreContact(const std::string& key, const std::string& first, const std::string& group = "Friends",
                    const std::string& nick = "") {
    ContactRecord c;
    c.sipUri = key;
    c.firstName = first;
    c.lastName = "Lee";
    c.nickName = nick;
    c.groupName = group;
    ASSERT_TRUE(Store().InsertContact(c));
  }
  std::vector<std::string> Groups() const {
    std::vector<std::string> out;
    for (TreeItem g : tree.Children(0)) out.push_back(tree.ItemText(g));
    return out;
  }
  // The names shown in a group, top to bottom, each with its status.
  std::vector<std::string> Shown(const std::string& group) const {
    std::vector<std::string> out;
    for (TreeItem g : tree.Children(0)) {
      if (tree.ItemText(g) != group) continue;
      for (TreeItem c : tree.Children(g)) out.push_back(tree.item(c).look.name + "|" + tree.item(c).look.status);
    }
    return out;
  }
  std::vector<std::string> StoredGroups() {
    std::vector<std::string> names;
    EXPECT_TRUE(Store().LoadGroupNames(names));
    return names;
  }
  std::vector<std::string> Questions() const {
    std::vector<std::string> out;
    for (const auto& q : host.contactsSurface.questions) out.push_back(q.text);
    return out;
  }
  TreeItem Contact(const std::string& key) const { return wnd->tree()->FindContactItem(key); }

  FakeTreeSurface tree;
  TreeSurface* treeSurface = &tree;  // another surface may be set before SetUp
  CContactsWnd* wnd = nullptr;
};

}  // namespace wrenfoil_test
