// The video channel on loopback: opening and its descriptor accounting, the codec
// choice, the headers handed to the engine, the sending switch and keep-alives, SRTP
// against an independent libsrtp2 peer, and closing while packets arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "core/media/rtp/video_channel.h"
#include "tests/core/media/rtp/audio_channel_test_util.h"
#include "tests/core/media/rtp/srtp_peer.h"

namespace halvero::rtp::test {
namespace {

using namespace std::chrono_literals;

const std::string kKeyTextA = keyText(kKeyA);
const std::string kKeyTextB = keyText(kKeyB);

// Packets arrive on the channel's receiver thread while the test thread reads, so every access to
// the three lists takes the mutex. The readers return copies, which lets a test walk a list while
// further packets are appended to the real one.
class RecordingVideoOwner : public VideoChannelOwner {
public:
    struct Received {
        VideoPacketHeader header;
        std::vector<std::uint8_t> payload;
    };
    // The payload length comes from header.length, so a wrong length in the header shows up as a
    // wrong payload too. The bytes are copied because the tests compare them long after this call
    // has returned.
    void putReceivedVideoPacket(const std::uint8_t* payload, const VideoPacketHeader& header) override {
        std::lock_guard lock(mutex_);
        received_.push_back({header, std::vector<std::uint8_t>(payload, payload + header.length)});
    }
    void selectEncoderType(int type) override {
        std::lock_guard lock(mutex_);
        encoderTypes_.push_back(type);
    }
    void selectDecoderType(int type) override {
        std::lock_guard lock(mutex_);
        decoderTypes_.push_back(type);
    }
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<int> encoderTypes() {
        std::lock_guard lock(mutex_);
        return encoderTypes_;
    }
    std::vector<int> decoderTypes() {
        std::lock_guard lock(mutex_);
        return decoderTypes_;
    }
    // Takes the lock anew for each check through received(), so the receiver thread can append in
    // between. It is satisfied by count or more packets; a test that needs an exact number must
    // check the size itself afterwards.
    bool waitForPackets(std::size_t count) {
        return waitFor([&] { return received().size() >= count; });
    }

private:
    std::mutex mutex_;
    std::vector<Received> received_;
    std::vector<int> encoderTypes_;
    std::vector<int> decoderTypes_;
};

// A channel and the UDP sockets of its peer, both on 127.0.0.1.
struct VideoLoopback {
    // Declared before the channel and therefore destroyed after it, so the raw pointer given to
    // the channel stays valid for the channel's whole life.
    RecordingVideoOwner owner;
    SocketPair peer = bindPair();
    std::uint16_t channelPort = 0;
    std::unique_ptr<VideoChannel> channel = std::make_unique<VideoChannel>(&owner, 1);

