// The contact form over the fake surface, the fake core and a temporary Data.db, reached
// the ways the program reaches it: the contacts menu (add, view, edit) and the history's
// "Add as Contact". Each test acts inside the modal run, as the user would.
#include "app/windows/contacts_fixture.h"

#include <filesystem>
#include <fstream>

#include "app/windows/contact_details_wnd.h"

namespace wrenfoil_test {
namespace {

using namespace details_ids;

// Checks how a typed number becomes a contact's key, then what the contact form shows, refuses and
// stores. The fixture gives the main frame a popup factory. A test sets script, and pictures where
// it picks files, before the command that opens the form, because the factory reads both when it
// builds the popup. The command returns once the form's run is over, and the test then compares
// Data.db, the tree and the core's recorded calls. SetUp clears those calls after the sign-in, so
// later ones come from the form.
constexpr int kFields[] = {IDC_EDT_FIRSTNAME, IDC_EDT_LASTNAME,  IDC_EDT_NICKNAME, IDC_EDT_JOBTITLE,
                           IDC_EDT_EMAIL,     IDC_EDT_HOMEPHONE, IDC_EDT_WORKPHONE, IDC_EDT_MOBILE};

struct KeyCase {
  const char* name;
  const char* typed;
  int port;
  const char* key;  // null: refused
};

TEST(ContactDetailsKey, CompletesTheTypedNumberWithTheAccountsServerAndPort) {
  // 4 + 1100 + 2 = 1106 bytes, past the limit of 1024. The string must outlive the table, which
  // holds a pointer into it.
  const std::string tooLong = "sip:" + std::string(1100, 'a') + "@h";
  const KeyCase cases[] = {
      {"number, port 5060", "1002", 5060, "sip:1002@pbx.example"},
      {"number, port 5070", "1002", 5070, "sip:1002@pbx.example:5070"},
      {"user@host, port 5060", "bob@h.example", 5060, "sip:bob@h.example"},
      {"user@host, port 5070", "bob@h.example", 5070, "sip:bob@h.example:5070"},
      {"user@host:port keeps its port", "bob@h.example:5080", 5070, "sip:bob@h.example:5080"},
      {"sip:user@host as typed", "sip:bob@h.example", 5070, "sip:bob@h.example"},
      {"SIP: in capitals", "SIP:bob@h.example", 5060, "sip:bob@h.example"},
      {"Sip: number gets the server", "Sip:1002", 5070, "sip:1002@pbx.example:5070"},
      {"trimmed", " \t1002 \r\n", 5060, "sip:1002@pbx.example"},
      {"empty", "", 5060, nullptr},
      {"only blanks", "   ", 5060, nullptr},
      {"inner blank", "10 02", 5060, nullptr},
      {"control character", "bob\x01@h", 5060, nullptr},
      {"angle brackets", "<sip:bob@h>", 5060, nullptr},
      {"quote", "bo\"b@h", 5060, nullptr},
      {"over 1024 bytes", tooLong.c_str(), 5060, nullptr},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> key = CContactDetailsWnd::CompleteKey(c.typed, "pbx.example", c.port);
    // The expected string is built only when there is one, as making a std::string from a null
    // pointer is undefined behaviour. *key is read only on failure, when key does hold a value.
    if (c.key) EXPECT_EQ(key, std::optional<std::string>(c.key));
    else EXPECT_FALSE(key) << *key;
  }
}

class ContactDetailsTest : public ContactsTest {
 public:
  // The base part creates the frame and the contacts window, so it runs before SignIn. The factory
  // captures this and so uses the script and pictures current when a popup opens, not those at
  // set-up.
  void SetUp() override {
    ContactsTest::SetUp();
    host.makePopup = [this](int skinWindowId) {
      std::set<int> ids;
      // The contact form gets a control for each number from the first id to the last, so an id
      // outside that range would be missing here. Close is added apart, and another popup has
      // nothing else.
      if (skinWindowId == IDW_CONTACTDETAILS)
        for (int id = IDC_EDT_FIRSTNAME; id <= IDC_CMB_GROUP; ++id) ids.insert(id);
      ids.insert(IDC_BTN_CLOSE);
      auto window = std::make_unique<FakeWidgetSurface>(ids);
      window->modalScript = script;
      window->fileAnswers = pictures;
      ++forms;
      return window;
    };
    SignIn();
    core.calls.clear();
  }
  std::string Avatar(const std::string& file) const { return root.path() + "/Skins/Wrenfoil/avatars/" + file; }
  std::optional<ContactRecord> Stored(const std::string& key) { return Store().GetContact(key); }
  // A script must not do what a user could not, so typing into a locked field is reported as a
  // failure. The text is set all the same.
  void Type(FakeWidgetSurface& form, int id, const std::string& text) {
    EXPECT_FALSE(form.control(id).readOnly) << id;
    form.SetText(id, text);
  }
  std::vector<std::string> Said(const FakeWidgetSurface& form) const {
    std::vector<std::string> out;
    for (const auto& q : form.questions) out.push_back(q.caption + ": " + q.text);
    return out;
  }
  // The group item comes before the contact item, since AddContactItem adds nothing to a missing
  // group. The contact is left selected because View and Edit act on the selection. A failed
  // ASSERT returns from this helper alone, not from the test that called it.
  void StoreAnn(const std::string& group) {
    ContactRecord c;
    c.sipUri = "sip:ann@h.example";
    c.firstName = "Ann";
    c.lastName = "Lee";
    c.jobTitle = "Chemist";
    c.email = "ann@mail.example";
    c.workPhone = "555-0101";
    c.groupName = group;
    c.icon = Avatar("face03.ico");
    ASSERT_TRUE(Store().InsertContact(c));
    ASSERT_TRUE(Store().SetAcceptance(c.sipUri, true, 7));
    if (!Tree().GroupExists(group)) Tree().AddGroupItem(group);
    Tree().AddContactItem(c.DisplayName(), c.sipUri, group, c.icon, "");
    tree.Select(Contact(c.sipUri));
  }

