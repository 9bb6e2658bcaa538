/*
 * Checks the RTP and RTCP parsers and the RTCP builder on bytes in memory, with no sockets or
 * threads. Well-formed input is read back field by field, while tables of malformed input must
 * each give an empty result. The compound test sends the builder's output through the parser, so a
 * disagreement between the two about layout shows up as a wrong field. The tests share no changing
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/media/rtp/rtcp_packet.h"
#include "core/media/rtp/rtp_packet.h"

namespace halvero::rtp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// V=2, P, X, CC=2, M, PT=8, seq 0x1234, ts 0xa0b0c0d0, SSRC 0x01020304, two CSRCs, an
// extension of one word, 3 payload bytes, 2 bytes of padding.
const Bytes kFullRtp = {0xb2, 0x88, 0x12, 0x34, 0xa0, 0xb0, 0xc0, 0xd0, 0x01, 0x02, 0x03, 0x04,
                        0, 0, 0, 0x11, 0, 0, 0, 0x22,               // CSRCs
                        0xbe, 0xde, 0x00, 0x01, 0xaa, 0xbb, 0xcc, 0xdd,  // extension
                        0x61, 0x62, 0x63,                             // payload
                        0x00, 0x02};                                  // padding

TEST(RTPPacketParse, ReadsEveryField) {
    auto packet = RTPPacket::Parse(kFullRtp.data(), kFullRtp.size());
    ASSERT_TRUE(packet);
    EXPECT_EQ(8, packet->GetPayloadType());
    EXPECT_TRUE(packet->HasMarker());
    EXPECT_EQ(0x1234, packet->GetSequenceNumber());
    EXPECT_EQ(0xa0b0c0d0u, packet->GetTimestamp());
    EXPECT_EQ(0x01020304u, packet->GetSSRC());
    ASSERT_EQ(2, packet->GetCSRCCount());
    EXPECT_EQ(0x22u, packet->GetCSRC(1));
    // Index 2 is one past the last CSRC. The accessor answers 0 instead of reading on into the
    // extension bytes that follow.
    EXPECT_EQ(0u, packet->GetCSRC(2));
    ASSERT_TRUE(packet->HasExtension());
    EXPECT_EQ(0xbede, packet->GetExtensionID());
    // The header's length field says 1, counted in 32-bit words, while the accessor reports bytes,
    // hence 4.
    EXPECT_EQ(4u, packet->GetExtensionLength());
    // Of the 33 bytes, 12 are fixed header, 8 CSRCs and 8 extension, which leaves 5. The last
    // byte, 2, counts the padding including itself, so 3 remain as payload.
    ASSERT_EQ(3u, packet->GetPayloadLength());
    EXPECT_EQ(Bytes({0x61, 0x62, 0x63}), Bytes(packet->GetPayloadData(), packet->GetPayloadData() + 3));
}

TEST(RTPPacketParse, RefusesMalformedPackets) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Valid on its own, as the last check of this test shows, so each case built from it fails for
    // the change it makes.
    Bytes header = {0x80, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    // Replaces the first two bytes, which hold version, flags, CSRC count, marker and payload
    // type, then appends the tail. first2 must have two elements.
    auto with = [&](std::initializer_list<std::uint8_t> first2, Bytes tail) {
        Bytes b = header;
        b[0] = *first2.begin();
        b[1] = *(first2.begin() + 1);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // Some numbers: a CSRC count of 3 needs 12 bytes but 8 follow, an extension of 2 words needs 8
    // but 4 follow, and a padding count of 13 exceeds the single byte after the header. RTCP type
    // 200 would read as marker plus payload type 72, so it has to be refused explicitly.
    const Case cases[] = {
        {"empty", {}},
        {"truncated header", Bytes(header.begin(), header.begin() + 11)},
        {"version 1", with({0x40, 0x00}, {1, 2, 3})},
        {"version 3", with({0xc0, 0x00}, {1, 2, 3})},
        {"CSRC count past the end", with({0x83, 0x00}, {0, 0, 0, 1, 0, 0, 0, 2})},
        {"extension header cut", with({0x90, 0x00}, {0xbe, 0xde, 0x00})},
        {"extension past the end", with({0x90, 0x00}, {0xbe, 0xde, 0x00, 0x02, 1, 2, 3, 4})},
        {"padding longer than payload", with({0xa0, 0x00}, {1, 2, 5})},
        {"padding count zero", with({0xa0, 0x00}, {1, 2, 0})},
        {"padding eats the header", with({0xa0, 0x00}, {13})},
        {"RTCP sender report on the RTP port", with({0x80, 200}, {0, 0, 0, 0})},
        {"RTCP BYE on the RTP port", with({0x81, 203}, {})},
    };
    for (const Case& c : cases) EXPECT_FALSE(RTPPacket::Parse(c.bytes.data(), c.bytes.size())) << c.name;
    // The smallest packet there is: a header with no payload.
    EXPECT_TRUE(RTPPacket::Parse(header.data(), header.size()));
}

TEST(RTCPCompound, BuiltPacketParsesBack) {
    RTCPSenderInfo info{0x0102030405060708ull, 0x11111111, 42, 4200};
    RTCPReportBlock block;
    block.ssrc = 0xabcdef01;
    block.fractionLost = 64;
    // Cumulative loss is a signed 24-bit field on the wire. -3 travels as 0xfffffd and must be
    // sign-extended when read, or it would come back as 16777213.
    block.cumulativeLost = -3;
    block.extendedHighestSequence = 0x10005;
    block.jitterTicks = 77;
    block.lastSenderReport = 0x03040506;
    block.delaySinceLastSenderReport = 65536;
    RTCPCompoundBuilder builder;
    // The block goes in twice so that the checks on blocks[1] also prove that the parser advances
    // by the right block size.
    builder.AddReport(0x99, info, {block, block});
    builder.AddSdesCname(0x99, "alice@example");
    builder.AddBye(0x99, "gone");
    const Bytes& data = builder.GetData();
    // RTCP lengths are counted in 32-bit words, so the texts need filling up. The BYE reason takes
    // 1 + 4 bytes, for example, and is padded to 8.
    ASSERT_EQ(0u, data.size() % 4);

    auto parsed = RTCPCompoundPacket::Parse(data.data(), data.size());
    ASSERT_TRUE(parsed);
    ASSERT_EQ(1u, parsed->reports.size());
    const RTCPReport& report = parsed->reports[0];
    EXPECT_EQ(0x99u, report.ssrc);
    ASSERT_TRUE(report.senderInfo);
    EXPECT_EQ(info.ntpTimestamp, report.senderInfo->ntpTimestamp);
    EXPECT_EQ(42u, report.senderInfo->packetCount);
    ASSERT_EQ(2u, report.blocks.size());
    EXPECT_EQ(-3, report.blocks[1].cumulativeLost);
    EXPECT_EQ(64, report.blocks[1].fractionLost);
    EXPECT_EQ(0x10005u, report.blocks[1].extendedHighestSequence);
    EXPECT_EQ(65536u, report.blocks[1].delaySinceLastSenderReport);
    ASSERT_EQ(1u, parsed->cnames.size());
    EXPECT_EQ("alice@example", parsed->cnames[0].cname);
    ASSERT_EQ(1u, parsed->byes.size());
    EXPECT_EQ(std::vector<std::uint32_t>{0x99}, parsed->byes[0].ssrcs);
    EXPECT_EQ("gone", parsed->byes[0].reason);
}

TEST(RTCPCompound, RefusesMalformedPackets) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The length field is the packet's size in words minus one: 2 announces 12 bytes where 8
    // exist. In the case with padding before the last packet the count of 4 is itself valid, so
    // what is wrong there is its position in the compound.
    const Case cases[] = {
        {"empty", {}},
        {"header cut", {0x80, 201, 0}},
        {"version 1", {0x40, 201, 0, 1, 0, 0, 0, 1}},
        {"length past the end", {0x80, 201, 0, 2, 0, 0, 0, 1}},
        {"report block past the end", {0x81, 201, 0, 1, 0, 0, 0, 1}},
        {"sender info past the end", {0x80, 200, 0, 1, 0, 0, 0, 1}},
        {"SDES chunk without SSRC", {0x81, 202, 0, 0}},
        {"SDES item overruns its packet", {0x81, 202, 0, 2, 0, 0, 0, 1, 1, 9, 'a', 'b'}},
        {"SDES without end item", {0x81, 202, 0, 2, 0, 0, 0, 1, 1, 2, 'a', 'b'}},
        {"BYE SSRCs past the end", {0x82, 203, 0, 1, 0, 0, 0, 1}},
        {"BYE reason past the end", {0x81, 203, 0, 2, 0, 0, 0, 1, 9, 'x', 'y', 'z'}},
        {"padding count zero", {0xa0, 201, 0, 1, 0, 0, 0, 0}},
        {"padding longer than the packet", {0xa0, 201, 0, 1, 0, 0, 0, 9}},
        {"padding before the last packet", {0xa0, 201, 0, 1, 0, 0, 1, 4, 0x80, 201, 0, 1, 0, 0, 0, 1}},
        {"trailing bytes after a packet", {0x80, 201, 0, 1, 0, 0, 0, 1, 0x80, 201}},
    };
    for (const Case& c : cases) EXPECT_FALSE(RTCPCompoundPacket::Parse(c.bytes.data(), c.bytes.size())) << c.name;
}

TEST(RTCPCompound, SkipsUnknownTypesAndOtherSdesItems) {
    // The SDES length of 3 covers 12 bytes: SSRC 4, NAME item 3, CNAME item 3, and two zeros that
    // end the list and fill the word.
    const Bytes bytes = {0x80, 201, 0, 1, 0, 0, 0, 7,                            // RR from 7
                         0x80, 204, 0, 1, 1, 2, 3, 4,                            // APP
                         0x81, 202, 0, 3, 0, 0, 0, 7, 2, 1, 'n', 1, 1, 'c', 0, 0};  // SDES NAME, CNAME
    auto parsed = RTCPCompoundPacket::Parse(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed);
    // The CNAME is found only if the parser steps over the whole APP packet and then the NAME item
    // by their own lengths.
    ASSERT_EQ(1u, parsed->cnames.size());
    EXPECT_EQ("c", parsed->cnames[0].cname);
}

}  // namespace
}  // namespace halvero::rtp