    // Fills in addresses, ports and sockets itself, overwriting what the caller put there; the
    // keys, the suite and a payload type of 0 or above are kept. It must succeed before toChannel
    // is used, because it sets channelPort.
    bool open(ChannelEndpoint base = {}, const std::string& codec = "H264") {
        // Until the two release calls below, this local pair owns the descriptors, so each early
        // return closes them.
        SocketPair line = bindPair();
        if (!line.rtp.valid() || !peer.rtp.valid()) return false;
        channelPort = line.portBase;
        base.remoteAddress = "127.0.0.1";
        if (base.payloadType < 0) base.payloadType = 125;
        base.remotePort = peer.portBase;
        base.localPort = line.portBase;
        base.rtpSocket = line.rtp.get();
        base.rtcpSocket = line.rtcp.get();
        if (!channel->open(base, codec)) return false;
        line.rtp.release();  // closed by the channel on success
        line.rtcp.release();
        return true;
    }
    void toChannel(const std::vector<std::uint8_t>& bytes) { sendTo(peer.rtp.get(), channelPort, bytes); }
    // The next RTP packet from the channel; RTCP comes on the other socket.
    std::optional<std::vector<std::uint8_t>> fromChannel(std::chrono::milliseconds limit = 2s) {
        return receiveFrom(peer.rtp.get(), limit);
    }
};

// ---- opening

struct OpenCase {
    // Shown by SCOPED_TRACE, so a failure names its row.
    const char* name;
    // Applied last to an endpoint that is otherwise valid, so a refusal can only come from this
    // one change.
    std::function<void(ChannelEndpoint&)> change;
    bool opens;
    // Whether the packet on the wire is expected to be SRTP; it matters only for rows that open.
    bool srtp;
};

TEST(VideoChannelOpen, RefusalsAndSuccessesWithDescriptorAccounting) {
    // Encryption needs both keys: with the local key alone the channel opens and sends plain RTP.
    // With both keys a bad suite or a short key refuses the open instead of falling back to plain.
    // The row that subtracts 2 keeps the local port's parity, so it tests the mismatch with the
    // bound socket and not the odd-port rule.
    const std::vector<OpenCase> cases = {
        {"plain", [](ChannelEndpoint&) {}, true, false},
        {"odd local port", [](ChannelEndpoint& e) { e.localPort += 1; }, false, false},
        {"remote port 0", [](ChannelEndpoint& e) { e.remotePort = 0; }, false, false},
        {"payload type -1", [](ChannelEndpoint& e) { e.payloadType = -1; }, false, false},
        {"host name", [](ChannelEndpoint& e) { e.remoteAddress = "localhost"; }, false, false},
        {"IPv6 address", [](ChannelEndpoint& e) { e.remoteAddress = "::1"; }, false, false},
        {"empty address", [](ChannelEndpoint& e) { e.remoteAddress.clear(); }, false, false},
        {"sockets bound to another port", [](ChannelEndpoint& e) { e.localPort -= 2; }, false, false},
        {"local key only: plain", [](ChannelEndpoint& e) { e.localKey = kKeyTextA; e.srtpSuite = 2; }, true, false},
        {"both keys, suite 1", [](ChannelEndpoint& e) { e.localKey = kKeyTextA; e.peerKey = kKeyTextB; e.srtpSuite = 1; },
         true, true},
        {"both keys, suite 0 refused",
         [](ChannelEndpoint& e) { e.localKey = kKeyTextA; e.peerKey = kKeyTextB; e.srtpSuite = 0; }, false, false},
        {"peer key 39 characters",
         [](ChannelEndpoint& e) { e.localKey = kKeyTextA; e.peerKey = kKeyTextB.substr(1); e.srtpSuite = 2; }, false,
         false},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingVideoOwner owner;
        SocketPair peer = bindPair();
        SocketPair line = bindPair();
        ASSERT_TRUE(line.rtp.valid() && peer.rtp.valid());
        // The guards give up the descriptors here, so from now on only the channel or the explicit
        // close calls below can close them. Otherwise a guard would close them a second time after
        // a successful open.
        const int rtpSocket = line.rtp.release();
        const int rtcpSocket = line.rtcp.release();
        // Counted with the peer's and the line's sockets already open, so any later difference is
        // the channel's doing.
        const int before = openDescriptorCount();

        ChannelEndpoint endpoint;
        endpoint.remoteAddress = "127.0.0.1";
        endpoint.payloadType = 125;
        endpoint.remotePort = peer.portBase;
        endpoint.localPort = line.portBase;
        endpoint.rtpSocket = rtpSocket;
        endpoint.rtcpSocket = rtcpSocket;
        c.change(endpoint);

        auto channel = std::make_unique<VideoChannel>(&owner, 1);
        ASSERT_EQ(channel->open(endpoint, "H264"), c.opens);
        EXPECT_EQ(channel->isOpen(), c.opens);
        if (!c.opens) {
            // A refused open leaves ownership with the caller: both sockets are still open, the
            // RTP one is still bound to its port, and the count shows that nothing else was left
            // open.
            EXPECT_TRUE(isOpen(rtpSocket));
            EXPECT_TRUE(isOpen(rtcpSocket));
            EXPECT_EQ(portOf(rtpSocket), line.portBase);
            EXPECT_EQ(openDescriptorCount(), before);
            // Destroying a channel that never opened must not close the caller's sockets either,
            // hence the second count.
            channel.reset();
            EXPECT_EQ(openDescriptorCount(), before);
            ::close(rtpSocket);
            ::close(rtcpSocket);
            continue;
        }
        // The refusal must also leave the running channel intact, which the send and receive below
        // confirm using the same sockets.
        EXPECT_FALSE(channel->open(endpoint, "H264")) << "a second open of an open channel";
        const std::vector<std::uint8_t> frame(1200, 0x42);
        channel->setSending(true);
        ASSERT_TRUE(channel->sendVideo(frame.data(), frame.size(), true, 9000));
        auto bytes = receiveFrom(peer.rtp.get(), 2s);
        ASSERT_TRUE(bytes);
        std::vector<std::uint8_t> plain = *bytes;
        // The peer decrypts with key A, the channel's local key. In the plain rows the bytes are
        // taken as they came, so an SRTP tag added by mistake would break the length check of 12 +
        // 1200 = 1212.
        if (c.srtp) plain = SrtpPeer(kKeyA, endpoint.srtpSuite, false).unprotect(*bytes, false);
        ASSERT_EQ(plain.size(), 12 + frame.size());
        EXPECT_EQ(plain[1], 0x80 | 125) << "marker and the channel's payload type";
        channel.reset();
        // Both line sockets are gone and the peer's remain. Had the channel kept a descriptor of
        // its own, the count would be higher than before - 2.
        EXPECT_EQ(openDescriptorCount(), before - 2) << "the line's sockets went with the channel, once";
    }
}

// The codec type reaches the owner when a switch is turned on, not when the channel opens.
TEST(VideoChannel, CodecChoiceFollowsTheSwitches) {
    // Upper and lower case give the same type, the -1998 suffix separates type 4 from type 2, and
    // a name such as VP8 ends up with type 2 as well.
    const struct {
        const char* codec;
        int type;
    } cases[] = {{"h264", 3}, {"H264", 3}, {"H263", 2}, {"H263-1998", 4}, {"h263-1998", 4}, {"VP8", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        EXPECT_EQ(VideoChannel::codecTypeFor(c.codec), c.type);
        VideoLoopback call;
        ASSERT_TRUE(call.open({}, c.codec));
        EXPECT_FALSE(call.channel->isSending()) << "a new channel sends nothing";
        EXPECT_TRUE(call.channel->isReceiving());
        // Sending is already off and receiving is on, so this covers both a repeated off and a
        // real change to off.
        call.channel->setSending(false);
        call.channel->setReceiving(false);
        EXPECT_TRUE(call.owner.encoderTypes().empty() && call.owner.decoderTypes().empty())
            << "switching off chooses no codec";
        call.channel->setSending(true);
        call.channel->setReceiving(true);
        // Comparing with a one-element list also proves that the owner was told exactly once.
        EXPECT_EQ(call.owner.encoderTypes(), std::vector<int>{c.type});
        EXPECT_EQ(call.owner.decoderTypes(), std::vector<int>{c.type});
    }
}

// A new channel holds one reference: addRef makes it two, the first release returns true with one
// left, and the second returns false. The count does not delete the object, which still belongs to
// the unique_ptr, so calling addRef afterwards is valid.
TEST(VideoChannel, ReferenceCountAndCloseResetsTheSwitches) {
    VideoLoopback call;
    ASSERT_TRUE(call.open());
    EXPECT_TRUE(call.channel->addRef());
    EXPECT_TRUE(call.channel->release());
    // Both switches are moved away from their initial values, so the checks after close can tell a
    // reset from a value that never changed.
    call.channel->setSending(true);
    call.channel->setReceiving(false);
    call.channel->close();
    // A second close must be harmless.
    call.channel->close();
    EXPECT_FALSE(call.channel->isOpen());
    EXPECT_FALSE(call.channel->isSending());
    EXPECT_TRUE(call.channel->isReceiving());
    EXPECT_FALSE(call.channel->release()) << "the last reference";
    EXPECT_FALSE(call.channel->addRef()) << "no reference after the last";
}

// ---- receiving

TEST(VideoChannelReceive, HeadersCarryTheRtpFields) {
    VideoLoopback call;
    ASSERT_TRUE(call.open());
    const struct {
        std::uint8_t payloadType;
        std::uint16_t sequence;
        std::uint32_t timestamp;
        bool marker;
        std::size_t length;
    } packets[] = {
        {125, 65534, 90000, false, 1000},
        {125, 65535, 90000, true, 3},  // the last packet of a frame
        {125, 0, 99000, false, 1},     // the 16-bit number wraps, not an extended one
        {125, 1, 99000, true, 500},
    };
    // Payload bytes that are never all zero (those are keep-alives).
    const auto fill = [](std::uint16_t sequence) { return static_cast<std::uint8_t>(sequence | 0x40); };
    for (const auto& p : packets) {
        call.toChannel(rtpPacket(p.payloadType, p.sequence, p.timestamp,
                                 std::vector<std::uint8_t>(p.length, fill(p.sequence)), p.marker));
    }
    ASSERT_TRUE(call.owner.waitForPackets(std::size(packets)));
    const auto received = call.owner.received();
    ASSERT_EQ(received.size(), std::size(packets));
    for (std::size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(i);
        const VideoPacketHeader& h = received[i].header;
        // The first three bytes are read by position because their place in the struct matters,
        // not just their values.
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&h);
        EXPECT_EQ(raw[0], 2) << "kind";
        EXPECT_EQ(raw[1], 1) << "sync";
        EXPECT_EQ(raw[2], packets[i].marker ? 1 : 0) << "marker is the third byte";
        EXPECT_EQ(h.sequence, packets[i].sequence);
        EXPECT_EQ(h.timestamp, packets[i].timestamp);
        EXPECT_EQ(h.length, packets[i].length);
        EXPECT_EQ(received[i].payload, std::vector<std::uint8_t>(packets[i].length, fill(packets[i].sequence)));
    }

    // Receiving off discards, on again hands packets over. The switch is read per packet
    // as the receiver thread hands it over, so the packet goes through that hand-off here:
    // one sent on the wire would race the thread with the switch.
    const auto bytes = rtpPacket(125, 2, 99000, std::vector<std::uint8_t>(10, 1));
    const auto held = RTPPacket::Parse(bytes.data(), bytes.size());
    ASSERT_TRUE(held);
    call.channel->setReceiving(false);
    call.channel->onRtpPacket(*held);
    EXPECT_EQ(call.owner.received().size(), std::size(packets)) << "discarded while off";
    call.channel->setReceiving(true);
    call.channel->onRtpPacket(*held);
    // And the receiver thread hands packets over again.
    call.toChannel(rtpPacket(125, 3, 108000, std::vector<std::uint8_t>(10, 3)));
    // The count is four from the table, one handed over directly and one from the wire, six in
    // all. The directly delivered packet sits at index 4.
    ASSERT_TRUE(call.owner.waitForPackets(std::size(packets) + 2));
    const auto after = call.owner.received();
    EXPECT_EQ(after[std::size(packets)].header.sequence, 2);
    EXPECT_EQ(after.back().header.sequence, 3);
}

// Keep-alives, ours (payload type 127, ten zero bytes) and a peer's of the same shape or
// under the negotiated number, never reach the depacketiser; pictures under the peer's
// number or the one our description gave do, also when they begin with zero bytes.
TEST(VideoChannelReceive, KeepAlivesStopBeforeTheDecoder) {
    // The channel is opened by hand because the helper's open passes no fourth argument, the
    // payload number our side listed. For the same reason channelPort must be set here before
    // toChannel can work.
    VideoLoopback call;
    ChannelEndpoint endpoint;
    endpoint.payloadType = 97;  // the peer's number
    SocketPair line = bindPair();
    ASSERT_TRUE(line.rtp.valid() && call.peer.rtp.valid());
    call.channelPort = line.portBase;
    endpoint.remoteAddress = "127.0.0.1";
    endpoint.remotePort = call.peer.portBase;
    endpoint.localPort = line.portBase;
    endpoint.rtpSocket = line.rtp.release();
    endpoint.rtcpSocket = line.rtcp.release();
    ASSERT_TRUE(call.channel->open(endpoint, "H264", 1, 125));  // we listed H.264 as 125

    const std::vector<std::uint8_t> zeros(10, 0);
    // Starts with two zero bytes but is not all zero, so a check that looked only at the beginning
    // would wrongly drop it.
    const std::vector<std::uint8_t> picture = {0x00, 0x00, 0x80, 0x02, 0x1c, 0x00, 0x41};  // H.263 header + PSC
    const struct {
        const char* name;
        std::uint8_t payloadType;
        std::vector<std::uint8_t> payload;
        bool delivered;
    } cases[] = {
        {"our keep-alive", 127, zeros, false},
        {"zeros under the negotiated number", 97, zeros, false},
        {"empty under the negotiated number", 97, {}, false},
        {"comfort noise", 13, {0x40}, false},
        {"an unknown number", 99, picture, false},
        {"a picture under the peer's number", 97, picture, true},
        {"a picture under our number", 125, picture, true},
    };
    std::uint16_t sequence = 0;
    std::size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rule is asked directly first, then the same packet goes over the wire, so a failure
        // shows whether the rule or its use in the receiver is at fault.
        EXPECT_EQ(VideoChannel::carriesPictures(c.payloadType, c.payload.data(), c.payload.size(), 97, 125), c.delivered);
        // The sequence number also advances for packets that will be dropped, so the channel sees
        // an unbroken stream.
        call.toChannel(rtpPacket(c.payloadType, sequence++, 9000, c.payload, true));
        // A bool adds 0 or 1; two rows are delivered, so expected ends at 2 and the fence makes 3.
        expected += c.delivered;
    }
    // A last picture fences the ones before it: the receiver keeps the wire's order.
    call.toChannel(rtpPacket(97, sequence++, 18000, picture, true));
    ASSERT_TRUE(call.owner.waitForPackets(expected + 1));
    const auto received = call.owner.received();
    // Once the fence has arrived, everything sent earlier has been decided, so an exact count
    // proves that no keep-alive slipped through.
    ASSERT_EQ(received.size(), expected + 1);
    for (const auto& packet : received) EXPECT_EQ(packet.payload, picture);
}

// ---- sending

TEST(VideoChannelSend, VideoOnlyWhileSendingAndKeepAlivesOnlyWhileNot) {
    VideoLoopback call;
    ASSERT_TRUE(call.open());
    const std::vector<std::uint8_t> frame(800, 0x11);
    const std::vector<std::uint8_t> zeros(10, 0);
    // The refusal must put nothing on the wire: an 812-byte packet would otherwise be read first
    // and fail the 22-byte check below.
    EXPECT_FALSE(call.channel->sendVideo(frame.data(), frame.size(), false, 0)) << "nothing before sending is on";
    ASSERT_TRUE(call.channel->sendKeepAlive(zeros.data(), zeros.size(), 127, true, 9000));
    auto keepAlive = call.fromChannel();
    ASSERT_TRUE(keepAlive);
    // A 12-byte RTP header plus ten bytes of payload.
    EXPECT_EQ(keepAlive->size(), 22u);
    EXPECT_EQ((*keepAlive)[1], 0x80 | 127);

    call.channel->setSending(true);
    // A keep-alive that left in spite of the refusal would be read as sent[0] and fail its payload
    // type check.
    EXPECT_FALSE(call.channel->sendKeepAlive(zeros.data(), zeros.size(), 127, true, 9000));
    ASSERT_TRUE(call.channel->sendVideo(frame.data(), frame.size(), false, 0));
    ASSERT_TRUE(call.channel->sendVideo(frame.data(), frame.size(), true, 9000));
    ASSERT_TRUE(call.channel->sendVideo(frame.data(), frame.size(), false, 0));
    std::vector<std::vector<std::uint8_t>> sent;
    for (int i = 0; i < 3; ++i) {
        auto bytes = call.fromChannel();
        ASSERT_TRUE(bytes);
        sent.push_back(*bytes);
    }
    // RTP stores the timestamp big-endian in bytes 4 to 7. The result is unsigned 32-bit, so the
    // difference taken below holds even if the clock wraps between two packets.
    const auto timestamp = [](const std::vector<std::uint8_t>& p) {
        return std::uint32_t(p[4]) << 24 | std::uint32_t(p[5]) << 16 | std::uint32_t(p[6]) << 8 | p[7];
    };
    EXPECT_EQ(sent[0][1], 125);
    EXPECT_EQ(sent[1][1], 0x80 | 125);
    // The step moves the clock after the packet it comes with: a frame's packets share
    // one timestamp up to its marker, the next frame is 9000 ticks (100 ms at 90 kHz) on.
    EXPECT_EQ(timestamp(sent[1]), timestamp(sent[0]));
    EXPECT_EQ(timestamp(sent[2]) - timestamp(sent[1]), 9000u);
}

TEST(VideoChannelSrtp, TalksToLibsrtpBothWays) {
    VideoLoopback call;
    ChannelEndpoint keys;
    keys.localKey = kKeyTextA;
    keys.peerKey = kKeyTextB;
    keys.srtpSuite = 2;
    ASSERT_TRUE(call.open(keys));
    // The keys are crossed: the peer sends with B, which the channel has as its peer key, and
    // receives with A, the channel's local key.
    SrtpPeer peerSender(kKeyB, 2, true);
    SrtpPeer peerReceiver(kKeyA, 2, false);
    for (std::uint16_t i = 0; i < 5; ++i) {
        call.toChannel(peerSender.protect(rtpPacket(125, i, 3000u * i, std::vector<std::uint8_t>(900, i + 1), i == 4), false));
    }
    call.toChannel(rtpPacket(125, 5, 15000, std::vector<std::uint8_t>(900, 5)));  // plain: refused
    ASSERT_TRUE(call.owner.waitForPackets(5));
    call.channel->setSending(true);
    const std::vector<std::uint8_t> frame(1000, 0x77);
    ASSERT_TRUE(call.channel->sendVideo(frame.data(), frame.size(), true, 9000));
    auto bytes = call.fromChannel();
    ASSERT_TRUE(bytes);
    auto plain = peerReceiver.unprotect(*bytes, false);
    ASSERT_EQ(plain.size(), 12 + frame.size());
    // SRTP leaves the 12-byte header readable and encrypts what follows, so the payload comparison
    // is what proves the decryption.
    EXPECT_EQ(std::vector<std::uint8_t>(plain.begin() + 12, plain.end()), frame);
    call.channel->close();
    // Checked at the end because the wait above returns as soon as five packets are in and says
    // nothing about a sixth, such as the plain one, arriving later.
    EXPECT_EQ(call.owner.received().size(), 5u);
}

// ---- threads (run under the thread sanitizer)

TEST(VideoChannelThreads, CloseWhilePacketsArriveAndFlagsSwitch) {
    // Repeated because each round interleaves the threads differently.
    for (int round = 0; round < 5; ++round) {
        VideoLoopback call;
        ASSERT_TRUE(call.open());
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            for (std::uint16_t i = 0; !stop; ++i) {
                // The payload bytes are ones, since an all-zero payload would count as a
                // keep-alive and never reach the owner. The 16-bit sequence number may wrap
                // freely.
                call.toChannel(rtpPacket(125, i, i * 3000u, std::vector<std::uint8_t>(700, 1), i % 3 == 0));
                std::this_thread::sleep_for(100us);
            }
        });
        std::thread switcher([&] {
            const std::vector<std::uint8_t> frame(500, 2);
            for (int i = 0; !stop; ++i) {
                // Sending flips at each step and receiving is off on every third one, starting
                // with step 0. Results are ignored, because whether a send succeeds depends on
                // where close falls.
                call.channel->setSending(i % 2 == 0);
                call.channel->setReceiving(i % 3 != 0);
                call.channel->sendVideo(frame.data(), frame.size(), true, 9000);
                call.channel->sendKeepAlive(frame.data(), 10, 127, true, 9000);
            }
        });
        // Makes sure that close meets a channel in full traffic. Packets arriving while receiving
        // is off do not count, so more than 20 may have to be sent.
        ASSERT_TRUE(call.owner.waitForPackets(20));
        // Both threads are still running here and stop only afterwards, so they go on calling a
        // channel that is closing or already closed.
        call.channel->close();
        stop = true;
        sender.join();
        switcher.join();
        // The switch and send calls made after close must not have opened the channel again.
        EXPECT_FALSE(call.channel->isOpen());
    }
}

}  // namespace
}  // namespace halvero::rtp::test
