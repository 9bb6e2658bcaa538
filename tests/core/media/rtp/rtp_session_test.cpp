/*
 * Runs sessions and a transmitter over loopback UDP sockets and checks what reaches the other end,
 * which error codes come back and which descriptors stay open. Sessions receive and send reports
 * on their own poll threads, so the tests repeat a condition through waitFor instead of expecting
 * a result at once. Received packets are drained under data access into plain copies and compared
 * afterwards. Ports are chosen by the system, so a session has to be created before its port can
 * be given to another as a destination.
 */
#include "core/media/rtp/rtp_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/media/rtp/rtp_errors.h"
#include "core/media/rtp/rtp_udpv4_transmitter.h"
#include "core/media/rtp/rtp_test_sockets.h"
#include "core/media/rtp/srtp_peer.h"
#include "core/media/rtp/stream_flow.h"

namespace halvero::rtp {
namespace {

using namespace std::chrono_literals;
using test::bindPair;
using test::isOpen;
using test::kLoopback;
using test::receiveFrom;
using test::sendTo;
using test::SrtpPeer;
using test::waitFor;

// Named from the session's side: kKeyOut protects what it sends and kKeyIn what it receives. The
// peer therefore uses them the other way round.
constexpr const auto& kKeyOut = test::kKeyA;
constexpr const auto& kKeyIn = test::kKeyB;

// Owns its payload bytes, because the packet they come from is deleted as soon as it has been
// copied.
struct Received {
    std::uint32_t ssrc;
    std::uint16_t sequence;
    std::uint32_t timestamp;
    std::uint8_t payloadType;
    bool marker;
    std::vector<std::uint8_t> payload;
};

// Counts what the poll thread reports through the session's hooks.
class ObservedSession : public RTPSession {
public:
    // Destroy has to run in this destructor. By the time the base destructor runs, the counters
    // are gone and the overrides no longer apply, while the poll thread could still be reporting.
    ~ObservedSession() override { Destroy(); }
    // Atomic because the poll thread increments the counters while the test thread reads them.
    std::atomic<int> byes{0};
    std::atomic<int> compounds{0};

protected:
    void OnBYEPacket(RTPSourceData&) override { ++byes; }
    void OnRTCPCompoundPacket(const RTCPCompoundPacket&, const RTPIPv4Address&) override { ++compounds; }
};

RTPSessionParams fastParams() {
    RTPSessionParams params;
    // One timestamp unit is 1/8000 s, so the increments of 160 used below stand for 20 ms of
    // sound.
    params.SetOwnTimestampUnit(1.0 / 8000);
    params.SetAcceptOwnPackets(true);
    // Reports every few tens of milliseconds instead of seconds.
    params.SetMinimumRTCPTransmissionInterval(RTPTime(0.05));
    // The interval also grows with members divided by bandwidth. With 5% for RTCP and 128-byte
    // compounds, two members need 256 / 500000 s, about half a millisecond, so the 0.05 s minimum
    // decides. At 10000 bytes/s it would be about half a second.
    params.SetSessionBandwidth(1e7);
    return params;
}

RTPUDPv4TransmissionParams loopbackAnyPort() {
    RTPUDPv4TransmissionParams params;
    params.SetBindIP(kLoopback);
    // Port base 0 leaves the choice to the system, so tests running side by side do not collide.
    // GetPortbase gives the real port after creation.
    params.SetPortbase(0);
    return params;
}

// Moves every queued packet of every source out of the session.
void drainInto(RTPSession& session, std::vector<Received>& out) {
    // Sources and their packets may be touched only between BeginDataAccess and EndDataAccess,
    // since the poll thread works on the same tables.
    session.BeginDataAccess();
    if (session.GotoFirstSourceWithData()) {
        // GotoFirstSourceWithData already stands on a source, so the body must run before the
        // first step to the next one.
        do {
            while (RTPPacket* packet = session.GetNextPacket()) {
                out.push_back({packet->GetSSRC(), packet->GetSequenceNumber(), packet->GetTimestamp(),
                               packet->GetPayloadType(), packet->HasMarker(),
                               std::vector<std::uint8_t>(packet->GetPayloadData(),
                                                         packet->GetPayloadData() + packet->GetPayloadLength())});
                // GetNextPacket hands the packet over to the caller, and it goes back here, after
                // its fields have been copied.
                session.DeletePacket(packet);
            }
        } while (session.GotoNextSourceWithData());
    }
    session.EndDataAccess();
}

// Keeps adding to the same vector from poll to poll. On a timeout it returns what has arrived so
// far, and a drain can also bring more than count, so callers check the size before they index.
std::vector<Received> receiveCount(RTPSession& session, std::size_t count) {
    std::vector<Received> received;
    waitFor([&] {
        drainInto(session, received);
        return received.size() >= count;
    });
    return received;
}

// Runs f with the source's info under data access; false when the source is unknown.
template <typename F>
bool withSource(RTPSession& session, std::uint32_t ssrc, F f) {
    session.BeginDataAccess();
    RTPSourceData* source = session.GetSourceInfo(ssrc);
    // The source belongs to the session, so f must not keep the reference. A false from f gives
    // the same result as an unknown source, which lets waitFor simply try again.
    const bool found = source != nullptr && f(*source);
    session.EndDataAccess();
    return found;
}

TEST(RTPSessionExchange, PacketsAndReportsArriveAsSent) {
    ObservedSession a;
    ObservedSession b;
    const auto transmission = loopbackAnyPort();
    ASSERT_EQ(0, a.Create(fastParams(), nullptr, &transmission));
    // B adopts sockets that are already bound while A opens its own, so one exchange covers both
    // ways of creating a session.
    auto pair = bindPair();
    ASSERT_EQ(0, b.CreateFromSockets(fastParams(), pair.portBase, std::move(pair.rtp), std::move(pair.rtcp), nullptr,
                                     &transmission));
    ASSERT_EQ(0, a.AddDestination(RTPIPv4Address(kLoopback, b.GetPortbase())));
    ASSERT_EQ(0, b.AddDestination(RTPIPv4Address(kLoopback, a.GetPortbase())));
    ASSERT_EQ(0, a.SetDefaultPayloadType(0));
    ASSERT_EQ(0, a.SetDefaultMark(false));
    ASSERT_EQ(0, a.SetDefaultTimestampIncrement(160));

    // An empty datagram ahead of the packets must not hold up the receiver.
    auto raw = test::bindLoopback(0);
    sendTo(raw.get(), b.GetPortbase(), {});

    const std::vector<std::uint8_t> voice(160, 0xd5);
    // The short form takes payload type 0, no marker and increment 160 from the defaults set
    // above.
    ASSERT_EQ(0, a.SendPacket(voice.data(), voice.size()));
    ASSERT_EQ(0, a.SendPacket(voice.data(), 20, 8, true, 320));
    ASSERT_EQ(0, a.SendPacket(voice.data(), 4, 101, false, 0));
    ASSERT_EQ(0, a.SendPacket(voice.data(), voice.size()));

    const auto received = receiveCount(b, 4);
    ASSERT_EQ(4u, received.size());
    const std::uint32_t ssrc = a.GetLocalSSRC();
    struct Expect {
        std::uint16_t sequenceStep;
        std::uint32_t timestampStep;
        std::uint8_t payloadType;
        bool marker;
        std::size_t payloadBytes;
    };
    // An increment applies to the packet after the one it is sent with. The default 160 of the
    // first packet moves the second, the second's 320 moves the third, and the third's 0 leaves
    // the fourth on the same timestamp. The steps in the first row are not compared.
    const Expect expected[] = {{0, 0, 0, false, 160}, {1, 160, 8, true, 20}, {1, 320, 101, false, 4}, {1, 0, 0, false, 160}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ssrc, received[i].ssrc);
        if (i > 0) {
            // The cast wraps the sum to 16 bits, so a stream that passes from 65535 to 0 still
            // matches.
            EXPECT_EQ(static_cast<std::uint16_t>(received[i - 1].sequence + expected[i].sequenceStep), received[i].sequence);
            EXPECT_EQ(received[i - 1].timestamp + expected[i].timestampStep, received[i].timestamp);
        }
        EXPECT_EQ(expected[i].payloadType, received[i].payloadType);
        EXPECT_EQ(expected[i].marker, received[i].marker);
        EXPECT_EQ(expected[i].payloadBytes, received[i].payload.size());
    }

