// The history window's load of 10,000 stored calls, on the real skinned list (offscreen)
// and on the fake surface, beside the bare read of the table; and the contacts export and
// import of 1k and 10k contacts, beside SQLite's own online copy of the same database.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <QApplication>

#include "app/shell/frame_fixture.h"
#include "app/stores/contacts_backup.h"
#include "app/stores/history_store.h"
#include "app/windows/history_wnd.h"
#include "platform/gui/skin_description.h"
#include "platform/gui/skin_window.h"

namespace {

// Each Harness stores this many rows, and both history benchmarks multiply their iterations by it,
// so their items per second are rows per second.
constexpr int kHistoryRows = 10000;

// Qt allows one application object per process, so the static pointer creates it on the first call
// and later calls change nothing. argc and argv are static because QApplication keeps referring to
// them. The platform has to be in the environment before the constructor runs, which is when Qt
// picks its plugin.
void App() {
  static int argc = 1;
  static char name[] = "history_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

// Borrows the frame test fixture outside a test runner: the constructor signs in, creates the
// frame and fills the history table, so a benchmark that builds it before its loop times none of
// that.
class Harness : public wrenfoil_test::FrameTest {
 public:
  explicit Harness(bool realList) : fake({history_ids::IDC_LST_HISTORY}) {
    App();
    WidgetSurface* surface = &fake;
    if (realList) {
      skin.Parse("#define IDW_HISTORY 1050\n#define IDC_LST_HISTORY 1051\n",
                 "[IDW_HISTORY]\nSize=304,416\n[IDW_HISTORY_0]\nId=IDC_LST_HISTORY\nType=List\nRect=4,4,296,408\n");
      window = std::make_unique<SkinWindow>(skin, *skin.FindWindow(1050));
      window->show();
      surface = window.get();
    }
    // Set before CreatedFrame() so the frame gets its history window from here. The frame takes
    // ownership; wnd keeps only a plain pointer, valid as long as the frame's window lives.
    host.makeHistory = [this, surface](CMainFrame& f) {
      auto made = std::make_unique<CHistoryWnd>(f, surface, g_DataDB);
      wnd = made.get();
      return std::unique_ptr<CHistoryWnd>(std::move(made));
    };
    SignedInAccount();
    CreatedFrame();
    HistoryStore store(g_DataDB);
    store.CreateTable();
    // One transaction around all the inserts; otherwise SQLite would commit each of the 10,000
    // rows by itself.
    SqlTransaction transaction(g_DataDB);
    // Adding 100000 keeps the number six digits wide and different in each row: row 0 ends in
    // 100000, row 9999 in 109999. The last field cycles through 1 to 4.
    for (int i = 0; i < kHistoryRows; ++i)
      store.Insert({"2026-12-14 09:00:00 AM    00:00:" + std::to_string(100000 + i), "sip:user" + std::to_string(i) + "@example.org",
                    1 + i % 4});
    transaction.Commit();
  }
  // The history window holds a pointer to the surface, so the frame goes first. Left to the
  // default order, window, a member of this class, would be destroyed before the base class's
  // frame.
  ~Harness() override {
    frame.reset();
    window.reset();
  }
  void TestBody() override {}

  FakeWidgetSurface fake;
  SkinDescription skin;
  std::unique_ptr<SkinWindow> window;
  CHistoryWnd* wnd = nullptr;
};

// Argument 1 loads into the real skinned list, 0 into the fake surface; the difference is the
// list's share.
void BM_LoadHistory(benchmark::State& state) {
  Harness h(state.range(0) != 0);
  for (auto _ : state) {
    h.wnd->LoadHistory();
    QApplication::processEvents();  // the list lays itself out
  }
  state.SetItemsProcessed(state.iterations() * kHistoryRows);
}
BENCHMARK(BM_LoadHistory)->ArgName("view")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The vector is new in each pass, so its growth is part of the read's cost.
void BM_ReadHistoryTable(benchmark::State& state) {
  Harness h(false);
  for (auto _ : state) {
    std::vector<HistoryRecord> records;
    HistoryStore(g_DataDB).Load(records);
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * kHistoryRows);
}
BENCHMARK(BM_ReadHistoryTable)->Unit(benchmark::kMillisecond);

// A Data.db with n contacts in a fresh folder.
struct Contacts {
  // Odd contacts go to Work and even ones to Friends, so 1000 contacts make 500 in each group.
  explicit Contacts(int n) {
    data.Open(dir / "Data.db");
    ContactsStore store(data);
    store.CreateGroupsTable();
    store.PrepareContacts();
    SqlTransaction transaction(data);
    for (int i = 0; i < n; ++i) {
      ContactRecord c;
      c.sipUri = "sip:user" + std::to_string(i) + "@example.org";
      c.firstName = "User" + std::to_string(i);
      c.lastName = "Lee";
      c.groupName = i % 2 ? "Work" : "Friends";
      c.email = "user@example.org";
      store.InsertContact(c);
    }
    transaction.Commit();
  }
  // Declared before data, so it is destroyed after it and the folder outlives the database object.
  halvero::test::TempDir dir;
  HalvSQL data;
};

void BM_Export(benchmark::State& state) {
  Contacts contacts(static_cast<int>(state.range(0)));
  for (auto _ : state) ContactsBackup::Export(contacts.data, contacts.dir.path());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Export)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// SQLite's online backup of the whole database into a new file: the copy's floor.
void BM_SqliteBackupCopy(benchmark::State& state) {
  Contacts contacts(static_cast<int>(state.range(0)));
  const std::string source = contacts.dir / "Data.db";
  const std::string target = contacts.dir / "copy.db";
  for (auto _ : state) {
    // Each pass copies into a new file; on the first there is nothing to remove and the result is
    // ignored.
    std::remove(target.c_str());
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_open(target.c_str(), &to);
    sqlite3_backup* copy = sqlite3_backup_init(to, "main", from, "main");
    // -1 copies all remaining pages in a single step.
    sqlite3_backup_step(copy, -1);
    // The backup has to be finished before the connections close, as sqlite3_close refuses a
    // connection with an unfinished backup.
    sqlite3_backup_finish(copy);
    sqlite3_close(to);
    sqlite3_close(from);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SqliteBackupCopy)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The whole import into an account without contacts: read, check, store in one
// transaction (the tree and subscriptions are left out).
void BM_Import(benchmark::State& state) {
  Contacts contacts(static_cast<int>(state.range(0)));
  ContactsBackup::Export(contacts.data, contacts.dir.path());
  for (auto _ : state) {
    // Replacing the last pass's target and creating its tables is not timed; opening the backup
    // file is.
    state.PauseTiming();
    HalvSQL target;
    std::remove((contacts.dir / "Target.db").c_str());
    target.Open(contacts.dir / "Target.db");
    ContactsStore store(target);
    store.CreateGroupsTable();
    store.PrepareContacts();
    state.ResumeTiming();
    HalvSQL backup;
    backup.OpenUntrusted(contacts.dir / "Wrenfoil_Back.db", ContactsBackup::kImportTimeLimitMs);
    std::vector<ContactRecord> added;
    ContactsBackup::Import(backup, target, contacts.dir / "avatars", contacts.dir / "avatars/face01.ico", added);
    // With argument 1000, anything but 1000 added contacts would make the rate meaningless, so the
    // run is reported as an error.
    if (added.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("not every contact imported");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Import)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
