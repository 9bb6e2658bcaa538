/*
 * Checks how RTP ports are divided among the lines, from the random start ports to the finished
 * layout. A default plan takes its step from the line count and lays the lines out one step apart,
 * while a range given by the host is checked first and then split evenly. In both cases a line's
 * window is as wide as the step, so neighbouring lines never share a port. The functions keep no
 * state, so tables of inputs and expected numbers cover them.
 */
#include <gtest/gtest.h>

#include "core/api/rtp_port_plan.h"

namespace {

using halvero::api::LinePorts;
using halvero::api::RtpPortPlan;

TEST(RtpPortPlan, StepFollowsTheLineCountAndStaysBelowTheVideoPorts) {
    // The highest audio start lies just below 22000, which leaves 18000 ports before video. The
    // step is the smaller of a fixed size for the line count and an even share of those 18000. For
    // 19 lines the share is 947, lowered to 946; for 40 lines it is 450, less than the 500 used
    // from 21 lines on. A count of zero or less gives step 0.
    const struct {
        int lines;
        int step;
    } cases[] = {
        {1, 1000},  {5, 1000}, {18, 1000},
        // 20 lines of 1000 from a start near 22000 would reach the video ports at 40000.
        {19, 946},  {20, 900}, {21, 500},  {36, 500}, {40, 450},
        {41, 300},  {60, 300}, {61, 200},  {80, 200}, {81, 100}, {100, 100},
        {0, 0},     {-3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(RtpPortPlan::defaultStep(c.lines), c.step);
    }
}

TEST(RtpPortPlan, RandomStartIsEvenAndInsideTheSpan) {
    // The offset is the random value modulo 2000, lowered to even because RTP uses the even port
    // of a pair. A negative value wraps into the same span: -1 becomes 1999 and then 1998.
    const struct {
        int random;
        int start;
    } cases[] = {{0, 20000}, {1, 20000}, {1999, 21998}, {2000, 20000}, {4321, 20320}, {-1, 21998}, {-2000, 20000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.random);
        EXPECT_EQ(RtpPortPlan::startFromRandom(20000, c.random), c.start);
    }
}

TEST(RtpPortPlan, LinesAreLaidOutOneStepApart) {
    const auto five = RtpPortPlan::layout(5, 20000, 40000);
    // The size is asserted first, because indexing a shorter vector would be undefined behaviour.
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five[3].audioBasePort, 23000);
    EXPECT_EQ(five[3].videoBasePort, 43000);
    EXPECT_EQ(five[3].audioWindowPorts, 1000);

    const auto hundred = RtpPortPlan::layout(100, 20000, 40000);
    ASSERT_EQ(hundred.size(), 100u);
    EXPECT_EQ(hundred[99].audioBasePort, 20000 + 9900);
    EXPECT_EQ(hundred[99].videoWindowPorts, 100);

    EXPECT_TRUE(RtpPortPlan::layout(0, 20000, 40000).empty());
}

// Whatever the line count and start, the last audio port stays below the first video
// port, and no port reaches past 65535.
TEST(RtpPortPlan, AudioAndVideoNeverOverlapForAnyLineCount) {
    for (int lines = 1; lines <= 100; ++lines) {
        // 0 gives the lowest audio start, 1998 and 1999 both the highest, 21998. With 18 lines of
        // 1000 ports the last audio port is then 21998 + 18000 - 1 = 39997, just below the lowest
        // video start of 40000.
        for (int random : {0, 1998, 1999}) {
            const int audioStart = RtpPortPlan::startFromRandom(20000, random);
            const int videoStart = RtpPortPlan::startFromRandom(40000, 0);
            const auto plan = RtpPortPlan::layout(lines, audioStart, videoStart);
            const LinePorts& last = plan.back();
            ASSERT_LT(last.audioBasePort + last.audioWindowPorts - 1, videoStart) << lines << " lines";
            // The upper limit needs the highest video start, 41998, where 18 lines end at 59997.
            const auto highVideo = RtpPortPlan::layout(lines, audioStart, RtpPortPlan::startFromRandom(40000, 1999));
            ASSERT_LE(highVideo.back().videoBasePort + highVideo.back().videoWindowPorts - 1, 65535);
        }
    }
}

TEST(RtpPortPlan, HostRangesAreCheckedAndSplitEvenly) {
    // The step is maximum minus minimum, divided by the line count and lowered to even; below 4
    // the ranges are refused. 999 over 5 lines gives 199 and so 198, and 20 over 5 gives exactly
    // 4. Both bounds belong to a range, so sharing the single port 20000 already counts as an
    // overlap. Which range lies lower does not matter.
    const struct {
        const char* scenario;
        int lines, audioMin, audioMax, videoMin, videoMax;
        bool accepted;
        int audioStep, videoStep;
    } cases[] = {
        {"199 ports per line lowered to even", 5, 10000, 10999, 30000, 30999, true, 198, 198},
        {"3 ports per line are too few", 100, 20000, 20300, 30000, 30300, false, 0, 0},
        {"the same ranges with 5 lines", 5, 20000, 20300, 30000, 30300, true, 60, 60},
        {"exactly 4 ports per line", 5, 20000, 20020, 30000, 30020, true, 4, 4},
        {"overlapping ranges", 5, 10000, 20000, 15000, 25000, false, 0, 0},
        {"video inside audio", 5, 10000, 30000, 15000, 20000, false, 0, 0},
        {"audio inside video", 5, 15000, 20000, 10000, 30000, false, 0, 0},
        {"video below audio", 5, 30000, 31000, 10000, 11000, true, 200, 200},
        {"a bound in common", 5, 10000, 20000, 20000, 30000, false, 0, 0},
        {"odd audio minimum", 5, 10001, 20000, 30000, 40000, false, 0, 0},
        {"odd video minimum", 5, 10000, 20000, 30001, 40000, false, 0, 0},
        {"minimum 0", 5, 0, 1000, 30000, 31000, false, 0, 0},
        {"minimum above 65534", 5, 10000, 11000, 65536, 65600, false, 0, 0},
        {"maximum above 65535", 5, 10000, 11000, 60000, 70000, false, 0, 0},
        {"maximum below minimum", 5, 10000, 9000, 30000, 31000, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto plan = RtpPortPlan::fromRanges(c.lines, c.audioMin, c.audioMax, c.videoMin, c.videoMax);
        ASSERT_EQ(plan.has_value(), c.accepted);
        if (!plan) continue;
        ASSERT_EQ(plan->size(), static_cast<std::size_t>(c.lines));
        EXPECT_EQ((*plan)[1].audioBasePort, c.audioMin + c.audioStep);
        EXPECT_EQ((*plan)[1].videoBasePort, c.videoMin + c.videoStep);
        EXPECT_EQ((*plan)[0].audioWindowPorts, c.audioStep);
        EXPECT_EQ((*plan)[0].videoWindowPorts, c.videoStep);
        const LinePorts& last = plan->back();
        // Rounding down may leave ports unused at the top but must not pass the maximum: five
        // lines of 198 from 10000 end at 10989, within 10999.
        EXPECT_LE(last.audioBasePort + last.audioWindowPorts - 1, c.audioMax);
        EXPECT_LE(last.videoBasePort + last.videoWindowPorts - 1, c.videoMax);
    }
}

TEST(RtpPortPlan, NoLinesMeansNoPlanRatherThanADivisionByZero) {
    // The ranges themselves are valid, so the line count alone causes the refusal.
    EXPECT_FALSE(RtpPortPlan::fromRanges(0, 10000, 20000, 30000, 40000).has_value());
    EXPECT_FALSE(RtpPortPlan::fromRanges(-1, 10000, 20000, 30000, 40000).has_value());
}

}  // namespace
