// Cost of one core event on its way to the window that handles it: the record is queued
// by the event sink on a core thread and routed, then freed, on the GUI thread.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <thread>

#include "app/shell/voip_event.h"
#include "platform/gui/gui_poster.h"

namespace {

class CountingRouter : public CoreEventRouter {
 public:
  void RouteCoreEvent(const SIPCallbackCommand& record, unsigned) override { routed += record.eventType > 0; }
  long routed = 0;
};

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "event_pump_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// A batch of records raised on a core thread, then pumped on this (the GUI) thread.
void BM_CoreEventToGuiThread(benchmark::State& state) {
  App();
  const int batch = static_cast<int>(state.range(0));
  QObject context;
  QtGuiPoster poster(&context);
  CountingRouter router;
  VoipEvent sink(poster, router, 1);
  for (auto _ : state) {
    const long target = router.routed + batch;
    std::thread core([&sink, batch] {
      for (int i = 0; i < batch; ++i) {
        auto* record = new SIPCallbackCommand();
        record->eventType = SIP_EVENT_INVITE_RINGING;
        sink.onEvent(record);
      }
    });
    core.join();
    while (router.routed < target) QCoreApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_CoreEventToGuiThread)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