  std::function<void(FakeWidgetSurface&)> script;
  std::deque<std::string> pictures;
  int forms = 0;
};

TEST_F(ContactDetailsTest, HistoryNumberIsAddedUnderItsCompletedKeyAndSubscribedOnce) {
  g_Account.ProxyPort = 5070;
  script = [this](FakeWidgetSurface& form) {
    EXPECT_EQ(form.GetText(IDC_EDT_SIPNUMBER), "1002");
    EXPECT_EQ(form.control(IDC_CMB_GROUP).items, std::vector<std::string>{"Friends"});
    EXPECT_EQ(form.CurrentIndex(IDC_CMB_GROUP), 0);
    // The form stays open while the first name is missing or the number is unusable.
    form.Click(IDC_BTN_SAVECONTACT);
    Type(form, IDC_EDT_FIRSTNAME, "Ann");
    Type(form, IDC_EDT_SIPNUMBER, "10 02");
    form.Click(IDC_BTN_SAVECONTACT);
    // The messages add up over both clicks: the first comes from the empty first name beside a
    // usable number, the second from the blank inside 10 02.
    EXPECT_EQ(Said(form), (std::vector<std::string>{
                              "Information: The first name and SIP number do not allow empty.",
                              "Information: The SIP number must not hold blanks, control characters or any of < > \"."}));
    EXPECT_FALSE(Stored("sip:10 02@127.0.0.1:5070"));
    Type(form, IDC_EDT_SIPNUMBER, " 1002 ");
    Type(form, IDC_EDT_MOBILE, "555-0199");
    form.Click(IDC_BTN_SAVECONTACT);
  };
  frame->AddContactWithNumber("1002");
  // Without a form the script would never run and its checks would be skipped silently, so the
  // count is asserted first.
  ASSERT_EQ(forms, 1);
  const auto ann = Stored("sip:1002@127.0.0.1:5070");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->firstName, "Ann");
  EXPECT_EQ(ann->mobilePhone, "555-0199");
  EXPECT_EQ(ann->groupName, "Friends");
  EXPECT_EQ(ann->icon, Avatar("face01.ico"));
  EXPECT_EQ(ann->subscribed, 1);
  EXPECT_EQ(ann->acceptedSubscribed, 0);
  EXPECT_EQ(Shown("Friends"), std::vector<std::string>{"Ann |Offline"});
  EXPECT_EQ(core.calls, std::vector<std::string>{"presenceSubscribeContact(\"sip:1002@127.0.0.1:5070\",\"Hello\")"});
}

TEST_F(ContactDetailsTest, AddKeepsTheGroupChosenAndStoresTheDefaultForAnEmptyOne) {
  // The row is added after the sign-in and the tree is not reloaded, so the form's list has to
  // come from the stored groups.
  ASSERT_TRUE(Store().AddGroupRow("Work"));
  struct Case {
    const char* typed;
    std::function<void(FakeWidgetSurface&)> chooseGroup;
    const char* group;
  };
  // Index 1 in the list Friends, Work is Work. An emptied box ends as Friends.
  const Case cases[] = {
      {"bob", [](FakeWidgetSurface& form) { form.Select(IDC_CMB_GROUP, 1); }, "Work"},
      {"cy", [](FakeWidgetSurface& form) { form.SetText(IDC_CMB_GROUP, ""); }, "Friends"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The lambda refers to this round's case, so script must be set anew before a command is
    // issued after the loop.
    script = [&](FakeWidgetSurface& form) {
      EXPECT_EQ(form.control(IDC_CMB_GROUP).items, (std::vector<std::string>{"Friends", "Work"}));
      Type(form, IDC_EDT_FIRSTNAME, c.typed);
      Type(form, IDC_EDT_SIPNUMBER, c.typed);
      c.chooseGroup(form);
      form.Click(IDC_BTN_SAVECONTACT);
    };
    Tree().OnCommand(contacts_ids::ID_CONTACT_ADD);
    const auto stored = Stored(std::string("sip:") + c.typed + "@127.0.0.1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->groupName, c.group);
  }
  // A key stored already keeps its row (the tree says so) and gets no second subscription.
  script = [&](FakeWidgetSurface& form) {
    Type(form, IDC_EDT_FIRSTNAME, "Robert");
    Type(form, IDC_EDT_SIPNUMBER, "sip:bob@127.0.0.1");
    form.Click(IDC_BTN_SAVECONTACT);
  };
  Tree().OnCommand(contacts_ids::ID_CONTACT_ADD);
  // The typed key equals the one bob was completed to in the first round, so the name Robert is
  // dropped. The message goes to the contacts window's surface, not to the form's own questions.
  EXPECT_EQ(Stored("sip:bob@127.0.0.1")->firstName, "bob");
  EXPECT_EQ(Questions(), std::vector<std::string>{"this contact is already exists, now upd"});
  // Cancel and Close store nothing.
  for (int button : {IDC_BTN_CANCEL, IDC_BTN_CLOSE}) {
    script = [&](FakeWidgetSurface& form) {
      Type(form, IDC_EDT_FIRSTNAME, "Dee");
      Type(form, IDC_EDT_SIPNUMBER, "dee");
      form.Click(button);
    };
    Tree().OnCommand(contacts_ids::ID_CONTACT_ADD);
    EXPECT_FALSE(Stored("sip:dee@127.0.0.1"));
  }
  // One subscription for bob and one for cy; the duplicate, Cancel and Close added none.
  EXPECT_EQ(core.calls.size(), 2u);
}

TEST_F(ContactDetailsTest, ViewShowsTheContactLockedAndStoresNothing) {
  StoreAnn("Work");
  ASSERT_TRUE(Store().AddGroupRow("Work"));
  std::filesystem::create_directories(Avatar(""));
  // The contact is stored with face03.ico and the form shows the .bmp of the same name, so that
  // file is made here. The temporary stream closes at the end of the statement, before a form
  // opens.
  std::ofstream(Avatar("face03.bmp")) << "BM";
  const auto before = Stored("sip:ann@h.example");
  for (int closing : {IDC_BTN_SAVECONTACT, IDC_BTN_CANCEL}) {
    script = [&](FakeWidgetSurface& form) {
      EXPECT_EQ(form.GetText(IDC_EDT_FIRSTNAME), "Ann");
      EXPECT_EQ(form.GetText(IDC_EDT_JOBTITLE), "Chemist");
      EXPECT_EQ(form.GetText(IDC_EDT_EMAIL), "ann@mail.example");
      EXPECT_EQ(form.GetText(IDC_EDT_WORKPHONE), "555-0101");
      EXPECT_EQ(form.GetText(IDC_EDT_SIPNUMBER), "sip:ann@h.example");
      // kFields leaves out the number and the group, which are checked apart: the group box is
      // disabled, not read-only.
      for (int id : kFields) EXPECT_TRUE(form.control(id).readOnly) << id;
      EXPECT_TRUE(form.control(IDC_EDT_SIPNUMBER).readOnly);
      EXPECT_FALSE(form.control(IDC_CMB_GROUP).enabled);
      EXPECT_FALSE(form.control(IDC_BTN_SELECTPIC).enabled);
      EXPECT_EQ(form.GetText(IDC_CMB_GROUP), "Work");
      // The stored icon's bitmap, magenta left out.
      EXPECT_EQ(form.control(IDC_STA_PIC).picture, Avatar("face03.bmp"));
      EXPECT_EQ(form.control(IDC_STA_PIC).pictureTransparentRgb, 0xFF00FFu);
      // A disabled button does nothing; the text changed by other means is not stored.
      form.Click(IDC_BTN_SELECTPIC);
      // SetText is called directly, since Type would report the lock as a failure.
      form.SetText(IDC_EDT_FIRSTNAME, "Changed");
      form.SetText(IDC_CMB_GROUP, "Friends");
      form.Click(closing);
    };
    Tree().OnCommand(contacts_ids::ID_CONTACT_VIEW);
  }
  EXPECT_EQ(forms, 2);
  const auto after = Stored("sip:ann@h.example");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->firstName, before->firstName);
  EXPECT_EQ(after->groupName, "Work");
  EXPECT_TRUE(core.calls.empty());
}

TEST_F(ContactDetailsTest, EditSelectsTheWholeGroupNameAndKeepsKeyAvatarAndSubscription) {
  // "Workshop" comes first: a prefix search would pick it for "Work".
  ASSERT_TRUE(Store().AddGroupRow("Workshop"));
  ASSERT_TRUE(Store().AddGroupRow("Work"));
  // The contact says WORK while the table says Work, so the form must match whole names in any
  // case. Saving stores the list's spelling, Work, while the tree item stays WORK.
  StoreAnn("WORK");
  script = [this](FakeWidgetSurface& form) {
    EXPECT_EQ(form.control(IDC_CMB_GROUP).items, (std::vector<std::string>{"Friends", "Workshop", "Work"}));
    EXPECT_EQ(form.GetText(IDC_CMB_GROUP), "Work");
    EXPECT_TRUE(form.control(IDC_EDT_SIPNUMBER).readOnly);
    Type(form, IDC_EDT_LASTNAME, "Lee-Smith");
    Type(form, IDC_EDT_NICKNAME, "Annie");
    form.Click(IDC_BTN_SAVECONTACT);
  };
  Tree().OnCommand(contacts_ids::ID_CONTACT_EDIT);
  auto ann = Stored("sip:ann@h.example");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->lastName, "Lee-Smith");
  EXPECT_EQ(ann->groupName, "Work");
  // The edit must not reset what the user left alone: the avatar when no picture is picked, the
  // acceptance and the subscription id 7.
  EXPECT_EQ(ann->icon, Avatar("face03.ico"));
  EXPECT_EQ(ann->acceptedSubscribed, 1);
  EXPECT_EQ(ann->subscribeId, 7);
  EXPECT_EQ(Shown("WORK"), std::vector<std::string>{"Annie|Offline"});
  EXPECT_TRUE(core.calls.empty());

  // A picture from the avatars folder (made when missing) gives its icon; a group changes.
  EXPECT_FALSE(std::filesystem::exists(Avatar("")));
  // One answer for each click on the picture button, the same file twice: unreadable at first,
  // readable once the script has written it.
  pictures = {Avatar("face05.bmp"), Avatar("face05.bmp")};
  script = [this](FakeWidgetSurface& form) {
    form.Click(IDC_BTN_SELECTPIC);
    EXPECT_TRUE(std::filesystem::is_directory(Avatar("")));
    EXPECT_EQ(form.control(IDC_STA_PIC).picture, "");  // the picked file cannot be read
    std::ofstream(Avatar("face05.bmp")) << "BM";
    form.Click(IDC_BTN_SELECTPIC);
    EXPECT_EQ(form.control(IDC_STA_PIC).picture, Avatar("face05.bmp"));
    form.Select(IDC_CMB_GROUP, 1);
    form.Click(IDC_BTN_SAVECONTACT);
  };
  Tree().OnCommand(contacts_ids::ID_CONTACT_EDIT);
  ann = Stored("sip:ann@h.example");
  // The bitmap is for showing; the row gets the icon of the same name, so face05.bmp gives
  // face05.ico.
  EXPECT_EQ(ann->icon, Avatar("face05.ico"));
  EXPECT_EQ(ann->groupName, "Workshop");
  EXPECT_EQ(ann->subscribeId, 7);
}

}  // namespace
}  // namespace wrenfoil_test
