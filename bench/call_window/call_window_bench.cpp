// Cost of one core event routed through the main frame to the call window, on the fake
// widget surface: the record is queued by the engine's sink, routed and handled on this
// (the GUI) thread, then freed. Compare with event_pump_bench, which routes to a counter.
// The window logs each line's status text; QT_LOGGING_RULES="default.info=false" leaves
// that cost out.

#include <benchmark/benchmark.h>

#include "app/windows/call_window_fixture.h"

namespace {

class Harness : public wrenfoil_test::CallWindowTest {
 public:
  Harness() { SetUp(); }
  void TestBody() override {}
};

// A call placed, rung, answered and closed: four events per round.
void BM_CallLifecycleEvents(benchmark::State& state) {
  Harness h;
  for (auto _ : state) {
    h.Type("1001");
    h.Ui().Click(call_ids::IDC_BTN_DIAL);
    const int id = h.wnd->LineSession(1).sessionId;
    h.Event(SIP_EVENT_INVITE_RINGING, id);
    h.core.PeerAnswers(id);
    h.Event(SIP_EVENT_INVITE_ANSWERED, id);
    h.Event(SIP_EVENT_REMOTE_HOLD, id);
    h.Event(SIP_EVENT_INVITE_CLOSED, id);
    h.log.entries.clear();
    h.core.calls.clear();
    h.host.waves.clear();
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_CallLifecycleEvents);

// One event whose session id belongs to no line: the cost of routing and finding no line.
void BM_StaleEvent(benchmark::State& state) {
  Harness h;
  for (auto _ : state) h.Event(SIP_EVENT_INVITE_CLOSED, 12345);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StaleEvent);

// Incoming calls that fill the five lines, then all end: ten events per round.
void BM_IncomingOnFiveLines(benchmark::State& state) {
  Harness h;
  for (auto _ : state) {
    int ids[5];
    for (int& id : ids) id = h.Incoming();
    for (int id : ids) h.Event(SIP_EVENT_INVITE_CLOSED, id);
    h.log.entries.clear();
    h.core.calls.clear();
    h.host.waves.clear();
  }
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_IncomingOnFiveLines);

}  // namespace

BENCHMARK_MAIN();
