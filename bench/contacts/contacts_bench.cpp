// The contacts window's loading after a sign-in (the database read, the items and the
// subscriptions) for 1k and 5k contacts in five groups, and one status change among 1k
// contacts, on the real tree view (offscreen) and on the fake tree surface: the difference
// is the Qt view's own cost.

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app/windows/contacts_fixture.h"
#include "platform/gui/skin_tree_view.h"

namespace {

// Made once and kept to the end of the program: Qt cannot be torn down among the
// static destructors.
void App() {
  static int argc = 1;
  static char name[] = "contacts_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

class Harness : public wrenfoil_test::ContactsTest {
 public:
  Harness(bool realView, int contacts) {
    App();
    if (realView) {
      view = std::make_unique<SkinTreeView>();
      view->resize(296, 408);
      view->show();
      treeSurface = view.get();
    }
    SetUp();
    SignIn();
    const char* groups[] = {"Friends", "Work", "Family", "Club", "Other"};
    for (const char* g : groups) Store().AddGroupRow(g);
    SqlTransaction transaction(g_DataDB);
    for (int i = 0; i < contacts; ++i)
      StoreContact("sip:user" + std::to_string(i) + "@example.org", "User" + std::to_string(i), groups[i % 5]);
    transaction.Commit();
    wnd->LoadGroups();
  }
  ~Harness() override {
    frame.reset();
    view.reset();
  }
  void TestBody() override {}

  std::unique_ptr<SkinTreeView> view;
};

void BM_LoadContacts(benchmark::State& state) {
  Harness h(state.range(0) != 0, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    state.PauseTiming();
    h.wnd->DeleteAllContacts();
    h.core.calls.clear();
    state.ResumeTiming();
    h.wnd->LoadContacts();
    QApplication::processEvents();  // the view lays itself out
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_LoadContacts)->ArgNames({"view", "contacts"})->Args({1, 1000})->Args({1, 5000})->Args({0, 1000})->Args({0, 5000})->Unit(benchmark::kMillisecond);

// One contact comes online (to the top of its group) and goes offline again: two changes.
void BM_StatusChange(benchmark::State& state) {
  Harness h(state.range(0) != 0, 1000);
  h.wnd->LoadContacts();
  int i = 0;
  for (auto _ : state) {
    const std::string key = "sip:user" + std::to_string(i++ % 1000) + "@example.org";
    h.wnd->tree()->SetContactStatus(key, true, "Available");
    h.wnd->tree()->SetContactStatus(key, false, "Offline");
    QApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_StatusChange)->ArgNames({"view"})->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
