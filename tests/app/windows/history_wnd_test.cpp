// The call history window under the main frame, on a temporary Data.db: records stored and
// shown newest first with their texts verbatim, loads that never duplicate, the item menu
// and double click, and deleting one or all entries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/frame_fixture.h"
#include "app/windows/history_wnd.h"

namespace wrenfoil_test {
namespace {

using namespace history_ids;

// Logs what the history asks of the call and contacts windows.
class CallLoggingPhones : public RecordingCallPhones {
 public:
  using RecordingCallPhones::RecordingCallPhones;
  // Records the number and reports success without dialling, so a test can read in called which
  // numbers the list asked for and in what order.
  bool CallNumber(const std::string& number) override {
    called.push_back(number);
    return true;
  }
  std::vector<std::string> called;
};
// Stands in for the contacts window and keeps each number handed to it, so "Add as Contact" can be
// checked without a contact form.
class AddLoggingContacts : public RecordingContacts {
 public:
  using RecordingContacts::RecordingContacts;
  void AddContactWithNumber(const std::string& number) override { added.push_back(number); }
  std::vector<std::string> added;
};

class HistoryTest : public FrameTest {
 public:
  HistoryTest() : historySurface({IDC_LST_HISTORY}) {}
  void SetUp() override {
    // The factories are set before CreatedFrame() because the tests use wnd, phones and contacts
    // as soon as SetUp ends. Each keeps a raw pointer before moving the window out, as the
    // unique_ptr is null afterwards. The frame side owns the windows, so these pointers must not
    // be used once the frame is reset.
    host.makeHistory = [this](CMainFrame& f) {
      auto window = std::make_unique<CHistoryWnd>(f, &historySurface, g_DataDB);
      wnd = window.get();
      return std::unique_ptr<CHistoryWnd>(std::move(window));
    };
    host.makeCallPhones = [this](CMainFrame& f) {
      auto window = std::make_unique<CallLoggingPhones>(f, log, &host.callSurface);
      phones = window.get();
      return std::unique_ptr<CCallPhonesWnd>(std::move(window));
    };
    host.makeContacts = [this](CMainFrame&) {
      auto window = std::make_unique<AddLoggingContacts>(log, &host.contactsSurface);
      contacts = window.get();
      return std::unique_ptr<CContactsWnd>(std::move(window));
    };
    SignedInAccount();
    CreatedFrame();
  }
  // Members of this class are destroyed before those of the base, which holds frame. Without the
  // reset, the history window would still exist when historySurface is already gone.
  ~HistoryTest() override { frame.reset(); }  // the surface outlives the window

  // What the list shows, top to bottom: "number|time key|icon".
  std::vector<std::string> Shown() {
    const FakeWidgetSurface::Control& list = historySurface.control(IDC_LST_HISTORY);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.items.size(); ++i)
      out.push_back(list.items[i] + "|" + list.secondLines[i] + "|" + list.icons[i]);
    // The window's own items and the surface's rows must stay equal in number. EXPECT is used
    // because ASSERT cannot return from a function with a result.
    EXPECT_EQ(wnd->list()->items().size(), out.size());
    return out;
  }
  // Rows in the store's load order, oldest first, as "time key|number|type". Both the order of
  // rows and the order of fields differ from Shown().
  std::vector<std::string> Stored() {
    std::vector<HistoryRecord> records;
    EXPECT_TRUE(HistoryStore(g_DataDB).Load(records));
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.timeKey + "|" + r.number + "|" + std::to_string(r.callType));
    return out;
  }
  // Rows written before the window loads them.
  void StoreRows(const std::vector<HistoryRecord>& records) {
    // The table is created first, since a test may call this before any LoadHistory(). A failed
    // ASSERT leaves only this helper, not the calling test.
    HistoryStore store(g_DataDB);
    store.CreateTable();
    for (const auto& r : records) ASSERT_TRUE(store.Insert(r));
  }

  FakeWidgetSurface historySurface;
  CHistoryWnd* wnd = nullptr;
  CallLoggingPhones* phones = nullptr;
  AddLoggingContacts* contacts = nullptr;
};

