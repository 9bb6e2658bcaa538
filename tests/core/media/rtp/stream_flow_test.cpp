#include "core/media/rtp/stream_flow.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/media/rtp/srtp_peer.h"

namespace halvero::rtp {
namespace {

using test::makeRtcpReceiverReport;
using test::makeRtp;
using test::SrtpPeer;

using test::kKeyA;
using test::kKeyB;

// Protects through the flow; empty when the flow refuses.
std::vector<std::uint8_t> protect(StreamFlow& flow, std::vector<std::uint8_t> packet, bool rtcp) {
    int length = static_cast<int>(packet.size());
    packet.resize(packet.size() + StreamFlow::kMaxTrailerBytes);
    if (!flow.protect(packet.data(), length, packet.size(),
                      rtcp ? StreamFlow::PacketKind::Rtcp : StreamFlow::PacketKind::Rtp)) {
        return {};
    }
    packet.resize(static_cast<std::size_t>(length));
    return packet;
}

std::vector<std::uint8_t> unprotect(StreamFlow& flow, std::vector<std::uint8_t> packet, bool rtcp) {
    int length = static_cast<int>(packet.size());
    if (!flow.unprotect(packet.data(), length, rtcp ? StreamFlow::PacketKind::Rtcp : StreamFlow::PacketKind::Rtp)) {
        return {};
    }
    packet.resize(static_cast<std::size_t>(length));
    return packet;
}

TEST(StreamFlowNames, SuiteNamesAndKeyMethod) {
    struct Case {
        const char* name;
        int suite;
    };
    const Case cases[] = {
        {"AES_CM_128_HMAC_SHA1_80", 2}, {"aes_cm_128_hmac_sha1_80", 2}, {"AES_CM_128_HMAC_SHA1_32", 1},
        {"AES_CM_128_HMAC_SHA1_80 ", 0}, {"F8_128_HMAC_SHA1_80", 0},   {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.suite, StreamFlow::cryptoSuiteFromName(c.name)) << '"' << c.name << '"';

    EXPECT_TRUE(StreamFlow::isInlineKeyMethod("inline"));
    EXPECT_TRUE(StreamFlow::isInlineKeyMethod("INLINE"));
    EXPECT_FALSE(StreamFlow::isInlineKeyMethod("inline:"));
    EXPECT_FALSE(StreamFlow::isInlineKeyMethod(""));
}

TEST(StreamFlowNames, GeneratedKeysAre40Base64CharactersOf30RandomBytes) {
    const std::string first = StreamFlow::generateMasterKey();
    const std::string second = StreamFlow::generateMasterKey();
    ASSERT_EQ(40u, first.size());
    EXPECT_NE(first, second);
    unsigned char decoded[64];
    // 40 characters without padding decode to exactly 30 bytes.
    EXPECT_EQ(30, EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(first.data()), 40));
    EXPECT_EQ(std::string::npos, first.find('='));
}

TEST(StreamFlowKeys, RefusesWrongLengthAndUnknownSuite) {
    StreamFlow flow;
    EXPECT_FALSE(flow.setSendKey(kKeyA.data(), 2, 29));
    EXPECT_FALSE(flow.setReceiveKey(kKeyA.data(), 3, 30));
    EXPECT_FALSE(flow.setReceiveKey(kKeyA.data(), 0, 30));
    EXPECT_FALSE(flow.outboundReady());
    EXPECT_FALSE(flow.inboundReady());
    EXPECT_TRUE(flow.setSendKey(kKeyA.data(), 2, 30));
    EXPECT_TRUE(flow.outboundReady());
}

// Both directions, both suites, RTP and RTCP, against an independent libsrtp endpoint.
TEST(StreamFlowInterop, ProtectsAndUnprotectsLikeAStandardPeer) {
    for (int suite : {1, 2}) {
        SCOPED_TRACE(suite);
        StreamFlow flow;
        ASSERT_TRUE(flow.setSendKey(kKeyA.data(), suite, 30));
        ASSERT_TRUE(flow.setReceiveKey(kKeyB.data(), suite, 30));
        SrtpPeer peerIn(kKeyA, suite, false);
        SrtpPeer peerOut(kKeyB, suite, true);
        const std::size_t rtpTagBytes = suite == 1 ? 4 : 10;

        const auto rtp = makeRtp(100, 0x11223344, 160);
        const auto sentRtp = protect(flow, rtp, false);
        ASSERT_EQ(rtp.size() + rtpTagBytes, sentRtp.size());
        EXPECT_EQ(rtp, peerIn.unprotect(sentRtp, false));

        const auto rtcp = makeRtcpReceiverReport(0x11223344);
        const auto sentRtcp = protect(flow, rtcp, true);
        ASSERT_EQ(rtcp.size() + 4 + 10, sentRtcp.size());  // SRTCP index and 80-bit tag
        EXPECT_EQ(rtcp, peerIn.unprotect(sentRtcp, true));

        const auto peerRtp = makeRtp(7, 0x55667788, 20, 0x33);
        EXPECT_EQ(peerRtp, unprotect(flow, peerOut.protect(peerRtp, false), false));
        const auto peerRtcp = makeRtcpReceiverReport(0x55667788);
        EXPECT_EQ(peerRtcp, unprotect(flow, peerOut.protect(peerRtcp, true), true));
    }
}

TEST(StreamFlowInterop, DropsTamperedPlainAndReplayedPackets) {
    StreamFlow flow;
    ASSERT_TRUE(flow.setReceiveKey(kKeyB.data(), 2, 30));
    SrtpPeer peerOut(kKeyB, 2, true);

    auto tampered = peerOut.protect(makeRtp(1, 9, 20), false);
    tampered.back() ^= 0x01;
    EXPECT_TRUE(unprotect(flow, tampered, false).empty());

    EXPECT_TRUE(unprotect(flow, makeRtp(2, 9, 20), false).empty());
    EXPECT_TRUE(unprotect(flow, makeRtcpReceiverReport(9), true).empty());

    const auto good = peerOut.protect(makeRtp(3, 9, 20), false);
    EXPECT_FALSE(unprotect(flow, good, false).empty());
    EXPECT_TRUE(unprotect(flow, good, false).empty());  // replay
}

TEST(StreamFlowKeys, UnkeyedDirectionPassesPacketsUnchanged) {
    StreamFlow flow;
    ASSERT_TRUE(flow.setSendKey(kKeyA.data(), 2, 30));
    const auto plain = makeRtp(5, 1, 30);
    EXPECT_EQ(plain, unprotect(flow, plain, false));

    StreamFlow receiveOnly;
    ASSERT_TRUE(receiveOnly.setReceiveKey(kKeyA.data(), 2, 30));
    EXPECT_EQ(plain, protect(receiveOnly, plain, false));
}

// A direction that was asked to be keyed never falls back to the clear, even when the
// key was refused or a later re-key failed.
TEST(StreamFlowKeys, KeyedDirectionWithoutContextDropsInsteadOfSendingPlain) {
    StreamFlow refused;
    EXPECT_FALSE(refused.setSendKey(kKeyA.data(), 2, 29));
    EXPECT_TRUE(protect(refused, makeRtp(1, 1, 20), false).empty());

    StreamFlow rekeyed;
    ASSERT_TRUE(rekeyed.setSendKey(kKeyA.data(), 2, 30));
    ASSERT_TRUE(rekeyed.setReceiveKey(kKeyA.data(), 2, 30));
    EXPECT_FALSE(rekeyed.setSendKey(kKeyB.data(), 7, 30));
    EXPECT_FALSE(rekeyed.setReceiveKey(kKeyB.data(), 7, 30));
    EXPECT_TRUE(protect(rekeyed, makeRtp(2, 1, 20), false).empty());
    EXPECT_TRUE(protect(rekeyed, makeRtcpReceiverReport(1), true).empty());
    EXPECT_TRUE(unprotect(rekeyed, makeRtp(3, 1, 20), false).empty());
}

// The context is rebuilt only on change: libsrtp's outbound replay window then still
// knows index 1000 and refuses an index far behind it; a new key starts afresh.
TEST(StreamFlowKeys, SameKeyKeepsContextNewKeyRebuildsIt) {
    StreamFlow flow;
    ASSERT_TRUE(flow.setSendKey(kKeyA.data(), 2, 30));
    ASSERT_FALSE(protect(flow, makeRtp(1000, 1, 20), false).empty());
    ASSERT_TRUE(flow.setSendKey(kKeyA.data(), 2, 30));
    EXPECT_TRUE(protect(flow, makeRtp(500, 1, 20), false).empty());
    ASSERT_TRUE(flow.setSendKey(kKeyB.data(), 2, 30));
    EXPECT_FALSE(protect(flow, makeRtp(500, 1, 20), false).empty());
    ASSERT_TRUE(flow.setSendKey(kKeyB.data(), 1, 30));  // the suite alone changed
    EXPECT_FALSE(protect(flow, makeRtp(500, 1, 20), false).empty());
}

// RFC 2833 repeats reuse a sequence number: allowed for identical bytes only, since a
// different plaintext under the same index would reuse the key stream.
TEST(StreamFlowRepeat, IdenticalRepeatGoesOutDifferentBytesAreRefused) {
    StreamFlow flow;
    ASSERT_TRUE(flow.setSendKey(kKeyA.data(), 2, 30));
    SrtpPeer peerIn(kKeyA, 2, false);
    const auto first = protect(flow, makeRtp(10, 1, 4, 0x01), false);
    const auto repeat = protect(flow, makeRtp(10, 1, 4, 0x01), false);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(repeat.empty());
    EXPECT_EQ(first, repeat);
    EXPECT_TRUE(protect(flow, makeRtp(10, 1, 4, 0x02), false).empty());
    EXPECT_FALSE(protect(flow, makeRtp(11, 1, 4, 0x02), false).empty());
    EXPECT_FALSE(peerIn.unprotect(first, false).empty());
}

TEST(StreamFlowKeys, RefusesBufferWithoutRoomForTrailer) {
    StreamFlow flow;
    ASSERT_TRUE(flow.setSendKey(kKeyA.data(), 2, 30));
    auto packet = makeRtp(1, 1, 20);
    int length = static_cast<int>(packet.size());
    EXPECT_FALSE(flow.protect(packet.data(), length, packet.size(), StreamFlow::PacketKind::Rtp));
    EXPECT_EQ(static_cast<int>(packet.size()), length);
}

// The far end's numbering changes under the same key. Each sender is a libsrtp context of
// its own, so a sender that restarts (a PBX re-bridging, a media server taking over) is
// one whose index starts afresh, and one sender that jumps keeps its rollover counter.
// Steps: send `count` packets in sequence from `first`, replay one sent before, or send a
// forged one; each says whether every packet of it is accepted.
struct NumberingStep {
    enum Kind { kSend, kReplay, kForge } kind;
    int sender;
    std::uint16_t first;
    int count;
    bool accepted;
};

struct NumberingCase {
    const char* name;
    std::vector<std::uint32_t> senderSsrcs;
    std::vector<NumberingStep> steps;
};

constexpr auto kSend = NumberingStep::kSend;
constexpr auto kReplay = NumberingStep::kReplay;
constexpr auto kForge = NumberingStep::kForge;
constexpr std::uint32_t kFar = 0x1234abcd;

class StreamFlowNumbering : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(StreamFlowNumbering, FollowsJumpsAndStillRefusesReplays) {
    StreamFlow flow;
    ASSERT_TRUE(flow.setReceiveKey(kKeyB.data(), 2, 30));
    const NumberingCase& c = GetParam();
    std::vector<std::unique_ptr<SrtpPeer>> senders;
    for (std::size_t i = 0; i < c.senderSsrcs.size(); ++i) senders.push_back(std::make_unique<SrtpPeer>(kKeyB, 2, true));
    std::map<std::pair<int, std::uint16_t>, std::vector<std::uint8_t>> sent;
    int stepNumber = 0;
    for (const NumberingStep& step : c.steps) {
        SCOPED_TRACE("step " + std::to_string(stepNumber++));
        const std::uint32_t ssrc = c.senderSsrcs.at(static_cast<std::size_t>(step.sender));
        for (int i = 0; i < step.count; ++i) {
            const auto sequence = static_cast<std::uint16_t>(step.first + i);
            const auto plain = makeRtp(sequence, ssrc, 160, static_cast<std::uint8_t>(sequence));
            std::vector<std::uint8_t> packet;
            if (step.kind == kSend) {
                packet = senders[static_cast<std::size_t>(step.sender)]->protect(plain, false);
                sent[{step.sender, sequence}] = packet;
            } else if (step.kind == kReplay) {
                packet = sent.at({step.sender, sequence});
            } else {
                SrtpPeer forger(kKeyB, 2, true);
                packet = forger.protect(plain, false);
                packet.back() ^= 0x01;
            }
            ASSERT_FALSE(packet.empty());
            const auto received = unprotect(flow, packet, false);
            if (step.accepted) {
                ASSERT_EQ(plain, received) << "sequence " << sequence << " refused";
            } else {
                ASSERT_TRUE(received.empty()) << "sequence " << sequence << " accepted";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamFlowNumbering,
    ::testing::Values(
        NumberingCase{"JumpAndGoOn", {kFar, kFar}, {{kSend, 0, 1000, 50, true}, {kSend, 1, 31000, 50, true}}},
        NumberingCase{"BurstAndBack",
                      {kFar, kFar},
                      {{kSend, 0, 1000, 50, true}, {kSend, 1, 31050, 50, true}, {kSend, 0, 1050, 50, true},
                       {kSend, 1, 31100, 50, true}, {kSend, 0, 1100, 50, true}}},
        NumberingCase{"JumpBackwards", {kFar, kFar}, {{kSend, 0, 40000, 50, true}, {kSend, 1, 10000, 50, true}}},
        NumberingCase{"NewSsrc", {kFar, kFar ^ 0x5a5a5a5a}, {{kSend, 0, 1000, 50, true}, {kSend, 1, 20000, 50, true}}},
        // The far end's index wrapped before it jumped within its own index: rollover 1 goes on.
        NumberingCase{"WrapThenJumpOfTheSameSender",
                      {kFar},
                      {{kSend, 0, 65500, 100, true}, {kSend, 0, 30100, 50, true}}},
        // The far end's index wrapped, then a restarted sender: rollover 0 again.
        NumberingCase{"WrapThenRestartedSender",
                      {kFar, kFar},
                      {{kSend, 0, 65500, 100, true}, {kSend, 1, 20000, 50, true}}},
        NumberingCase{"BurstThatWrapsAndBack",
                      {kFar, kFar},
                      {{kSend, 0, 10000, 50, true}, {kSend, 1, 65510, 50, true}, {kSend, 0, 10050, 50, true}}},
        // Replays of either numbering, in and far behind the replay window, are refused
        // while it is tracked, before and after the far end comes back to it.
        NumberingCase{"ReplayOfATrackedRunIsRefused",
                      {kFar, kFar},
                      {{kSend, 0, 1000, 200, true},
                       {kReplay, 0, 1010, 1, false},
                       {kReplay, 0, 1190, 1, false},
                       {kSend, 1, 31000, 200, true},
                       {kReplay, 0, 1195, 1, false},
                       {kReplay, 1, 31010, 1, false},
                       {kSend, 0, 1200, 50, true},
                       {kReplay, 1, 31190, 1, false},
                       {kReplay, 1, 31000, 1, false},
                       {kReplay, 0, 1100, 1, false}}},
        NumberingCase{"LoneFarPacketLeavesTheLiveRun",
                      {kFar, kFar},
                      {{kSend, 0, 1000, 50, true}, {kSend, 1, 31000, 1, true}, {kSend, 0, 1050, 50, true}}},
        // Neither a forged packet far away nor one next to the candidate changes anything: the
        // candidate stays unconfirmed, so a third numbering takes its place, not the live one's.
        NumberingCase{"ForgedPacketsChangeNothing",
                      {kFar, kFar, kFar},
                      {{kSend, 0, 1000, 50, true},
                       {kForge, 0, 1050, 1, false},
                       {kForge, 1, 40000, 1, false},
                       {kSend, 0, 1050, 10, true},
                       {kSend, 1, 31000, 1, true},
                       {kForge, 1, 31001, 1, false},
                       {kSend, 2, 50000, 1, true},
                       {kReplay, 0, 1010, 1, false},
                       {kSend, 0, 1060, 10, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::rtp
