// The contacts window and tree under the main frame, over the fake tree surface, the fake
// core and a temporary Data.db.
#include "app/windows/contacts_fixture.h"

namespace wrenfoil_test {
namespace {

// Runs the contacts window and its tree through loading, publishing, status changes, menus, label
// edits, drops and refused writes. StoreContact and AddGroupRow write to Data.db alone, so a test
// shows the rows by a sign-in or by LoadGroups and then LoadContacts. Groups come first because a
// contact whose group is missing from the tree gets no item. The user's part is played on the fake
// tree and by menu answers queued beforehand. Where core calls are counted, core.calls is cleared
// first so that earlier ones do not count.
TEST_F(ContactsTest, SignInShowsTheStoredContactsOnceAndSubscribesToThoseWatched) {
  SignIn();
  EXPECT_EQ(Groups(), std::vector<std::string>{"Friends"});
  StoreContact("sip:ann@h", "Ann");
  StoreContact("sip:al@h", "Albert", "Friends", "Al");
  StoreContact("sip:ghost@h", "Gus", "Nowhere");
  ASSERT_TRUE(g_DataDB.Exec("update Contacts set subscribed = 0 where SIPUri = 'sip:al@h'"));
  // An id from before the sign-out must not survive the next sign-in, so this 7 has to become 0.
  // The check below starts from -1 to show that the 0 was read from the store.
  ASSERT_TRUE(Store().SetSubscribeId("sip:ann@h", 7));

  SignOut();  // nothing stays shown
  EXPECT_TRUE(tree.Children(0).empty());
  core.calls.clear();
  SignIn();
  EXPECT_EQ(Groups(), std::vector<std::string>{"Friends"});
  EXPECT_EQ(Shown("Friends"), (std::vector<std::string>{"Ann Lee|Offline", "Al|Offline"}));
  EXPECT_EQ(tree.item(Contact("sip:ann@h")).rows, 2);
  EXPECT_EQ(core.CountOf("presenceSubscribeContact"), 2);  // Ann and the unshown Gus, not Al
  EXPECT_TRUE(core.Called("presenceSubscribeContact(\"sip:ann@h\",\"Hello\")"));
  long id = -1;
  int accepted = 0, subscribed = 0;
  Store().GetSubscriptionState("sip:ann@h", id, accepted, subscribed);
  EXPECT_EQ(id, 0);

  // A second load without a sign-out adds nothing.
  wnd->LoadGroups();
  wnd->LoadContacts();
  EXPECT_EQ(Groups(), std::vector<std::string>{"Friends"});
  EXPECT_EQ(Shown("Friends").size(), 2u);
}

TEST_F(ContactsTest, PublishingReachesOnlyAcceptedCurrentSubscriptions) {
  SignIn();
  // Id 0 means no current subscription, so b is skipped though accepted. A negative id counts, so
  // c is reached. d has an id but was not accepted.
  struct {
    const char* key;
    bool accepted;
    long id;
  } rows[] = {{"sip:a@h", true, 7}, {"sip:b@h", true, 0}, {"sip:c@h", true, -5}, {"sip:d@h", false, 9}};
  for (const auto& r : rows) {
    StoreContact(r.key, "X");
    ASSERT_TRUE(Store().SetAcceptance(r.key, r.accepted, r.id));
  }
  core.calls.clear();
  wnd->PublishStatus("Busy");
  EXPECT_EQ(core.calls, (std::vector<std::string>{"presenceOnline(7,\"Busy\")", "presenceOnline(-5,\"Busy\")"}));
  core.calls.clear();
  wnd->PublishOffline();
  EXPECT_EQ(core.calls, (std::vector<std::string>{"presenceOffline(7)", "presenceOffline(-5)"}));
}

TEST_F(ContactsTest, StatusChangesMoveOnlineContactsUpAndOfflineOnesDown) {
  SignIn();
  for (const char* name : {"Ann", "Bea", "Cy"}) Tree().AddContactItem(name, std::string("sip:") + name + "@h", "friends", "", "");
  // The status returned is the one before the change, and the key is matched in any case. Cy moves
  // from last to first.
  EXPECT_EQ(Tree().SetContactStatus("SIP:CY@H", true, "Available"), "Offline");
  EXPECT_EQ(Shown("Friends"), (std::vector<std::string>{"Cy|Available", "Ann|Offline", "Bea|Offline"}));
  EXPECT_EQ(Tree().SetContactStatus("sip:Cy@h", false, "Offline"), "Available");
  EXPECT_EQ(Shown("Friends"), (std::vector<std::string>{"Ann|Offline", "Bea|Offline", "Cy|Offline"}));
  // An unknown key gives Offline as its earlier status. On the next line a missing group is not
  // created, and 0 stands for no item.
  EXPECT_EQ(Tree().SetContactStatus("sip:nobody@h", true, "Away"), "Offline");
  EXPECT_EQ(Tree().AddContactItem("Dee", "sip:dee@h", "Missing", "", "Away"), 0u);
}

TEST_F(ContactsTest, MenusByWhatTheRightClickHits) {
  SignIn();
  StoreContact("sip:ann@h", "Ann");
  wnd->DeleteAllContacts();
  wnd->LoadContacts();
  const TreeItem friends = Tree().FindGroupItem("Friends");
  struct {
    TreeItem hit;
    int firstCommand;
    std::size_t rows;
  } cases[] = {{0, ID_CONTACT_ADD, 6}, {friends, ID_GROUP_CREATE, 8}, {Contact("sip:ann@h"), 0, 14}};
  for (const auto& c : cases) {
    // Cleared in each round, so menus[0] belongs to this click; after the loop it is still the
    // contact's menu.
    host.contactsSurface.menus.clear();
    tree.RightClick(c.hit);
    ASSERT_EQ(host.contactsSurface.menus.size(), 1u);
    const std::vector<MenuItem>& menu = host.contactsSurface.menus[0];
    EXPECT_EQ(menu.size(), c.rows);
    EXPECT_EQ(menu[0].command, c.firstCommand);
    // A right click selects what it hits, so the menu's commands act on that item; on empty space
    // the selection becomes 0.
    EXPECT_EQ(tree.Selected(), c.hit);
  }
  // The contact menu opens with the Call submenu.
  EXPECT_EQ(host.contactsSurface.menus[0][0].text, "Call");
  EXPECT_EQ(host.contactsSurface.menus[0][0].submenu.size(), 4u);
}

TEST_F(ContactsTest, ContactCommandsCallChatAndDelete) {
  SignIn();
  StoreContact("sip:ann@h", "Ann");
  ASSERT_TRUE(g_DataDB.Exec("update Contacts set WorkPhone = '200', HomePhone = '' where SIPUri = 'sip:ann@h'"));
  wnd->LoadContacts();
  const TreeItem ann = Contact("sip:ann@h");
  core.calls.clear();
  // One answer for each right click: the work phone calls 200 and the empty home phone calls
  // nobody, so one call is recorded.
  host.contactsSurface.menuAnswers = {ID_CALL_WORK, ID_CALL_HOME};
  tree.RightClick(ann);
  tree.RightClick(ann);  // no home number: nothing
  EXPECT_EQ(core.CountOf("call"), 1);
  EXPECT_TRUE(core.Called("call(\"200\",1)"));

  // A double click on the selected contact calls its key; on a group nothing.
  frame->callPhonesWnd()->CCallPhonesWnd::HangUpAllLines();
  core.calls.clear();
  tree.DoubleClick(ann);
  tree.DoubleClick(Tree().FindGroupItem("Friends"));
  EXPECT_EQ(core.CountOf("call"), 1);
  EXPECT_TRUE(core.Called("call(\"sip:ann@h\",1)"));

  // Asking twice for a message must reuse the contact's open chat window.
  host.contactsSurface.menuAnswers = {ID_CONTACT_MESSAGE, ID_CONTACT_MESSAGE};
  tree.RightClick(ann);
  tree.RightClick(ann);
  EXPECT_EQ(frame->ChatWindowCount(), 1u);

  host.contactsSurface.menuAnswers = {ID_CONTACT_DELETE};
  tree.RightClick(ann);
  EXPECT_FALSE(Contact("sip:ann@h"));
  EXPECT_FALSE(Store().ContactExists("sip:ann@h"));
  EXPECT_EQ(frame->ChatWindowCount(), 0u);  // its chat went with it
}

TEST_F(ContactsTest, DeleteGroupCases) {
  SignIn();
  ASSERT_TRUE(Store().AddGroupRow("Work"));
  ASSERT_TRUE(Store().AddGroupRow("Empty"));
  StoreContact("sip:ann@h", "Ann", "Work");
  // Contacts go first, since a group that still holds some is not empty. Groups are then read
  // again before the contacts that hang under them.
  wnd->DeleteAllContacts();
  wnd->DeleteEmptyGroups();
  wnd->LoadGroups();
  wnd->LoadContacts();
  // Friends holds nobody here but stays, being the default group. Work stays because it holds Ann.
  // Empty goes from both the tree and the table.
  struct {
    const char* group;
    bool gone;
  } cases[] = {{"Friends", false}, {"Work", false}, {"Empty", true}};
  for (const auto& c : cases) {
    tree.Select(Tree().FindGroupItem(c.group));
    tree.Key(KeyEvent{KeyEvent::kDelete});
    EXPECT_EQ(Tree().GroupExists(c.group), !c.gone) << c.group;
    const auto stored = StoredGroups();
    EXPECT_EQ(std::find(stored.begin(), stored.end(), c.group) == stored.end(), c.gone) << c.group;
  }
  EXPECT_TRUE(Contact("sip:ann@h"));  // Delete on a group never takes a contact
}

TEST_F(ContactsTest, GroupLabelEdits) {
  SignIn();
  ASSERT_TRUE(Store().AddGroupRow("Work"));
  StoreContact("sip:ann@h", "Ann", "Work");
  wnd->LoadGroups();
  wnd->LoadContacts();

  // A new group: cancelling or an empty name asks again, an existing name in any case is
  // refused, a new name is stored.
  host.contactsSurface.menuAnswers = {ID_GROUP_CREATE};
  tree.RightClick(0);
  EXPECT_TRUE(tree.editing);
  EXPECT_FALSE(tree.EndEdit(std::nullopt));
  EXPECT_FALSE(tree.EndEdit(""));
  EXPECT_FALSE(tree.EndEdit("WORK"));
  EXPECT_EQ(Questions(), (std::vector<std::string>{"You must enter a group name.", "You must enter a group name.",
                                                   "The group is exists already."}));
  // The refusals must leave the label open, or there would be no edit for Family to end.
  ASSERT_TRUE(tree.editing);
  EXPECT_TRUE(tree.EndEdit("Family"));
  EXPECT_EQ(Groups(), (std::vector<std::string>{"Friends", "Work", "Family"}));
  EXPECT_EQ(StoredGroups(), (std::vector<std::string>{"Friends", "Work", "Family"}));

  // A cancelled rename keeps the group and its row.
  tree.Select(Tree().FindGroupItem("Work"));
  Tree().OnCommand(ID_GROUP_RENAME);
  // Unlike a new group's label, this one closes on cancel, as the group has an old name to go back
  // to.
  EXPECT_FALSE(tree.EndEdit(std::nullopt));
  EXPECT_FALSE(tree.editing);
  EXPECT_EQ(StoredGroups(), (std::vector<std::string>{"Friends", "Work", "Family"}));

  // A rename carries the group's contacts, in the table as in the tree.
  Tree().OnCommand(ID_GROUP_RENAME);
  EXPECT_TRUE(tree.EndEdit("Office"));
  EXPECT_EQ(Groups(), (std::vector<std::string>{"Friends", "Office", "Family"}));
  // The tree item keeps its place, but the table lists the new name last: Friends, Work, Family
  // becomes Friends, Family, Office.
  EXPECT_EQ(StoredGroups(), (std::vector<std::string>{"Friends", "Family", "Office"}));
  EXPECT_EQ(Store().GetContact("sip:ann@h")->groupName, "Office");
  // Signing out empties the tree, so Ann under Office afterwards can only come from what the
  // rename stored.
  SignOut();
  SignIn();
  EXPECT_EQ(Shown("Office"), std::vector<std::string>{"Ann Lee|Offline"});
}

TEST_F(ContactsTest, DropsMoveAContactBetweenGroupsKeepingItsChat) {
  SignIn();
  ASSERT_TRUE(Store().AddGroupRow("Work"));
  StoreContact("sip:ann@h", "Ann");
  StoreContact("sip:bob@h", "Bob", "Work");
  wnd->LoadGroups();
  wnd->LoadContacts();
  tree.Select(Contact("sip:ann@h"));
  Tree().OnCommand(ID_CONTACT_MESSAGE);
  const CChatWnd* chat = frame->FindChatWindow("sip:ann@h");
  ASSERT_TRUE(chat);

  struct {
    const char* name;
    // The target is looked up when its round comes, not when the table is built. The dragged
    // contact is found again by its key too, since a move may give it a new item.
    std::function<TreeItem()> target;
    const char* group;
  } cases[] = {
      {"onto a group", [&] { return Tree().FindGroupItem("Work"); }, "Work"},
      {"onto a contact of a group", [&] { return Contact("sip:bob@h"); }, "Work"},
      {"back onto its first group", [&] { return Tree().FindGroupItem("Friends"); }, "Friends"},
      {"onto empty space", [] { return TreeItem{0}; }, "Friends"},
  };
  // The moves follow on from one another: Friends to Work, Work again by way of bob, back to
  // Friends, and no change when dropped on empty space. Tree and table must agree after each.
  for (const auto& c : cases) {
    ASSERT_TRUE(tree.Drag(Contact("sip:ann@h"), c.target())) << c.name;
    EXPECT_EQ(tree.ItemText(tree.Parent(Contact("sip:ann@h"))), c.group) << c.name;
    EXPECT_EQ(Store().GetContact("sip:ann@h")->groupName, c.group) << c.name;
  }
  // The addresses are compared, so a chat closed and opened anew would not do.
  EXPECT_EQ(frame->FindChatWindow("sip:ann@h"), chat);
  EXPECT_EQ(tree.item(Contact("sip:ann@h")).look.name, "Ann Lee");
  // Groups do not drag.
  EXPECT_FALSE(tree.Drag(Tree().FindGroupItem("Work"), Tree().FindGroupItem("Friends")));
}

TEST_F(ContactsTest, AddingStoresFirstAndCreatesAMissingGroup) {
  SignIn();
  ContactRecord c;
  // An apostrophe ends an SQL string literal, so a key pasted unescaped into a statement would
  // break it; this one must reach the table as data.
  c.sipUri = "sip:o'neil@h";
  c.firstName = "Sean";
  c.groupName = "Pub";
  core.calls.clear();
  ASSERT_TRUE(Tree().AddContact(c, "", false, false, 0));
  EXPECT_EQ(Groups(), (std::vector<std::string>{"Friends", "Pub"}));
  EXPECT_EQ(Shown("Pub"), std::vector<std::string>{"Sean |Offline"});
  EXPECT_EQ(StoredGroups(), (std::vector<std::string>{"Friends", "Pub"}));
  EXPECT_EQ(core.calls, std::vector<std::string>{"presenceSubscribeContact(\"sip:o'neil@h\",\"Hello\")"});
  EXPECT_EQ(tree.item(Contact("sip:o'neil@h")).look.iconPath, root.path() + "/Skins/Wrenfoil/avatars/face01.ico");

  // The same key again is refused with the message; from a request it takes the acceptance.
  EXPECT_FALSE(Tree().AddContact(c, "", false, false, 0));
  EXPECT_EQ(Questions(), std::vector<std::string>{"this contact is already exists, now upd"});
  // With both flags true the existing row takes the acceptance and id 12, and Pub still shows one
  // item, not two.
  ASSERT_TRUE(Tree().AddContact(c, "", true, true, 12));
  long id = 0;
  int accepted = 0, subscribed = 0;
  Store().GetSubscriptionState(c.sipUri, id, accepted, subscribed);
  EXPECT_EQ(id, 12);
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(Shown("Pub").size(), 1u);

  // An edit renames the item and keeps the avatar.
  c.nickName = "Shay";
  // c carries no icon, and the update must not wipe the stored one with it.
  ASSERT_TRUE(Tree().UpdateContact(c, ""));
  EXPECT_EQ(Shown("Pub"), std::vector<std::string>{"Shay|Offline"});
  EXPECT_EQ(Store().GetContactIcon(c.sipUri), root.path() + "/Skins/Wrenfoil/avatars/face01.ico");
}

TEST_F(ContactsTest, AReadOnlyDatabaseChangesNothingShownAndSaysSo) {
  SignIn();
  StoreContact("sip:ann@h", "Ann");
  wnd->LoadContacts();
  ASSERT_TRUE(Store().AddGroupRow("Empty"));
  wnd->LoadGroups();
  // From here SQLite refuses writes on this connection but still reads, so the rows had to be
  // stored before. Each action below must learn of the refusal before it changes the tree or
  // subscribes.
  ASSERT_TRUE(g_DataDB.Exec("PRAGMA query_only = 1"));
  core.calls.clear();

  ContactRecord c;
  c.sipUri = "sip:new@h";
  EXPECT_FALSE(Tree().AddContact(c, "", false, false, 0));
  host.contactsSurface.menuAnswers = {ID_GROUP_CREATE};
  tree.RightClick(0);
  EXPECT_FALSE(tree.EndEdit("Family"));
  tree.Select(Contact("sip:ann@h"));
  Tree().OnCommand(ID_CONTACT_DELETE);
  tree.Select(Tree().FindGroupItem("Empty"));
  Tree().OnCommand(ID_GROUP_DELETE);
  // The fifth refused write, after the new contact, the new group and the two deletions; each
  // gives one message, hence the five expected below.
  tree.Drag(Contact("sip:ann@h"), Tree().FindGroupItem("Empty"));

  EXPECT_EQ(Groups(), (std::vector<std::string>{"Friends", "Empty"}));
  EXPECT_EQ(Shown("Friends"), std::vector<std::string>{"Ann Lee|Offline"});
  EXPECT_FALSE(Contact("sip:new@h"));
  EXPECT_EQ(core.CountOf("presenceSubscribeContact"), 0);
  EXPECT_EQ(Questions(), std::vector<std::string>(5, contacts_text::kNotStored));
}

}  // namespace
}  // namespace wrenfoil_test