// A time key is the call's time, four spaces and its duration: here 09:00:01 and 1 minute 5
// seconds. Rows are deleted by this text, so its exact spacing matters.
constexpr char kKey1[] = "2026-12-14 09:00:01 AM    00:01:05";
constexpr char kKey2[] = "2026-12-14 09:10:00 AM    00:00:00";
constexpr char kKey3[] = "2026-12-14 10:00:00 AM    00:12:00";

TEST_F(HistoryTest, QuotesAndStatementTextAreStoredAndShownVerbatim) {
  // If this were pasted into a statement, its quote would end the text value and the rest would
  // run as SQL. Stored as a value, it comes back unchanged.
  const std::string injection = "x'); drop table History; --";
  const std::string quotedKey = std::string(kKey1) + "'\"";
  wnd->LoadHistory();
  wnd->AddRecord(quotedKey, "O'Brien", 1);
  wnd->AddRecord(kKey2, injection, 2);
  EXPECT_EQ(Stored(), (std::vector<std::string>{quotedKey + "|O'Brien|1", std::string(kKey2) + "|" + injection + "|2"}));
  wnd->LoadHistory();
  // The insert puts the number and a bar in front of the key, giving "number|key". This record was
  // added last, so it is row 0 and O'Brien is row 1.
  EXPECT_EQ(Shown(), (std::vector<std::string>{std::string(kKey2).insert(0, injection + "|") + "|Calllog2.bmp",
                                               "O'Brien|" + quotedKey + "|Calllog1.bmp"}));
  // Deleting by a key with quotes removes exactly that row.
  historySurface.menuAnswers.push_back(ID_HISTORY_DELETE);
  // The answer queued beforehand plays the user's menu choice. Row 1 is the older record, the one
  // whose key ends in both kinds of quote.
  historySurface.RightClickItem(IDC_LST_HISTORY, 1);
  EXPECT_EQ(Stored(), (std::vector<std::string>{std::string(kKey2) + "|" + injection + "|2"}));
}

TEST_F(HistoryTest, LoadsShowTheLastRowFirstAndNeverTwice) {
  StoreRows({{kKey1, "100", 1}, {kKey2, "200", 3}, {kKey3, "300", 4}});
  wnd->LoadHistory();
  // The second load must replace the items: appending would show six rows instead of three.
  wnd->LoadHistory();
  const std::vector<std::string> loaded{std::string("300|") + kKey3 + "|Calllog3.bmp",
                                        std::string("200|") + kKey2 + "|Calllog4.bmp",
                                        std::string("100|") + kKey1 + "|Calllog1.bmp"};
  EXPECT_EQ(Shown(), loaded);
  // A new call goes first.
  wnd->AddRecord("2026-12-14 11:00:00 AM    00:00:09", "400", 2);
  EXPECT_EQ(Shown().front(), "400|2026-12-14 11:00:00 AM    00:00:09|Calllog2.bmp");
  EXPECT_EQ(Stored().size(), 4u);
}

TEST_F(HistoryTest, IconsFollowTheCallType) {
  // Types 3 and 4 cross over: 3 shows Calllog4 and 4 shows Calllog3. Types outside 1 to 4, such as
  // 0 and 9, fall back to Calllog1.
  const std::pair<int, const char*> cases[] = {
      {1, "Calllog1.bmp"}, {2, "Calllog2.bmp"}, {3, "Calllog4.bmp"}, {4, "Calllog3.bmp"}, {0, "Calllog1.bmp"}, {9, "Calllog1.bmp"}};
  for (const auto& [type, icon] : cases) EXPECT_STREQ(CHistoryList::IconFor(type), icon) << type;
}

TEST_F(HistoryTest, SignOutEmptiesTheListAndTheNextSignInShowsEachRecordOnce) {
  StoreRows({{kKey1, "100", 1}, {kKey2, "200", 2}});
  // LoadHistory() is not called here, so signing in must itself fill the list.
  SignIn();
  EXPECT_EQ(Shown().size(), 2u);
  frame->Logout();
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(Stored().size(), 2u);  // sign-out keeps the table
  SignIn();
  EXPECT_EQ(Shown(), (std::vector<std::string>{std::string("200|") + kKey2 + "|Calllog2.bmp",
                                               std::string("100|") + kKey1 + "|Calllog1.bmp"}));
}