    // B hears A's sender report and CNAME; A hears B's receiver report about A.
    EXPECT_TRUE(waitFor([&] {
        // An early report may have left before the fourth packet, so the condition is tried until
        // one arrives that counts all 4.
        return withSource(b, ssrc, [](RTPSourceData& s) {
            return s.GetSenderInfo() && s.GetSenderInfo()->packetCount == 4 && !s.GetCNAME().empty();
        });
    }));
    const std::uint16_t lastSequence = received.back().sequence;
    EXPECT_TRUE(waitFor([&] {
        // B has sent no RTP, so its report carries no sender info. The upper 16 bits of the
        // extended sequence count wraps, so they are masked off before the comparison.
        return withSource(a, b.GetLocalSSRC(), [&](RTPSourceData& s) {
            return !s.GetSenderInfo() && s.GetReportAboutUs() &&
                   (s.GetReportAboutUs()->extendedHighestSequence & 0xffff) == lastSequence &&
                   s.GetReportAboutUs()->cumulativeLost == 0;
        });
    }));

    // The 3 is the length of the reason text. The time limit bounds how long the call may spend on
    // getting the BYE out.
    a.BYEDestroy(RTPTime(1.0), "bye", 3);
    EXPECT_TRUE(waitFor([&] { return b.byes.load() == 1; }));
    EXPECT_FALSE(a.IsActive());
}

// DTMF start and end packets go out three times under one sequence number.
TEST(RTPSessionExchange, RepeatFlagHoldsTheSequenceNumber) {
    RTPSession a;
    RTPSession b;
    const auto transmission = loopbackAnyPort();
    ASSERT_EQ(0, a.Create(fastParams(), nullptr, &transmission));
    ASSERT_EQ(0, b.Create(fastParams(), nullptr, &transmission));
    ASSERT_EQ(0, a.AddDestination(RTPIPv4Address(kLoopback, b.GetPortbase())));
    const std::uint8_t event[4] = {5, 10, 0, 160};
    // The last argument decides whether the number moves on after this packet. With true, true,
    // false, false and a first number s, the four packets carry s, s, s and s + 1.
    ASSERT_EQ(0, a.SendPacket(event, 4, 101, true, 0, true));
    ASSERT_EQ(0, a.SendPacket(event, 4, 101, true, 0, true));
    ASSERT_EQ(0, a.SendPacket(event, 4, 101, true, 0, false));
    ASSERT_EQ(0, a.SendPacket(event, 4, 101, false, 960, false));
    const auto received = receiveCount(b, 4);
    ASSERT_EQ(4u, received.size());
    EXPECT_EQ(received[0].sequence, received[1].sequence);
    EXPECT_EQ(received[0].sequence, received[2].sequence);
    EXPECT_EQ(static_cast<std::uint16_t>(received[0].sequence + 1), received[3].sequence);
    // The first three packets were sent with increment 0, so the fourth keeps their timestamp. Its
    // own 960 would show only on a fifth.
    EXPECT_EQ(received[0].timestamp, received[3].timestamp);
}

// The parameter is the SRTP suite number, given alike to the session's flow and to the peer.
class RTPSessionSrtp : public ::testing::TestWithParam<int> {};

TEST_P(RTPSessionSrtp, InteropsWithAStandardPeerAndDropsForgeries) {
    const int suite = GetParam();
    // Declared before the session, which holds a pointer to it, so that it is destroyed after the
    // session. The keys are set before Create because the poll thread starts sending reports by
    // itself.
    StreamFlow flow;
    ASSERT_TRUE(flow.setSendKey(kKeyOut.data(), suite, 30));
    ASSERT_TRUE(flow.setReceiveKey(kKeyIn.data(), suite, 30));
    ObservedSession session;
    const auto transmission = loopbackAnyPort();
    ASSERT_EQ(0, session.Create(fastParams(), &flow, &transmission));
    auto peer = bindPair();
    ASSERT_EQ(0, session.AddDestination(RTPIPv4Address(kLoopback, peer.portBase)));
    SrtpPeer peerIn(kKeyOut, suite, false);
    SrtpPeer peerOut(kKeyIn, suite, true);

    // Session -> peer: RTP and (from the poll thread) RTCP.
    const std::vector<std::uint8_t> voice(160, 0x7e);
    ASSERT_EQ(0, session.SendPacket(voice.data(), voice.size(), 0, false, 160));
    const auto sent = receiveFrom(peer.rtp.get(), 5s);
    ASSERT_TRUE(sent);
    const auto clear = peerIn.unprotect(*sent, false);
    // 12 header bytes plus 160 of voice make 172. Any other size would mean that the tag was left
    // on or payload was lost.
    ASSERT_EQ(12 + voice.size(), clear.size());
    EXPECT_TRUE(std::equal(voice.begin(), voice.end(), clear.begin() + 12));
    const auto report = receiveFrom(peer.rtcp.get(), 5s);
    ASSERT_TRUE(report);
    const auto clearReport = peerIn.unprotect(*report, true);
    ASSERT_FALSE(clearReport.empty());
    EXPECT_TRUE(RTCPCompoundPacket::Parse(clearReport.data(), clearReport.size()));

    // Peer -> session: a forged tag and a plain packet are dropped, the genuine one
    // arrives; an SRTCP report is read.
    auto forged = peerOut.protect(test::makeRtp(1, 0x4242, 20, 0x01), false);
    // The last byte belongs to the authentication tag, so one flipped bit there spoils the tag and
    // leaves header and payload intact.
    forged.back() ^= 0x80;
    sendTo(peer.rtp.get(), session.GetPortbase(), forged);
    sendTo(peer.rtp.get(), session.GetPortbase(), test::makeRtp(2, 0x4242, 20, 0x02));
    // The genuine packet goes last on purpose. Once it has come through, the two before it have
    // had their chance to be delivered, and sequence 3 as the first result shows that they were
    // not.
    sendTo(peer.rtp.get(), session.GetPortbase(), peerOut.protect(test::makeRtp(3, 0x4242, 20, 0x03), false));
    sendTo(peer.rtcp.get(), session.GetPortbase() + 1, test::makeRtcpReceiverReport(0x4242));
    sendTo(peer.rtcp.get(), session.GetPortbase() + 1, peerOut.protect(test::makeRtcpReceiverReport(0x4242), true));
    const auto received = receiveCount(session, 1);
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(3, received[0].sequence);
    EXPECT_EQ(0x03, received[0].payload[0]);
    EXPECT_TRUE(waitFor([&] { return session.compounds.load() >= 1; }));
    std::vector<Received> more;
    drainInto(session, more);
    EXPECT_TRUE(more.empty());
    EXPECT_EQ(1, session.compounds.load());  // the plain report was dropped
}

INSTANTIATE_TEST_SUITE_P(BothSuites, RTPSessionSrtp, ::testing::Values(1, 2));

// Each destination gets the same protected bytes: one SRTP index per packet.
TEST(RTPSessionSrtpDestinations, ProtectsOncePerPacket) {
    StreamFlow flow;
    ASSERT_TRUE(flow.setSendKey(kKeyOut.data(), 2, 30));
    RTPSession session;
    const auto transmission = loopbackAnyPort();
    ASSERT_EQ(0, session.Create(fastParams(), &flow, &transmission));
    auto first = bindPair();
    auto second = bindPair();
    ASSERT_EQ(0, session.AddDestination(RTPIPv4Address(kLoopback, first.portBase)));
    ASSERT_EQ(0, session.AddDestination(RTPIPv4Address(kLoopback, second.portBase)));
    // A destination is accepted once. Adding it again is reported as an error, so the second
    // receiver does not get each packet twice.
    EXPECT_EQ(kErrDestinationExists, session.AddDestination(RTPIPv4Address(kLoopback, second.portBase)));
    const std::uint8_t payload[10] = {};
    ASSERT_EQ(0, session.SendPacket(payload, sizeof payload, 126, true, 160));
    const auto one = receiveFrom(first.rtp.get(), 5s);
    const auto two = receiveFrom(second.rtp.get(), 5s);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(*one, *two);
    // Equal copies could still be equally wrong, so one of them is also opened with the peer's own
    // SRTP state.
    SrtpPeer peerIn(kKeyOut, 2, false);
    EXPECT_FALSE(peerIn.unprotect(*one, false).empty());
}

// Capture, sender and keep-alive threads send on one session while its poll thread
// sends RTCP: every packet arrives once, under its own sequence number.
TEST(RTPSessionThreads, ConcurrentSendersOnOneSrtpSession) {
    // One key serves both flows, because what A protects for sending is exactly what B has to
    // open.
    StreamFlow sendFlow;
    StreamFlow receiveFlow;
    ASSERT_TRUE(sendFlow.setSendKey(kKeyOut.data(), 2, 30));
    ASSERT_TRUE(receiveFlow.setReceiveKey(kKeyOut.data(), 2, 30));
    RTPSession a;
    RTPSession b;
    const auto transmission = loopbackAnyPort();
    // Room for every packet at once: four senders on a machine busy with other tests (and
    // slowed by the sanitizers) can outrun the receiving thread for the whole run, and a
    // call's 32 kB buffer then lost some of them before the session saw them.
    auto roomy = loopbackAnyPort();
    // 200 packets of 172 bytes are 34400 bytes even without their SRTP tags, already more than 32
    // kB.
    roomy.SetRTPReceiveBuffer(512 * 1024);
    ASSERT_EQ(0, a.Create(fastParams(), &sendFlow, &transmission));
    ASSERT_EQ(0, b.Create(fastParams(), &receiveFlow, &roomy));
    ASSERT_EQ(0, a.AddDestination(RTPIPv4Address(kLoopback, b.GetPortbase())));
    constexpr int kThreads = 4;
    constexpr int kPacketsPerThread = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the thread runs. The session is
        // captured by reference and outlives the threads, which are joined below.
        senders.emplace_back([&a, t] {
            const std::vector<std::uint8_t> payload(160, static_cast<std::uint8_t>(t));
            for (int i = 0; i < kPacketsPerThread; ++i) {
                a.SendPacket(payload.data(), payload.size(), 0, false, 160);
                // Paced a little so the receiver's socket buffer never overflows.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // Joined before the next ASSERT, because leaving the test with a joinable thread would
    // terminate the program.
    for (auto& sender : senders) sender.join();
    const auto received = receiveCount(b, kThreads * kPacketsPerThread);
    ASSERT_EQ(static_cast<std::size_t>(kThreads * kPacketsPerThread), received.size());
    std::vector<std::uint16_t> sequences;
    for (const Received& r : received) sequences.push_back(r.sequence);
    // Sorting puts equal numbers next to each other for adjacent_find. 200 packets are far fewer
    // than 65536 numbers, so a wrap cannot produce a repeat.
    std::sort(sequences.begin(), sequences.end());
    EXPECT_EQ(sequences.end(), std::adjacent_find(sequences.begin(), sequences.end()));
}

// The iterator's own descriptor on the folder is counted as well. It is there in both counts, so
// comparing them still works.
std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Every socket handed to the session is closed exactly once, whatever the result.
TEST(RTPSessionErrors, CreationResultsAndSocketOwnership) {
    const std::size_t descriptorsBefore = openDescriptorCount();
    const auto transmission = loopbackAnyPort();
    {
        RTPSession session;
        ASSERT_EQ(0, session.Create(fastParams(), nullptr, &transmission));
        const std::uint16_t port = session.GetPortbase();
        auto pair = bindPair();
        // The raw numbers are kept because the handles are empty once moved, and isOpen needs the
        // number to see whether the descriptor was closed.
        const int rtp = pair.rtp.get();
        const int rtcp = pair.rtcp.get();
        EXPECT_EQ(kErrSessionAlreadyCreated, session.Create(fastParams(), nullptr, &transmission));
        EXPECT_EQ(kErrSessionAlreadyCreated, session.CreateFromSockets(fastParams(), pair.portBase, std::move(pair.rtp),
                                                                       std::move(pair.rtcp), nullptr, &transmission));
        // The refused call had already taken the handles, so it is the one that closes them, and
        // the caller has nothing to clean up.
        EXPECT_FALSE(isOpen(rtp));
        EXPECT_FALSE(isOpen(rtcp));
        EXPECT_EQ(port, session.GetPortbase());  // the first creation stands
    }

    auto params = fastParams();
    params.SetMaximumPacketSize(599);
    RTPSession tooSmall;
    EXPECT_EQ(kErrMaxPacketSizeTooSmall, tooSmall.Create(params, nullptr, &transmission));
    params.SetMaximumPacketSize(600);
    RTPSession smallest;
    EXPECT_EQ(0, smallest.Create(params, nullptr, &transmission));
    // Destroyed by hand because the object lives until the end of the test, and its sockets would
    // otherwise upset the final descriptor count.
    smallest.Destroy();

    RTPSession userDefined;
    EXPECT_EQ(kErrUserDefinedTransmitterNull,
              userDefined.Create(fastParams(), nullptr, &transmission, TransmissionProtocol::UserDefinedProto));

    RTPUDPv4TransmissionParams odd;
    // RTP takes the even port and RTCP the odd one above it, so a base of 5001 is refused.
    odd.SetPortbase(5001);
    RTPSession oddBase;
    EXPECT_EQ(kErrPortBaseNotEven, oddBase.Create(fastParams(), nullptr, &odd));

    struct Case {
        const char* name;
        bool rtpMissing;
        bool rtcpMissing;
        int portOffset;  // added to the pair's real port base
        int expected;
    };
    // An offset of 2 keeps the base even, so the call passes the parity check and fails on the
    // comparison with the real port. An offset of 1 already fails on parity.
    const Case cases[] = {
        {"RTCP socket -1 closes the RTP socket", false, true, 0, kErrCantCreateSocket},
        {"RTP socket -1 closes the RTCP socket", true, false, 0, kErrCantCreateSocket},
        {"sockets not on the given port base", false, false, 2, kErrCantBindRtpSocket},
        {"odd port base", false, false, 1, kErrPortBaseNotEven},
        {"adopted and closed at destruction", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = bindPair();
        const int rtp = pair.rtp.get();
        const int rtcp = pair.rtcp.get();
        if (c.rtpMissing) pair.rtp.reset();
        if (c.rtcpMissing) pair.rtcp.reset();
        {
            RTPSession session;
            EXPECT_EQ(c.expected,
                      session.CreateFromSockets(fastParams(), static_cast<std::uint16_t>(pair.portBase + c.portOffset),
                                                c.rtpMissing ? SocketHandle(-1) : std::move(pair.rtp),
                                                c.rtcpMissing ? SocketHandle(-1) : std::move(pair.rtcp), nullptr,
                                                &transmission));
            // On success the session keeps the very same descriptors open. On failure both must be
            // closed already, while the session object still exists.
            EXPECT_EQ(c.expected == 0, isOpen(rtp));
            EXPECT_EQ(c.expected == 0, isOpen(rtcp));
        }
        EXPECT_FALSE(isOpen(rtp));
        EXPECT_FALSE(isOpen(rtcp));
    }
    // The sessions whose creation failed are still alive here, so this also shows that they hold
    // no descriptors.
    EXPECT_EQ(descriptorsBefore, openDescriptorCount());
}

TEST(RTPSessionErrors, TransmitterResults) {
    const auto transmission = loopbackAnyPort();
    RTPUDPv4Transmitter transmitter;
    auto pair = bindPair();
    const int rtp = pair.rtp.get();
    // The transmitter expects Init, then Create, then sending, and answers a call made too early
    // with its own code. Even this refused call takes the sockets and closes them.
    EXPECT_EQ(kErrTransmitterNotInit, transmitter.CreateFromSockets(1400, pair.portBase, std::move(pair.rtp),
                                                                    std::move(pair.rtcp), &transmission));
    EXPECT_FALSE(isOpen(rtp));
    EXPECT_EQ(kErrTransmitterNotInit, transmitter.SendRTPData("x", 1));
    ASSERT_EQ(0, transmitter.Init(true));
    EXPECT_EQ(kErrTransmitterNotCreated, transmitter.SendRTPData("x", 1));

    // Parameters of a different protocol are refused, and the transmitter stays uncreated, so the
    // proper Create below can still succeed.
    class OtherParams : public RTPTransmissionParams {
    public:
        OtherParams() : RTPTransmissionParams(TransmissionProtocol::UserDefinedProto) {}
    } other;
    EXPECT_EQ(kErrIllegalParameters, transmitter.Create(1400, &other));
    // 65536 is one more than the 16-bit UDP length field can express.
    EXPECT_EQ(kErrSpecifiedSizeTooBig, transmitter.Create(65536, &transmission));
    ASSERT_EQ(0, transmitter.Create(1400, &transmission));
    EXPECT_EQ(kErrTransmitterAlreadyCreated, transmitter.Create(1400, &transmission));
    std::vector<std::uint8_t> big(1401);
    EXPECT_EQ(kErrSpecifiedSizeTooBig, transmitter.SendRTPData(big.data(), big.size()));
    EXPECT_EQ(kErrSpecifiedSizeTooBig, transmitter.SetMaximumPacketSize(65536));

    RTPSession session;
    ASSERT_EQ(0, session.Create(fastParams(), nullptr, &transmission));
    // The session's limit covers the 12 header bytes too. 1389 bytes of payload make a packet of
    // 1401 and are refused, while 1388 make exactly 1400 and pass.
    std::vector<std::uint8_t> payload(1400 - 12 + 1);
    EXPECT_EQ(kErrDataExceedsMaxSize, session.SendPacket(payload.data(), payload.size(), 0, false, 160));
    EXPECT_EQ(0, session.SendPacket(payload.data(), payload.size() - 1, 0, false, 160));
    EXPECT_EQ(kErrDefaultPayloadTypeNotSet, session.SendPacket(payload.data(), 10));
    EXPECT_EQ(kErrSpecifiedSizeTooBig, session.SetMaximumPacketSize(70000));
    EXPECT_EQ(kErrMaxPacketSizeTooSmall, session.SetMaximumPacketSize(599));
    ASSERT_EQ(0, session.SetMaximumPacketSize(10240));
    // 10228 bytes plus the header fill the new limit of 10240 exactly. This session has no
    // destination, so the result speaks for the size check and not for delivery.
    payload.resize(10240 - 12);
    EXPECT_EQ(0, session.SendPacket(payload.data(), payload.size(), 96, false, 3000));
}

// A reader blocked in WaitForPackets wakes for a packet (the count moves on) and for an
// abort; a timeout returns the count unchanged.
TEST(RTPSessionWait, WakesOnArrivalAndOnAbort) {
    RTPSession session;
    auto transmission = loopbackAnyPort();
    ASSERT_EQ(session.Create(fastParams(), nullptr, &transmission), 0);
    SocketHandle peer = test::bindLoopback(0);

    // The first argument is the count the caller has already seen, and the call waits while the
    // session's count is still the same.
    EXPECT_EQ(session.WaitForPackets(0, 10ms), 0u) << "nothing arrived";
    std::atomic<std::uint64_t> seen{0};
    std::thread reader([&] { seen = session.WaitForPackets(0, 10s); });
    // It does not matter whether the packet lands before or after the reader starts waiting. The
    // count is then 1 and differs from the 0 passed in, so the wake-up cannot be missed.
    sendTo(peer.get(), session.GetPortbase(), test::makeRtp(1, 0x1234, 20));
    reader.join();  // bounded by the packet, not by the 10 s
    EXPECT_EQ(seen.load(), 1u);

    std::thread blocked([&] { seen = session.WaitForPackets(1, 10s); });
    // The abort may come before the thread has reached its wait. It stays in force, so the thread
    // returns in either order, with the count still at 1.
    session.AbortPacketWait();
    blocked.join();
    EXPECT_EQ(seen.load(), 1u);
    EXPECT_EQ(session.WaitForPackets(1, 10s), 1u) << "an aborted session never blocks again";
}

}  // namespace
}  // namespace halvero::rtp
