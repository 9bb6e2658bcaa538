#include "core/media/rtp/rtcp_scheduler.h"

#include <gtest/gtest.h>

namespace halvero::rtp {
namespace {

// RTCP gets 5% of 10000 bytes/s = 500 bytes/s; a quarter of it goes to the senders when
// they are at most a quarter of the members (RFC 3550 section 6.3.1). The average
// compound starts at 128 bytes with UDP and IP headers.
TEST(RTCPScheduler, DeterministicIntervalSharesBandwidthAmongMembers) {
    struct Case {
        const char* name;
        std::size_t members;
        std::size_t senders;
        bool weSent;
        bool initial;
        double seconds;
    };
    const Case cases[] = {
        {"two members: the 5 s minimum", 2, 1, true, false, 5.0},
        {"first report: half the minimum", 2, 0, false, true, 2.5},
        {"100 receivers share 375 bytes/s", 100, 0, false, false, 128.0 * 100 / 375},
        {"10 senders share 125 bytes/s", 100, 10, true, false, 128.0 * 10 / 125},
        {"90 receivers beside 10 senders", 100, 10, false, false, 128.0 * 90 / 375},
        {"many senders: one share for all", 100, 50, true, false, 128.0 * 100 / 500},
    };
    const RTCPScheduler scheduler(RTPSessionParams{}, 1);
    for (const Case& c : cases) {
        EXPECT_NEAR(c.seconds, scheduler.DeterministicIntervalSeconds(c.members, c.senders, c.weSent, c.initial), 1e-9)
            << c.name;
    }
}

TEST(RTCPScheduler, RandomisedIntervalStaysInItsRange) {
    RTCPScheduler scheduler(RTPSessionParams{}, 7);
    constexpr double kCompensation = 2.71828 - 1.5;
    for (int i = 0; i < 1000; ++i) {
        const double seconds = scheduler.NextIntervalSeconds(2, 1, true, false);
        ASSERT_GE(seconds, 5.0 * 0.5 / kCompensation);
        ASSERT_LE(seconds, 5.0 * 1.5 / kCompensation);
    }
}

}  // namespace
}  // namespace halvero::rtp