TEST_F(HistoryTest, TwoCallsOfOneTimeKeyAreBothStoredAndDeletedOneByOne) {
  wnd->LoadHistory();
  wnd->AddRecord(kKey1, "100", 1);
  wnd->AddRecord(kKey1, "100", 1);  // the same second and duration: a quick call-back
  // The second record's key gets a trailing space, which keeps the two keys distinct. Otherwise a
  // delete by key would match both rows.
  const std::string second = std::string(kKey1) + " ";
  EXPECT_EQ(Shown(), (std::vector<std::string>{"100|" + second + "|Calllog1.bmp", std::string("100|") + kKey1 + "|Calllog1.bmp"}));
  EXPECT_EQ(Stored(), (std::vector<std::string>{std::string(kKey1) + "|100|1", second + "|100|1"}));
  // The newer item goes with its own row, the older keeps its own.
  historySurface.menuAnswers.push_back(ID_HISTORY_DELETE);
  historySurface.RightClickItem(IDC_LST_HISTORY, 0);
  EXPECT_EQ(Shown(), (std::vector<std::string>{std::string("100|") + kKey1 + "|Calllog1.bmp"}));
  EXPECT_EQ(Stored(), (std::vector<std::string>{std::string(kKey1) + "|100|1"}));
  // Loading again shows that the remaining item comes from the table and not just from what the
  // list still held.
  wnd->LoadHistory();
  EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(HistoryTest, DeleteAllCallsEmptiesListAndTable) {
  wnd->LoadHistory();
  StoreRows({{"unrelated", "999", 1}});  // not shown, so not the list's to delete
  wnd->AddRecord(kKey1, "100", 1);
  wnd->AddRecord(kKey2, "200", 2);
  historySurface.menuAnswers.push_back(ID_HISTORY_DELETE_ALL);
  // The command covers every listed item, whichever one was clicked; here it is the older of two.
  historySurface.RightClickItem(IDC_LST_HISTORY, 1);
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(Stored(), (std::vector<std::string>{"unrelated|999|1"}));
  // On an empty list there is no item menu, and the command changes nothing.
  historySurface.RightClickItem(IDC_LST_HISTORY, -1);
  // Sent straight to the list, as no menu offers it now. The unrelated row must survive this too,
  // so one row remains.
  wnd->list()->OnCommand(ID_HISTORY_DELETE_ALL);
  EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(HistoryTest, ItemMenuAndDoubleClickActOnTheItemUnderThePointer) {
  wnd->LoadHistory();
  wnd->AddRecord(kKey1, "100", 1);
  wnd->AddRecord(kKey2, "sip:bob@example.org", 2);
  // Answers are used in order: the click on row 1 calls "100", then the click on row 0 adds the
  // sip address as a contact.
  historySurface.menuAnswers = {ID_HISTORY_CALL, ID_CONTACT_ADD};
  historySurface.RightClickItem(IDC_LST_HISTORY, 1);
  historySurface.RightClickItem(IDC_LST_HISTORY, 0);
  ASSERT_EQ(historySurface.menus.size(), 2u);
  std::vector<std::string> rows;
  for (const MenuItem& item : historySurface.menus[0]) rows.push_back(std::to_string(item.command) + " " + item.text);
  EXPECT_EQ(rows, (std::vector<std::string>{"32803 Call", "32813 Add as Contact", "32790 Delete", "32792 Delete All Calls"}));
  // A right click outside every item opens nothing.
  historySurface.RightClickItem(IDC_LST_HISTORY, -1);
  EXPECT_EQ(historySurface.menus.size(), 2u);
  historySurface.DoubleClickItem(IDC_LST_HISTORY, 1);
  historySurface.DoubleClickItem(IDC_LST_HISTORY, -1);
  // One "100" comes from the menu's Call and one from the double click on row 1; the double click
  // outside every item adds nothing.
  EXPECT_EQ(phones->called, (std::vector<std::string>{"100", "100"}));
  EXPECT_EQ(contacts->added, (std::vector<std::string>{"sip:bob@example.org"}));
}

}  // namespace
}  // namespace wrenfoil_test
