// The event sink with the real GUI-thread poster: records raised on a worker thread are
// routed on the GUI thread, and every record is freed exactly once, whether it is routed,
// cannot be queued, or is dropped unrun.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/shell/voip_event.h"
#include "platform/gui/gui_poster.h"

namespace {

// Atomic because records are made on one thread and may be freed on another. It outlives the
// single test, so each test sets it to zero first.
std::atomic<int> g_destroyed{0};

class CountedRecord : public SIPCallbackCommand {
 public:
  explicit CountedRecord(int code) { eventType = code; }
  ~CountedRecord() override { ++g_destroyed; }
};

// Copies what it needs during the call and keeps no reference, since the record is freed after
// routing. The vectors have no lock: routing and checking are expected on the same thread.
class ThreadRecordingRouter : public CoreEventRouter {
 public:
  void RouteCoreEvent(const SIPCallbackCommand& record, unsigned run) override {
    threads.push_back(std::this_thread::get_id());
    codes.push_back(record.eventType);
    runs.push_back(run);
  }
  std::vector<std::thread::id> threads;
  std::vector<int> codes;
  std::vector<unsigned> runs;
};

// QCoreApplication keeps references to these, so they must outlive every application object made
// below.
int argc = 1;
char name[] = "voip_event_test";
char* argv[] = {name, nullptr};

TEST(VoipEvent, RecordsFromAWorkerThreadLandOnTheGuiThreadInOrder) {
  QCoreApplication app(argc, argv);
  g_destroyed = 0;
  QObject context;
  QtGuiPoster poster(&context);
  ThreadRecordingRouter router;
  VoipEvent sink(poster, router, 7);

  constexpr int kEvents = 200;
  std::thread core([&sink] {
    // The codes repeat 0 to 28, so a swapped or lost record shows up as a wrong code at its index.
    // The sink takes over each record.
    for (int i = 0; i < kEvents; ++i) sink.onEvent(new CountedRecord(i % 29));
  });
  // The worker is done before any event is processed, so all 200 records wait in the queue
  // together.
  core.join();

  QDeadlineTimer deadline(10000);
  while (router.codes.size() < kEvents && !deadline.hasExpired()) QCoreApplication::processEvents();

  // Stops the test here when records are missing, because the loop below indexes up to kEvents.
  ASSERT_EQ(router.codes.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_EQ(router.codes[i], i % 29);
    EXPECT_EQ(router.threads[i], std::this_thread::get_id());
    EXPECT_EQ(router.runs[i], 7u);
  }
  EXPECT_EQ(g_destroyed.load(), kEvents);
}

TEST(VoipEvent, QueuedRecordsAreFreedWhenTheGuiGoesFirst) {
  QCoreApplication app(argc, argv);
  g_destroyed = 0;
  ThreadRecordingRouter router;
  {
    auto context = std::make_unique<QObject>();
    QtGuiPoster poster(context.get());
    VoipEvent sink(poster, router, 1);
    std::thread core([&sink] {
      for (int i = 0; i < 10; ++i) sink.onEvent(new CountedRecord(SIP_EVENT_INVITE_CLOSED));
    });
    core.join();
    context.reset();  // the queued tasks go unrun
  }
  // Gives any task that outlived its context a chance to run, which would then show in the router.
  QCoreApplication::processEvents();
  EXPECT_TRUE(router.codes.empty());
  EXPECT_EQ(g_destroyed.load(), 10);
}

TEST(VoipEvent, ARecordThatCannotBeQueuedIsFreedAtOnce) {
  g_destroyed = 0;
  // Without a context object nothing can be queued, so the sink itself has to free the record.
  QtGuiPoster poster(nullptr);
  ThreadRecordingRouter router;
  VoipEvent sink(poster, router, 1);
  sink.onEvent(new CountedRecord(SIP_EVENT_INVITE_RINGING));
  // A null record is accepted and adds nothing to the count, which stays at 1.
  sink.onEvent(nullptr);
  EXPECT_EQ(g_destroyed.load(), 1);
  EXPECT_TRUE(router.codes.empty());
}

}  // namespace
