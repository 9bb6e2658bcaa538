// Which calls a closed connection takes with it: the connection each call was last
// heard on, whatever else was heard on the stream connections meanwhile.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/sip/connection_calls.h"

namespace halvero::sip {
namespace {

struct sa peerAt(const char* address) {
    struct sa peer;
    sa_set_str(&peer, address, 5061);
    return peer;
}

TEST(ConnectionCalls, ClosedConnectionTakesTheCallsLastHeardOnIt) {
    ConnectionCalls calls;
    const std::set<std::string> live{"moved", "stays", "other-transport"};
    const auto isLive = [&](const std::string& callId) { return live.count(callId) > 0; };
    const struct sa first = peerAt("10.0.0.1");
    const struct sa second = peerAt("10.0.0.2");
    calls.heard(SIP_TRANSP_TLS, first, "moved", isLive);
    calls.heard(SIP_TRANSP_TLS, first, "stays", isLive);
    calls.heard(SIP_TRANSP_TCP, first, "other-transport", isLive);
    calls.heard(SIP_TRANSP_TLS, second, "moved", isLive);  // its peer's new connection
    // Registrations, scanners, calls not made yet: more than are remembered.
    for (size_t i = 0; i < 3 * ConnectionCalls::kRemembered; ++i)
        calls.heard(SIP_TRANSP_TLS, first, "no-call-" + std::to_string(i), isLive);

    const std::vector<std::string> taken = calls.take(SIP_TRANSP_TLS, first);
    const std::set<std::string> takenCalls(taken.begin(), taken.end());
    EXPECT_EQ(takenCalls.count("stays"), 1u);
    EXPECT_EQ(takenCalls.count("moved"), 0u);
    EXPECT_EQ(takenCalls.count("other-transport"), 0u);
    EXPECT_LE(taken.size(), ConnectionCalls::kRemembered);
    EXPECT_TRUE(calls.take(SIP_TRANSP_TLS, first).empty()) << "taken once";
    EXPECT_EQ(calls.take(SIP_TRANSP_TLS, second), std::vector<std::string>{"moved"});
    EXPECT_EQ(calls.take(SIP_TRANSP_TCP, first), std::vector<std::string>{"other-transport"});
}

}  // namespace
}  // namespace halvero::sip
