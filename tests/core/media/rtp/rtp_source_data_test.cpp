/*
 * Feeds short runs of sequence numbers into an RTPSourceData and checks both ways out of it.
 * Packets built by packetNumbered go in through AddPacket and are drained through TakePacket until
 * it returns null. The report block is then made from what the source has counted, so it comes
 * after all arrivals.
 */
#include "core/media/rtp/rtp_source_data.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/media/rtp/srtp_peer.h"

namespace halvero::rtp {
namespace {

std::unique_ptr<RTPPacket> packetNumbered(std::uint16_t sequence) {
    const auto bytes = test::makeRtp(sequence, 7, 4);
    return RTPPacket::Parse(bytes.data(), bytes.size());
}

// Sequences as they arrive and the receiver report they must give (RFC 3550 A.1, A.3).
TEST(RTPSourceDataReport, LossAndHighestSequence) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> arrivals;
        std::uint32_t extendedHighest;
        // Expected minus received, signed because duplicates can push it below zero: 5, 6, 6, 7
        // expects 3 and receives 4, giving -1.
        std::int32_t cumulativeLost;
        std::uint8_t fractionLost;  // in 1/256
        std::uint32_t lastExtended;  // extended number given to the last packet
    };
    // One lost of five gives 256 / 5 = 51, rounded down. In the restart case counting begins anew;
    // measured from 100, 30002 would mean 29903 expected and 29898 lost.
    const Case cases[] = {
        {"in order", {10, 11, 12, 13}, 13, 0, 0, 13},
        {"first packet numbered 0", {0, 1}, 1, 0, 0, 1},
        {"one lost of five", {1, 2, 4, 5}, 5, 1, 51, 5},
        {"wrap around", {65534, 65535, 0, 1}, 65536 + 1, 0, 0, 65536 + 1},
        {"late packet from before the wrap", {65534, 0, 1, 65535}, 65536 + 1, 0, 0, 65535},
        {"duplicates count as received", {5, 6, 6, 7}, 7, -1, 0, 7},
        {"restart after two sequential packets", {100, 101, 30000, 30001, 30002}, 30002, 0, 0, 30002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RTPSourceData source(7);
        for (std::uint16_t sequence : c.arrivals) source.AddPacket(packetNumbered(sequence), 1.0 / 8000);
        // Packets come out in arrival order, so the late 65535 is last and must keep its number
        // from before the wrap, although the highest is already 65537.
        std::unique_ptr<RTPPacket> last;
        while (auto packet = source.TakePacket()) last = std::move(packet);
        ASSERT_TRUE(last);
        const std::uint32_t lastExtended = last->GetExtendedSequenceNumber();
        const RTCPReportBlock block = source.MakeReportBlock(RTPSourceData::Clock::now());
        EXPECT_EQ(c.extendedHighest, block.extendedHighestSequence);
        EXPECT_EQ(c.cumulativeLost, block.cumulativeLost);
        EXPECT_EQ(c.fractionLost, block.fractionLost);
        EXPECT_EQ(c.lastExtended, lastExtended);
    }
}

// Neither the first packet nor the jump to 30000, which no successor confirms, may be held back or
// dropped.
TEST(RTPSourceDataReport, EveryPacketIsDeliveredFromTheFirstOn) {
    RTPSourceData source(7);
    for (std::uint16_t sequence : {100, 101, 30000}) source.AddPacket(packetNumbered(sequence), 1.0 / 8000);
    std::vector<std::uint16_t> delivered;
    while (auto packet = source.TakePacket()) delivered.push_back(packet->GetSequenceNumber());
    EXPECT_EQ((std::vector<std::uint16_t>{100, 101, 30000}), delivered);
}

}  // namespace
}  // namespace halvero::rtp
