// A watcher whose SUBSCRIBE our host leaves undecided longer than its transaction
// allows: the core answers it itself with 202 and "pending", and "active" follows the
// host's late acceptance. Waits the core's full decision time (about 20 s).
#include <gtest/gtest.h>

#include "tests/core/sip/calls_peer.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

// Undecided:   sipp (watcher)                        us
//   SUBSCRIBE (retransmitted while we wait)  -->   event 26 once
//   202, NOTIFY pending                      <--   (about 20 s later)
//   NOTIFY active                            <--   host accepts
TEST(PresencePending, UndecidedWatcherGetsPendingThenActive) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess peer("presence_watcher_pending.xml", SippProcess::kAnyPort,
                     {"127.0.0.1:" + std::to_string(us.port), "-s", "alice",
                      "-max_non_invite_retrans", "12"});
    const auto countRequests = [&] {
        int requests = 0;
        for (int type : us.sink.eventTypes()) requests += type == SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST;
        return requests;
    };
    const auto waitUntil = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
        return done();
    };
    ASSERT_TRUE(waitUntil([&] { return countRequests() == 1; }, 10s)) << peer.output();
    int id = 0;
    for (std::size_t i = 0; i < us.sink.count(); ++i)
        us.sink.inspect(i, [&](const SIPCallbackCommand& r) {
            if (r.eventType == SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST) id = r.subscriptionId;
        });
    // The pending NOTIFY has been answered once sipp's log shows its 200 after it.
    ASSERT_TRUE(waitUntil([&] { return peer.messages().find("pending") != std::string::npos; }, 35s))
        << peer.output();
    EXPECT_TRUE(us.core->acceptPresenceSubscription(id));
    EXPECT_EQ(peer.wait(15s), 0) << peer.output() << peer.messages();
    EXPECT_EQ(countRequests(), 1);  // retransmissions of the SUBSCRIBE raised nothing
}

}  // namespace
}  // namespace halvero::test
