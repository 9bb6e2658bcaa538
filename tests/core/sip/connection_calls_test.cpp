// Which calls a closed connection ends: those it was the last open connection of,
// whatever else was heard on the stream connections meanwhile.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/sip/connection_calls.h"

namespace halvero::sip {
namespace {

struct sa peerAt(const char* address, uint16_t port = 5061) {
    struct sa peer;
    sa_set_str(&peer, address, port);
    return peer;
}

using Ids = std::vector<std::string>;

TEST(ConnectionCalls, CallEndsWithItsLastOpenConnection) {
    ConnectionCalls calls;
    const std::set<std::string> live{"alone", "two-ways", "other-transport"};
    const auto isLive = [&](const std::string& callId) { return live.count(callId) > 0; };
    const struct sa ours = peerAt("10.0.0.1");
    const struct sa theirs = peerAt("10.0.0.1", 40000);  // the peer's own, for its request
    calls.heard(SIP_TRANSP_TLS, ours, "alone", isLive);
    calls.heard(SIP_TRANSP_TLS, ours, "two-ways", isLive);
    calls.heard(SIP_TRANSP_TCP, ours, "other-transport", isLive);
    calls.heard(SIP_TRANSP_TLS, theirs, "two-ways", isLive);
    // Registrations, scanners, calls not made yet: more than are remembered.
    for (size_t i = 0; i < 3 * ConnectionCalls::kRemembered; ++i)
        calls.heard(SIP_TRANSP_TLS, ours, "no-call-" + std::to_string(i), isLive);

    EXPECT_EQ(calls.closed(SIP_TRANSP_TLS, theirs), Ids{}) << "two-ways still has ours";
    Ids ended = calls.closed(SIP_TRANSP_TLS, ours);
    const std::set<std::string> endedCalls(ended.begin(), ended.end());
    EXPECT_EQ(endedCalls.count("alone"), 1u);
    EXPECT_EQ(endedCalls.count("two-ways"), 1u);
    EXPECT_EQ(endedCalls.count("other-transport"), 0u);
    EXPECT_LE(ended.size(), ConnectionCalls::kRemembered + 2);
    EXPECT_EQ(calls.closed(SIP_TRANSP_TLS, ours), Ids{}) << "ended once";
    EXPECT_EQ(calls.closed(SIP_TRANSP_TCP, ours), Ids{"other-transport"});
}

}  // namespace
}  // namespace halvero::sip
