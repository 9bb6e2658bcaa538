// The chat window's cost per message once its transcript is near its bound of 10,000
// lines, and the contacts tree's handling of a burst of 100 subscription requests.
//
// Append: one received line added to a transcript kept between 7,500 and 10,000 lines
// (its cuts included, amortised), on the skin's real transcript control (offscreen) and on
// the fake surface; beside a bare QPlainTextEdit growing by the same line, and beside
// setting a 10,000-line text whole, as a window that shows its transcript by setting it
// again would pay on every message.
//
// Burst: 100 strangers ask while the first request's window is open (the nested loop
// delivers them); one window at a time, the queue bounded, each shown request answered.
// The fake surface answers at once, so this is the program's own cost per burst; the real
// request window's making, showing and closing is measured apart.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include "app/windows/contacts_fixture.h"
#include "app/windows/online_request_wnd.h"
#include "platform/gui/skin_description.h"
#include "platform/gui/skin_window.h"

namespace {

// Made once and kept to the end of the program: Qt cannot be torn down among the
// static destructors.
void App() {
  static int argc = 1;
  static char name[] = "chat_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

const SkinDescription& Skin() {
  static SkinDescription* skin = [] {
    auto* s = new SkinDescription;
    s->Load(WRENFOIL_SKIN_FOLDER);
    return s;
  }();
  return *skin;
}

class Harness : public wrenfoil_test::ContactsTest {
 public:
  Harness() {
    App();
    SetUp();
    SignIn();
  }
  ~Harness() override { frame.reset(); }
  void TestBody() override {}
};

void BM_AppendToTranscript(benchmark::State& state) {
  Harness h;
  const bool real = state.range(0) != 0;
  std::unique_ptr<WidgetSurface> surface;
  if (real) surface = std::make_unique<SkinWindow>(Skin(), *Skin().FindWindow(chat_ids::IDW_CHAT));
  else surface = std::make_unique<FakeWidgetSurface>(std::set<int>{1068, 1069, 1070});
  CChatWnd chat(*h.frame, std::move(surface));
  auto peer = std::make_shared<ContactItemData>();
  peer->name = "Ann";
  peer->sipUri = "sip:ann@example.org";
  chat.SetPeer(peer);
  chat.Show();
  for (int i = 0; chat.TranscriptLines() < 9990; ++i) chat.OnMessageReceived("ann@example.org", "line " + std::to_string(i));
  int i = 0;
  for (auto _ : state) {
    chat.OnMessageReceived("ann@example.org", "a message of a usual length, line " + std::to_string(i++));
    if (real) QApplication::processEvents();
  }
  state.counters["lines"] = static_cast<double>(chat.TranscriptLines());
}
BENCHMARK(BM_AppendToTranscript)->ArgNames({"real"})->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_BareTextControlAppend(benchmark::State& state) {
  App();
  QPlainTextEdit edit;
  edit.resize(344, 270);
  edit.show();
  QString text;
  for (int i = 0; i < 10000; ++i) text += "  line " + QString::number(i) + "\n";
  edit.setPlainText(text);
  int i = 0;
  for (auto _ : state) {
    edit.appendPlainText("  a message of a usual length, line " + QString::number(i++));
    QApplication::processEvents();
  }
}
BENCHMARK(BM_BareTextControlAppend)->Unit(benchmark::kMicrosecond);

void BM_SetWholeTranscript(benchmark::State& state) {
  App();
  SkinWindow window(Skin(), *Skin().FindWindow(chat_ids::IDW_CHAT));
  window.show();
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "  line " + std::to_string(i) + "\r\n";
  for (auto _ : state) {
    window.SetText(chat_ids::IDC_EDT_RECVMESSAGETEXT, text);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_SetWholeTranscript)->Unit(benchmark::kMillisecond);

// A subscription request from party through the core's sink and the frame's routing.
void Ask(Harness& h, const std::string& party, int id) {
  auto* record = new SIPCallbackCommand();
  record->eventType = SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST;
  record->setRemoteParty(party.c_str());
  record->subscriptionId = id;
  h.core.lastSink->onEvent(record);
  h.poster.RunAll();
}

void BM_RequestBurst(benchmark::State& state) {
  Harness h;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // New strangers each round: nobody is the last requester already.
    const std::string tag = "r" + std::to_string(round++) + "p";
    int windows = 0;
    h.host.popups.clear();
    h.host.makePopup = [&](int) {
      const bool first = windows++ == 0;
      auto s = std::make_unique<FakeWidgetSurface>(std::set<int>{1066, 1076, 1077, 1078, 1079});
      s->modalScript = [&, first](FakeWidgetSurface& w) {
        if (first)
          for (int i = 1; i < 100; ++i) Ask(h, tag + std::to_string(i) + "@example.org", 1000 + i);
        w.Click(request_ids::IDC_BTN_REJECT);
      };
      return s;
    };
    h.core.calls.clear();
    state.ResumeTiming();
    Ask(h, tag + "0@example.org", 1000);
    state.PauseTiming();
    if (h.core.CountOf("presenceRejectSubscribe") != 100) state.SkipWithError("not every request was answered");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_RequestBurst)->Unit(benchmark::kMillisecond);

// One request on the skin's real window: made, filled, shown modally, answered by a click
// on Reject once the loop runs, closed.
void BM_RealRequestWindow(benchmark::State& state) {
  App();
  const std::vector<std::string> groups{"Friends", "Work", "Family"};
  for (auto _ : state) {
    SkinWindow window(Skin(), *Skin().FindWindow(request_ids::IDW_ONLINEREQUEST));
    COnlineRequestWnd request(window);
    request.SetRequest("sip:eve@example.org", "Hi.");
    QTimer::singleShot(0, &window, [&] { window.EndDialog(request_ids::kReject); });
    benchmark::DoNotOptimize(request.DoModal(groups));
  }
}
BENCHMARK(BM_RealRequestWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
