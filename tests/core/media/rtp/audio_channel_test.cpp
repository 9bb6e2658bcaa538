// The audio channel on loopback: opening and its descriptor accounting, receive routing,
// RFC 2833 tones both ways, SRTP against an independent libsrtp2 peer, the send queue,
// and closing while traffic flows.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "core/media/rtp/audio_channel.h"
#include "core/media/rtp/dtmf_tone.h"
#include "core/media/rtp/stream_flow.h"
#include "tests/core/media/rtp/audio_channel_test_util.h"
#include "tests/core/media/rtp/srtp_peer.h"
#include "tests/support/real_time_class.h"
#include "tests/support/send_class_probe.h"

namespace halvero::rtp::test {
namespace {

using namespace std::chrono_literals;

// Each key is 30 bytes, which Base64 turns into exactly 40 characters without padding. The refusal
// cases below rely on that length.
const std::string kKeyTextA = keyText(kKeyA);
const std::string kKeyTextB = keyText(kKeyB);

// SRTP with our key A and the peer's key B.
AudioChannelSettings srtpSettings(int suite) {
    // The local key protects what the channel sends and the peer key opens what it receives. A
    // libsrtp receiver in these tests therefore takes key A, and a libsrtp sender key B.
    AudioChannelSettings settings;
    settings.localKey = kKeyTextA;
    settings.peerKey = kKeyTextB;
    settings.srtpSuite = suite;
    return settings;
}

// ---- opening

struct OpenCase {
    const char* name;
    // Applied to settings that would open, so each case states only how it departs from them.
    std::function<void(AudioChannelSettings&)> change;
    bool opens;
    bool srtp;  // packets from an opened channel are SRTP
};

TEST(AudioChannelOpen, RefusalsAndSuccessesWithDescriptorAccounting) {
    // Each refusal should have one cause. The port moved by 2 stays even, so it fails for not
    // matching the sockets and not for being odd. The padded peer key still has 40 characters but
    // decodes to 29 bytes. With only one of the two keys the channel opens and sends plain RTP,
    // whatever suite is set.
    const std::vector<OpenCase> cases = {
        {"plain PCMU", [](AudioChannelSettings&) {}, true, false},
        {"odd local port", [](AudioChannelSettings& s) { s.localPort += 1; }, false, false},
        {"remote port 0", [](AudioChannelSettings& s) { s.remotePort = 0; }, false, false},
        {"payload type -1", [](AudioChannelSettings& s) { s.payloadType = -1; }, false, false},
        {"IPv6 address", [](AudioChannelSettings& s) { s.remoteAddress = "::1"; }, false, false},
        {"host name", [](AudioChannelSettings& s) { s.remoteAddress = "localhost"; }, false, false},
        {"empty address", [](AudioChannelSettings& s) { s.remoteAddress.clear(); }, false, false},
        {"sockets bound to another port", [](AudioChannelSettings& s) { s.localPort -= 2; }, false, false},
        {"local key only: plain", [](AudioChannelSettings& s) { s.localKey = kKeyTextA; s.srtpSuite = 2; }, true,
         false},
        {"peer key only: plain", [](AudioChannelSettings& s) { s.peerKey = kKeyTextB; s.srtpSuite = 2; }, true,
         false},
        {"both keys, suite 2", [](AudioChannelSettings& s) { s.localKey = kKeyTextA; s.peerKey = kKeyTextB; s.srtpSuite = 2; },
         true, true},
        {"both keys, suite 1", [](AudioChannelSettings& s) { s.localKey = kKeyTextA; s.peerKey = kKeyTextB; s.srtpSuite = 1; },
         true, true},
        {"both keys, suite 0 refused",
         [](AudioChannelSettings& s) { s.localKey = kKeyTextA; s.peerKey = kKeyTextB; s.srtpSuite = 0; }, false, false},
        {"peer key 39 characters",
         [](AudioChannelSettings& s) { s.localKey = kKeyTextA; s.peerKey = kKeyTextB.substr(1); s.srtpSuite = 2; }, false,
         false},
        {"peer key with padding",
         [](AudioChannelSettings& s) { s.localKey = kKeyTextA; s.peerKey = kKeyTextB.substr(0, 39) + "="; s.srtpSuite = 2; },
         false, false},
        {"local key not Base64",
         [](AudioChannelSettings& s) { s.localKey = std::string(40, '*'); s.peerKey = kKeyTextB; s.srtpSuite = 2; },
         false, false},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingChannelOwner owner;
        SocketPair peer = bindPair();
        SocketPair line = bindPair();
        ASSERT_TRUE(line.rtp.valid() && peer.rtp.valid());
        // From here the sockets are bare numbers, as a line would hold them. Were the handles
        // kept, they would close the descriptors a second time after the channel had done so.
        const int rtpSocket = line.rtp.release();
        const int rtcpSocket = line.rtcp.release();
        // Counted while the peer's pair and the line's pair are open and the channel does not
        // exist yet. A refused open must come back to this number, and a channel that opened and
        // went away to two less.
        const int before = openDescriptorCount();

        AudioChannelSettings settings;
        settings.remoteAddress = "127.0.0.1";
        settings.payloadType = 0;
        settings.codecName = "PCMU";
        settings.remotePort = peer.portBase;
        settings.localPort = line.portBase;
        settings.rtpSocket = rtpSocket;  // the line keeps the numbers; the handles let go
        settings.rtcpSocket = rtcpSocket;
        c.change(settings);

        auto channel = std::make_unique<AudioChannel>(&owner, 1);
        ASSERT_EQ(channel->open(settings), c.opens);
        EXPECT_EQ(channel->isOpen(), c.opens);
        if (!c.opens) {
            // The line still owns both sockets, open and unchanged; nothing else is left.
            EXPECT_TRUE(isOpen(rtpSocket));
            EXPECT_TRUE(isOpen(rtcpSocket));
            // The port check goes further than isOpen: a descriptor that was closed and whose
            // number was then reused would still count as open, but would not have this port.
            EXPECT_EQ(portOf(rtpSocket), line.portBase);
            EXPECT_EQ(openDescriptorCount(), before);
            // Destroying a channel that never opened must leave the sockets alone too, hence the
            // second count. Only then does the test close them itself.
            channel.reset();
            EXPECT_EQ(openDescriptorCount(), before);
            ::close(rtpSocket);
            ::close(rtcpSocket);
            continue;
        }
        const std::vector<std::uint8_t> voice(160, 0xD5);
        ASSERT_TRUE(channel->sendVoice(voice.data(), voice.size()));
        auto bytes = receiveFrom(peer.rtp.get(), 2s);
        ASSERT_TRUE(bytes);
        if (c.srtp) {
            // The receiver takes key A, the one the channel sends with, and the suite of this
            // case. The 12 bytes skipped below are the fixed RTP header.
            SrtpPeer receiver(kKeyA, settings.srtpSuite, false);
            auto plain = receiver.unprotect(*bytes, false);
            ASSERT_FALSE(plain.empty());
            EXPECT_EQ(std::vector<std::uint8_t>(plain.begin() + 12, plain.end()), voice);
        } else {
            // The whole rest of the datagram has to equal the voice, which also shows that no
            // authentication tag was added on a plain channel.
            EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin() + 12, bytes->end()), voice);
        }
        channel.reset();
        // The line's two descriptors went with the channel; no other is left.
        EXPECT_EQ(openDescriptorCount(), before - 2);
    }
}

TEST(AudioChannelOpen, WithoutLineSocketsBindsItsOwnAndLeavesNothing) {
    RecordingChannelOwner owner;
    SocketPair peer = bindPair();
    std::uint16_t port = 0;
    {
        // The pair is bound only to learn a free even port, and closes at the end of this block so
        // that the channel can bind it. Another process could take the port in between.
        SocketPair probe = bindPair();  // an even pair that was free a moment ago
        port = probe.portBase;
    }
    // Taken after the probe has closed, so that only descriptors of the channel can change the
    // count.
    const int before = openDescriptorCount();
    {
        AudioChannel channel(&owner, 7);
        AudioChannelSettings settings;
        settings.remoteAddress = "127.0.0.1";
        settings.payloadType = 8;
        settings.codecName = "PCMA";
        settings.remotePort = peer.portBase;
        settings.localPort = port;
        ASSERT_TRUE(channel.open(settings));
        // The refused second open must neither disturb the open channel nor leave sockets behind.
        // The two closes and the destructor after them show that closing is repeatable; the
        // descriptor count at the end covers all of it.
        EXPECT_FALSE(channel.open(settings)) << "a second open of an open channel";
        channel.close();
        channel.close();
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

// A new channel holds one reference. The first release that leaves none returns false, and that
// single false tells the caller that the channel is now its to destroy; later releases return
// true, so nobody is told twice. The channel lives on the stack here, so release must not delete
// it.
TEST(AudioChannel, ReferenceCount) {
    RecordingChannelOwner owner;
    AudioChannel channel(&owner, 3);
    EXPECT_TRUE(channel.addRef());   // 2
    EXPECT_TRUE(channel.release());  // 1
    EXPECT_FALSE(channel.release()) << "the last reference";
    EXPECT_FALSE(channel.addRef()) << "a channel on its way out cannot be taken";
    EXPECT_TRUE(channel.release()) << "nothing left to drop";
}

TEST(AudioChannel, EnginePayloadTypeFollowsTheCodec) {
    struct Case {
        int payloadType;
        const char* codec;
        int engineType;
    };
    // The codec name decides, in any case of letters, and the number only refines it. iLBC keeps
    // 97 or 98 and takes 98 under another number such as 96, while speex under 97 is still
    // unknown. An unknown codec gives -2, yet the channel opens.
    const Case cases[] = {{0, "PCMU", 0},  {8, "PCMA", 8},  {3, "GSM", 3},       {4, "G723", 4},
                          {18, "G729", 18}, {98, "iLBC", 98}, {97, "ilbc", 97},   {96, "iLBC", 98},
                          {97, "speex", -2}, {99, "speex", -2}, {20, "X", -2},    {101, "telephone-event", -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.payloadType) + " " + c.codec);
        LoopbackCall call;
        AudioChannelSettings settings;
        settings.payloadType = c.payloadType;
        settings.codecName = c.codec;
        ASSERT_TRUE(call.open(settings));
        EXPECT_EQ(call.channel->getPayloadType(), c.engineType);
    }
}

// ---- receiving

struct RouteCase {
    const char* name;
    int channelPayloadType;
    const char* codec;
    int negotiatedEvents;  // the line's telephone-event number, -1 none
    // May differ from the channel's own payload type, which is how the filter is tested.
    std::uint8_t packetPayloadType;
    std::size_t payloadBytes;
    int engineType;  // -1: does not reach the engine
};

TEST(AudioChannelReceive, RoutingTable) {
    // iLBC has frames of 50 bytes (30 ms) and 38 bytes (20 ms), and the engine is told which by
    // type: 97 for the first, 98 for the second. Whole multiples count as well, so 100 bytes are
    // two frames of 50 and 76 are two of 38. 40 bytes fit neither and are dropped.
    const RouteCase cases[] = {
        {"PCMU reaches the engine", 0, "PCMU", -1, 0, 160, 0},
        {"PCMU channel drops payload 8", 0, "PCMU", -1, 8, 160, -1},
        {"iLBC 98: 50 bytes are 97", 98, "iLBC", -1, 98, 50, 97},
        {"iLBC 98: 38 bytes are 98", 98, "iLBC", -1, 98, 38, 98},
        {"iLBC 98: 100 bytes are 97", 98, "iLBC", -1, 98, 100, 97},
        {"iLBC 98: 76 bytes are 98", 98, "iLBC", -1, 98, 76, 98},
        {"iLBC 98: 40 bytes dropped", 98, "iLBC", -1, 98, 40, -1},
        {"iLBC under dynamic 96: 38 bytes", 96, "iLBC", -1, 96, 38, 98},
        {"telephone event never reaches the engine", 0, "PCMU", -1, 101, 4, -1},
        {"8 bytes under 101 are audio: dropped on PCMU", 0, "PCMU", -1, 101, 8, -1},
        {"8 bytes under 101 on iLBC: no frame size", 98, "iLBC", -1, 101, 8, -1},
        {"negotiated 96 event not audio", 0, "PCMU", 96, 96, 4, -1},
        {"PCMA", 8, "PCMA", -1, 8, 80, 8},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackCall call;
        AudioChannelSettings settings;
        settings.payloadType = c.channelPayloadType;
        settings.codecName = c.codec;
        settings.telephoneEventPayloadType = c.negotiatedEvents;
        ASSERT_TRUE(call.open(settings));
        const std::vector<std::uint8_t> payload(c.payloadBytes, 0x42);
        // The packet is handed in on the test's own thread, so its routing is finished when the
        // call returns. That is why an empty list can be checked at once, without a wait.
        call.channel->onRtpPacket(*parsed(rtpPacket(c.packetPayloadType, 1234, 8000, payload)));
        const auto packets = call.owner.packets();
        if (c.engineType < 0) {
            EXPECT_TRUE(packets.empty());
        } else {
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_EQ(packets[0].payloadType, c.engineType);
            EXPECT_EQ(packets[0].payload, payload);
            EXPECT_EQ(packets[0].sequenceNumber, 1234);
            EXPECT_EQ(packets[0].channelId, 1);
            EXPECT_EQ(packets[0].codecName, c.codec);
        }
    }
}

TEST(AudioChannelReceive, TonesUnderTheNegotiatedAndTheConfiguredNumber) {
    LoopbackCall call;
    AudioChannelSettings settings;
    settings.telephoneEventPayloadType = 96;
    ASSERT_TRUE(call.open(settings));
    call.channel->onRtpPacket(*parsed(rtpPacket(96, 1, 1000, telephoneEvent(7, true, 960))));
    call.channel->onRtpPacket(*parsed(rtpPacket(101, 2, 2000, telephoneEvent(11, true, 960))));
    // The owner's number changes while the channel is open, and the very next packet must be
    // recognised by it, so it may not be a copy taken at open. The three timestamps differ, which
    // makes each packet a key press of its own.
    call.owner.telephoneEventPayload_ = 100;
    call.channel->onRtpPacket(*parsed(rtpPacket(100, 3, 3000, telephoneEvent(10, true, 960))));
    EXPECT_EQ(call.channel->popDTMF(), 7);
    EXPECT_EQ(call.channel->popDTMF(), 11);
    EXPECT_EQ(call.channel->popDTMF(), 10);
    EXPECT_EQ(call.channel->popDTMF(), -1);
}

// The receiving flag holds back audio only. Both packets go in with the flag off: the voice must
// not reach the engine, and the tone must still be queued.
TEST(AudioChannelReceive, ReceivingOffDropsAudioButHearsTones) {
    LoopbackCall call;
    ASSERT_TRUE(call.open());
    call.channel->setReceiving(false);
    call.channel->onRtpPacket(*parsed(rtpPacket(0, 1, 160, std::vector<std::uint8_t>(160))));
    call.channel->onRtpPacket(*parsed(rtpPacket(101, 2, 320, telephoneEvent(1, true, 960))));
    EXPECT_TRUE(call.owner.packets().empty());
    EXPECT_EQ(call.channel->popDTMF(), 1);
}

// One key's packets as a peer sends them: (event, end, timestamp) per packet, the events
// expected in the queue afterwards.
struct EventCase {
    const char* name;
    std::vector<std::tuple<std::uint8_t, bool, std::uint32_t>> packets;
    std::vector<int> queued;
};

TEST(AudioChannelReceive, EndOfEventOncePerTimestamp) {
    // The timestamp identifies a key press: the same key ending at 800 and again at 1760 is two
    // presses, however often each end is repeated. Timestamp 0 is an ordinary value, so it cannot
    // double as a mark for "no event yet". A press without an end packet queues nothing.
    const EventCase cases[] = {
        {"end repeated three times", {{5, false, 800}, {5, true, 800}, {5, true, 800}, {5, true, 800}}, {5}},
        {"two presses of one key", {{5, true, 800}, {5, true, 800}, {5, true, 1760}, {5, true, 1760}}, {5, 5}},
        {"end at timestamp 0 repeated", {{9, true, 0}, {9, true, 0}, {9, true, 0}}, {9}},
        {"starts and continuations only", {{3, false, 100}, {3, false, 100}}, {}},
        {"event numbers above 11 as received", {{200, true, 40}}, {200}},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingChannelOwner owner;
        // The channel is never opened: tone handling needs no sockets and no threads.
        AudioChannel channel(&owner, 1);
        // Every packet, repeats included, gets its own sequence number, so only the timestamp can
        // make the channel drop a repeat.
        std::uint16_t sequence = 10;
        for (const auto& [event, end, timestamp] : c.packets) {
            channel.onTelephoneEvent(*parsed(rtpPacket(101, sequence++, timestamp, telephoneEvent(event, end, 480))));
        }
        std::vector<int> queued;
        for (int event = channel.popDTMF(); event != -1; event = channel.popDTMF()) queued.push_back(event);
        EXPECT_EQ(queued, c.queued);
    }
}

TEST(AudioChannelReceive, OtherLengthsAndABoundedQueue) {
    RecordingChannelOwner owner;
    AudioChannel channel(&owner, 1);
    // A telephone event is exactly four bytes. Five and two bytes under the same payload type must
    // both be ignored, even though the first four of the five are a valid end of event.
    std::vector<std::uint8_t> five = telephoneEvent(1, true, 100);
    five.push_back(0);
    channel.onRtpPacket(*parsed(rtpPacket(101, 1, 10, five)));
    channel.onRtpPacket(*parsed(rtpPacket(101, 2, 20, {0x81, 0x8A})));
    EXPECT_EQ(channel.popDTMF(), -1);
    // Each packet has a new timestamp and so counts as a new press. Three times the limit goes in,
    // and exactly the limit must be there to take out.
    for (std::uint32_t i = 0; i < 3 * AudioChannel::kMaxQueuedEvents; ++i) {
        channel.onRtpPacket(*parsed(rtpPacket(101, static_cast<std::uint16_t>(i), 1000 + i, telephoneEvent(2, true, 9))));
    }
    std::size_t queued = 0;
    while (channel.popDTMF() != -1) ++queued;
    EXPECT_EQ(queued, AudioChannel::kMaxQueuedEvents);
}

TEST(AudioChannelReceive, PacketsFromTheNetworkReachTheEngineWithEitherWait) {
    for (const ReceiveWait wait : {ReceiveWait::Blocking, ReceiveWait::Spinning}) {
        SCOPED_TRACE(wait == ReceiveWait::Blocking ? "blocking" : "spinning");
        LoopbackCall call;
        AudioChannelSettings settings;
        settings.receiveWait = wait;
        ASSERT_TRUE(call.open(settings));
        // In groups of five, well within the socket's 32 KiB buffer.
        for (std::uint16_t i = 0; i < 20; ++i) {
            // Sent through the socket and picked up by the channel's receiver thread, unlike the
            // direct calls above, so every result has to be waited for. Without the pause after
            // each fifth packet the socket buffer could overflow and UDP would drop the rest
            // silently.
            call.toChannel(rtpPacket(0, i, 160u * i, std::vector<std::uint8_t>(160, i)));
            if (i % 5 == 4) {
                ASSERT_TRUE(call.owner.waitForPackets(i + 1u));
            }
        }
        call.toChannel(rtpPacket(101, 20, 3200, telephoneEvent(4, true, 960)));
        ASSERT_TRUE(waitFor([&] { return call.channel->popDTMF() == 4; }));
        const auto packets = call.owner.packets();
        for (std::uint16_t i = 0; i < 20; ++i) EXPECT_EQ(packets[i].sequenceNumber, i);
    }
}

// The threads of this process.
std::set<int> threadIds() {
    // Linux keeps one directory per thread there, named by the thread's id. The result is a
    // snapshot, and threads may come and go while it is taken.
    std::set<int> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::stoi(task.path().filename().string()));
    return ids;
}

// The threads of this process in the real-time class that were not among earlier. A
// thread that was joined a moment ago may still be listed, in its class, while the kernel
// finishes its exit: counted by the id it had, it is left out.
int newRealTimeThreads(const std::set<int>& earlier) {
    int count = 0;
    for (const int id : threadIds()) {
        // A thread that ended after it was listed gives -1 here, which matches neither class, so
        // it is not counted.
        const int policy = ::sched_getscheduler(id);
        if (!earlier.count(id) && (policy == SCHED_RR || policy == SCHED_FIFO)) ++count;
    }
    return count;
}

// A call's received sound waits in a jitter buffer of about a packet: its way there (the
// session's poll thread and the channel's receiver) keeps the sound threads' real-time
// class, or a busy machine holds it up past its turn. A spinning receiver stays ordinary.
TEST(AudioChannelReceive, TheWayToTheEngineRunsInTheRealTimeClass) {
    if (!halvero::test::mayRunInRealTime()) GTEST_SKIP() << "no right to the real-time class here";
    struct Row {
        const char* name;
        ReceiveWait wait;
        int receiverPolicy;
        int realTimeThreads;  // the channel's
    };
    // The sender is real-time with either wait (see the sending tests).
    const Row rows[] = {{"blocking", ReceiveWait::Blocking, SCHED_RR, 3},
                        {"spinning", ReceiveWait::Spinning, SCHED_OTHER, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Taken anew in each round and before the call exists, so that the threads of the earlier
        // round are left out and those of this one count as new.
        const std::set<int> earlier = threadIds();
        LoopbackCall call;
        std::atomic<int> policy{-1};
        // The argument 0 asks about the calling thread, which here is the one that brings the
        // packet to the engine. The hook is set before open, as packets may arrive from then on.
        call.owner.onPacket = [&] { policy = ::sched_getscheduler(0); };
        AudioChannelSettings settings;
        settings.receiveWait = row.wait;
        ASSERT_TRUE(call.open(settings));
        call.toChannel(rtpPacket(0, 1, 160, std::vector<std::uint8_t>(160, 1)));
        ASSERT_TRUE(call.owner.waitForPackets(1));
        EXPECT_EQ(row.receiverPolicy, policy.load());
        // Each thread asks for its class as it starts: on a busy machine one of the
        // senders may not have yet when the first packet is through.
        waitFor([&] { return newRealTimeThreads(earlier) == row.realTimeThreads; });
        EXPECT_EQ(row.realTimeThreads, newRealTimeThreads(earlier));
    }
}

TEST(AudioChannelReceive, MalformedDatagramsLeaveTheChannelWorking) {
    LoopbackCall call;
    ASSERT_TRUE(call.open());
    // A fixed seed gives the same junk on every run, so a failure can be repeated.
    std::mt19937 random(2833);
    std::vector<std::vector<std::uint8_t>> junk = {
        {},
        {0x80},
        std::vector<std::uint8_t>(11, 0x80),
        {0x8F, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1},                            // 15 CSRCs announced, none there
        {0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0xFF, 0xFF},          // extension past the end
        {0xA0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 0xFF},                // padding past the payload
        {0xA0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 0},                   // padding count 0
        {0x40, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1},                         // version 1
        rtpPacket(101, 9, 9, {}),                                           // empty telephone event
        rtpPacket(101, 9, 9, {0x01}),                                       // 1-byte telephone event
        rtpPacket(98, 9, 9, {}),                                            // empty audio
    };
    for (int i = 0; i < 300; ++i) {
        std::vector<std::uint8_t> bytes(random() % 80);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        // Every second packet gets RTP version 2 in its top two bits and keeps the other six
        // random: 0xFF becomes 0xBF and 0x13 becomes 0x93. Purely random bytes would mostly fail
        // the version check and never reach the handling of padding, extensions and source counts.
        if (!bytes.empty() && i % 2 == 0) bytes[0] = static_cast<std::uint8_t>(0x80 | (bytes[0] & 0x3F));
        junk.push_back(bytes);
    }
    // In batches small enough for the socket's 32 KiB buffer, each followed by a valid
    // packet that must still reach the engine.
    constexpr std::size_t kBatch = 16;
    for (std::size_t first = 0; first < junk.size(); first += kBatch) {
        for (std::size_t i = first; i < std::min(junk.size(), first + kBatch); ++i) call.toChannel(junk[i]);
        // The number differs from batch to batch (500, 516, 532 and so on), so a valid packet from
        // an earlier batch cannot satisfy the wait below. The payload is compared as well, because
        // random junk could carry the same number.
        const auto sequence = static_cast<std::uint16_t>(500 + first);
        call.toChannel(rtpPacket(0, sequence, 80000, std::vector<std::uint8_t>(160, 0x7F), false, 0x0BADF00D));
        // Sources are handed out in table order, so junk from other SSRCs may come after it.
        ASSERT_TRUE(waitFor([&] {
            for (const auto& packet : call.owner.packets()) {
                if (packet.sequenceNumber == sequence && packet.payload == std::vector<std::uint8_t>(160, 0x7F)) {
                    return true;
                }
            }
            return false;
        })) << "after junk " << first;
    }
}

// ---- sending

// The header fields of one sent packet and, for a tone, its payload.
struct SentPacket {
    std::uint16_t sequence;
    std::uint32_t timestamp;
    bool marker;
    std::uint8_t payloadType;
    // Tried on every payload whatever its payload type, and empty when the bytes do not parse as a
    // tone.
    std::optional<DTMFTone> tone;
};

SentPacket readSent(const std::vector<std::uint8_t>& bytes) {
    auto packet = parsed(bytes);
    EXPECT_TRUE(packet);
    // EXPECT does not leave the function, so this return keeps a failed parse from being
    // dereferenced below. The empty record then stands in the list and fails the field checks.
    if (!packet) return {};
    return {packet->GetSequenceNumber(), packet->GetTimestamp(), packet->HasMarker(), packet->GetPayloadType(),
            DTMFTone::parse(packet->GetPayloadData(), packet->GetPayloadLength())};
}

// One key: three starts with one sequence number and the marker, four continuations,
// three ends with one sequence number; one timestamp; the next voice packet 960 later.
void expectTenPackets(const std::vector<SentPacket>& sent, std::uint8_t event, std::uint8_t payloadType, int unit) {
    // The checks below index up to sent[11], so a wrong count has to end the function here.
    ASSERT_EQ(sent.size(), 12u);  // voice, ten tone packets, voice
    const SentPacket& voiceBefore = sent[0];
    // Sequence numbers have 16 bits and may wrap in the middle of a tone. The cast makes 65535 + 1
    // come out as 0, as it does on the wire.
    const std::uint16_t first = static_cast<std::uint16_t>(voiceBefore.sequence + 1);
    const std::uint32_t timestamp = voiceBefore.timestamp + 160;
    // One row per tone packet. Repeats share a sequence number, so ten packets use only six
    // numbers, offsets 0 to 5. Units count the length so far: with a unit of 160, the row with 4
    // expects a duration of 640 ticks.
    const struct {
        std::uint16_t sequenceOffset;
        bool marker;
        int units;
        bool end;
    } expected[10] = {{0, true, 1, false},  {0, true, 1, false},  {0, true, 1, false}, {1, false, 2, false},
                      {2, false, 3, false}, {3, false, 4, false}, {4, false, 5, false}, {5, false, 6, true},
                      {5, false, 6, true},  {5, false, 6, true}};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("tone packet " + std::to_string(i + 1));
        const SentPacket& p = sent[1 + i];
        EXPECT_EQ(p.sequence, static_cast<std::uint16_t>(first + expected[i].sequenceOffset));
        EXPECT_EQ(p.timestamp, timestamp);
        EXPECT_EQ(p.marker, expected[i].marker);
        EXPECT_EQ(p.payloadType, payloadType);
        ASSERT_TRUE(p.tone);
        EXPECT_EQ(p.tone->event(), event);
        EXPECT_EQ(p.tone->end(), expected[i].end);
        EXPECT_EQ(p.tone->volume(), 10);
        EXPECT_EQ(p.tone->durationTicks(), expected[i].units * unit);
    }
    const SentPacket& voiceAfter = sent[11];
    // The tone used up six sequence numbers, so the voice goes on at offset 6. The 960 ticks below
    // are six units of 160 written as a number, so this function fits only callers with that unit.
    EXPECT_EQ(voiceAfter.sequence, static_cast<std::uint16_t>(first + 6));
    EXPECT_EQ(voiceAfter.timestamp, timestamp + 960);
    EXPECT_FALSE(voiceAfter.marker);
    EXPECT_EQ(voiceAfter.payloadType, 0);
}

std::vector<SentPacket> sendKeyBetweenVoice(LoopbackCall& call, char key, int payloadType, int unit,
                                            const std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)>& open) {
    // The voice packets on both sides give expectTenPackets its reference: the first one fixes the
    // sequence number and timestamp from which the tone is reckoned, the second shows how far the
    // tone moved them. The open function turns a datagram into plain RTP before it is read; for an
    // unencrypted call it returns its argument.
    const std::vector<std::uint8_t> voice(160, 0xFF);
    EXPECT_TRUE(call.channel->sendVoice(voice.data(), voice.size()));
    call.channel->sendDTMF(key, payloadType, unit);
    EXPECT_TRUE(call.channel->sendVoice(voice.data(), voice.size()));
    std::vector<SentPacket> sent;
    while (auto bytes = call.fromChannel(500ms)) sent.push_back(readSent(open(*bytes)));
    return sent;
}

TEST(AudioChannelSend, TenPacketsOfOneKey) {
    LoopbackCall call;
    ASSERT_TRUE(call.open());
    expectTenPackets(sendKeyBetweenVoice(call, '5', 101, 160, [](auto bytes) { return bytes; }), 5, 101, 160);
}

TEST(AudioChannelSend, TenPacketsOfOneKeyThroughSrtpReadByLibsrtp) {
    for (const int suite : {1, 2}) {
        SCOPED_TRACE("suite " + std::to_string(suite));
        LoopbackCall call;
        ASSERT_TRUE(call.open(srtpSettings(suite)));
        // One receiver reads the whole stream, because its replay memory spans packets. A new one
        // for each packet would accept repeats without complaint.
        SrtpPeer peer(kKeyA, suite, false);
        std::vector<std::uint8_t> lastCipher, lastPlain;
        expectTenPackets(sendKeyBetweenVoice(call, '#', 96, 160,
                                             [&](auto bytes) {
                                                 // A standard receiver takes the first of each
                                                 // repeated group and refuses the others as
                                                 // replays: they must be byte-identical to it.
                                                 auto plain = peer.unprotect(bytes, false);
                                                 // Comparing with the datagram just before is enough,
                                                 // since the repeats of a group follow each other
                                                 // directly. The saved plain text stands in for the
                                                 // repeat, so that all twelve packets reach the
                                                 // check. A repeat that was encrypted anew would
                                                 // differ here, be refused as a replay and fail the
                                                 // test.
                                                 if (plain.empty() && bytes == lastCipher) return lastPlain;
                                                 EXPECT_FALSE(plain.empty()) << "libsrtp refused a packet";
                                                 lastCipher = bytes;
                                                 lastPlain = plain;
                                                 return plain;
                                             }),
                         11, 96, 160);
    }
}

TEST(AudioChannelSend, UnitIsClampedAndOnlyTwelveKeysSend) {
    LoopbackCall call;
    ASSERT_TRUE(call.open());
    // None of these is one of the twelve keys that send. The letters matter because they look like
    // plausible keys; nothing may go out for them.
    for (const char key : {'A', ' ', 'd', '\0'}) call.channel->sendDTMF(key, 101, 160);
    EXPECT_FALSE(call.fromChannel(100ms)) << "no key, no packet";

    // The duration field has 16 bits, and the last packets carry six units: 6 * 20000 is 120000,
    // which would not fit. So the unit is cut to the limit before it is multiplied, and the last
    // duration is six times that limit.
    call.channel->sendDTMF('*', 101, 20000);
    std::vector<SentPacket> sent;
    while (auto bytes = call.fromChannel(300ms)) sent.push_back(readSent(*bytes));
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent[0].tone->durationTicks(), AudioChannel::kMaxDTMFUnitTicks);
    EXPECT_EQ(sent[9].tone->durationTicks(), 6 * AudioChannel::kMaxDTMFUnitTicks);
    EXPECT_EQ(sent[9].tone->event(), 10);
}

TEST(AudioChannelSend, VoiceAndKeepAliveFollowTheSendingFlag) {
    LoopbackCall call;
    ASSERT_TRUE(call.open());
    const std::vector<std::uint8_t> zeros(10, 0);
    const std::vector<std::uint8_t> voice(160, 1);
    // Keep-alives and voice exclude each other: one goes out only while sending is off, the other
    // only while it is on. The refused calls must put nothing on the wire, so the first datagram
    // to arrive has to be the later keep-alive.
    EXPECT_FALSE(call.channel->sendKeepAlive(zeros.data(), zeros.size(), 126, true, 160)) << "sending: no keep-alive";
    call.channel->setSending(false);
    EXPECT_FALSE(call.channel->sendVoice(voice.data(), voice.size()));
    EXPECT_TRUE(call.channel->sendKeepAlive(zeros.data(), zeros.size(), 126, true, 160));
    auto keepAlive = call.fromChannel();
    ASSERT_TRUE(keepAlive);
    const SentPacket p = readSent(*keepAlive);
    EXPECT_EQ(p.payloadType, 126);
    EXPECT_TRUE(p.marker);
    EXPECT_EQ(keepAlive->size(), 12u + 10u);
    EXPECT_FALSE(call.fromChannel(50ms)) << "no voice while sending is off";
}

TEST(AudioChannelSend, QueuedBuffersGoOutAndEveryOneComesBack) {
    LoopbackCall call;
    ASSERT_TRUE(call.open());
    // Each buffer is filled with its own index, so the comparison below checks the order as well
    // as the content. The channel borrows a buffer from the owner and has to give it back once it
    // is sent.
    for (int i = 0; i < 5; ++i) call.channel->queuePacket(call.owner.takeBuffer(std::vector<std::uint8_t>(33, i)));
    for (int i = 0; i < 5; ++i) {
        auto bytes = call.fromChannel();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin() + 12, bytes->end()), std::vector<std::uint8_t>(33, i));
    }
    ASSERT_TRUE(call.owner.waitForAllBuffers());

    // A burst far beyond the bound: the oldest go back unsent, none is lost or doubled.
    for (int i = 0; i < 1000; ++i) call.channel->queuePacket(call.owner.takeBuffer(std::vector<std::uint8_t>(20, 1)));
    // Close has to return whatever is still queued before it comes back, which is why the count is
    // checked at once and not waited for.
    call.channel->close();
    EXPECT_EQ(call.owner.outstandingBuffers(), 0u);
    EXPECT_EQ(call.owner.buffersReturnedTwice(), 0);
    // A closed channel gives a buffer straight back.
    call.channel->queuePacket(call.owner.takeBuffer({1, 2, 3}));
    EXPECT_EQ(call.owner.outstandingBuffers(), 0u);
}

// The owner's send worker is real-time and takes the send lock: an ordinary thread that
// held it across a send would hold the worker up behind the machine's other threads. So
// a tone asked for on an ordinary thread and the queued conference mixes leave from the
// channel's real-time sender.
TEST(AudioChannelSend, TonesAndMixesLeaveFromTheRealTimeSender) {
    if (!halvero::test::mayRunInRealTime()) GTEST_SKIP() << "no right to the real-time class here";
    LoopbackCall call;
    ASSERT_TRUE(call.open());
    // The watch is set before anything is sent, so that it records the class of the thread behind
    // every datagram, the first one included.
    halvero::test::watchSendsToPort(call.peerPair.portBase);
    // If the test itself ran in the real-time class, a tone sent directly from this thread would
    // look the same as one sent by the channel's sender.
    ASSERT_EQ(SCHED_OTHER, ::sched_getscheduler(0)) << "the test asks on an ordinary thread";
    call.channel->sendDTMF('7', 101, 160);
    for (int i = 0; i < 3; ++i) call.channel->queuePacket(call.owner.takeBuffer(std::vector<std::uint8_t>(160, i)));
    std::vector<SentPacket> sent;
    // Ten tone packets and three mixes. The mixes are queued after sendDTMF returns, so the tone
    // has to be over by then; otherwise they would be dropped and the loop would run out of
    // datagrams.
    while (sent.size() < 13) {
        auto bytes = call.fromChannel();
        ASSERT_TRUE(bytes) << "after " << sent.size() << " packets";
        sent.push_back(readSent(*bytes));
    }
    EXPECT_TRUE(sent[0].tone && sent[9].tone && sent[9].tone->end());
    EXPECT_EQ(sent[12].payloadType, 0) << "the mixes after the tone";
    EXPECT_EQ(halvero::test::sendClassesToPort(call.peerPair.portBase), std::vector<int>(13, SCHED_RR));
}

// While a tone plays, voice is muted; conference mixes of that time are dropped, not sent
// as a burst behind it, and every buffer comes back.
TEST(AudioChannelSend, MixesQueuedWhileAToneSoundsAreDropped) {
    LoopbackCall call;
    ASSERT_TRUE(call.open());
    // The key is sent on a thread of its own so that this one can queue mixes while the tone
    // sounds. Its first datagram below proves that it has begun.
    std::thread tone([&] { call.channel->sendDTMF('3', 101, 160); });
    auto first = call.fromChannel();
    ASSERT_TRUE(first);
    ASSERT_TRUE(readSent(*first).tone) << "the tone started";
    std::vector<std::uint8_t> queuedDuringTone;
    for (std::uint8_t i = 1; i <= 5; ++i) {
        call.channel->queuePacket(call.owner.takeBuffer(std::vector<std::uint8_t>(160, i)));
        // Asked after the queueing: the tone had already begun, so if it still sounds now, it also
        // sounded when the mix was queued. A mix for which the answer is no may have come too
        // late, and the test makes no claim about it.
        if (call.channel->isSendingDTMF()) queuedDuringTone.push_back(i);
    }
    ASSERT_FALSE(queuedDuringTone.empty()) << "the machine held the test up for the whole tone";
    tone.join();
    call.channel->queuePacket(call.owner.takeBuffer(std::vector<std::uint8_t>(160, 9)));
    std::vector<std::vector<std::uint8_t>> sent;
    while (auto bytes = call.fromChannel(300ms)) sent.push_back(*bytes);
    // One tone packet was taken above, so nine remain, followed at least by the mix queued after
    // the tone.
    ASSERT_GE(sent.size(), 10u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(readSent(sent[i]).tone) << "tone packet " << i + 2;
    for (const auto& bytes : sent) {
        if (readSent(bytes).tone) continue;
        // Byte 12 is the first one after the RTP header, and each mix is filled with its own
        // number, so this byte tells which mix was sent.
        EXPECT_EQ(std::count(queuedDuringTone.begin(), queuedDuringTone.end(), bytes[12]), 0)
            << "mix " << int(bytes[12]) << " was queued while the tone sounded";
    }
    EXPECT_EQ(sent.back()[12], 9);
    // All packets of a tone carry its starting timestamp, so the mix after it lies the tone's full
    // 960 ticks further on. Mixes dropped during the tone must not add to that.
    EXPECT_EQ(readSent(sent.back()).timestamp, readSent(*first).timestamp + 960);
    EXPECT_TRUE(call.owner.waitForAllBuffers());
}

// ---- SRTP against an independent libsrtp2 sender and receiver

TEST(AudioChannelSrtp, TalksToLibsrtpBothWays) {
    for (const int suite : {1, 2}) {
        SCOPED_TRACE("suite " + std::to_string(suite));
        LoopbackCall call;
        ASSERT_TRUE(call.open(srtpSettings(suite)));
        // The peer sends with key B and receives with key A, the mirror image of srtpSettings. The
        // last argument tells the sender from the receiver.
        SrtpPeer peerSender(kKeyB, suite, true);
        SrtpPeer peerReceiver(kKeyA, suite, false);

        // Peer to channel: protected voice reaches the engine; a tampered and a plain
        // packet do not.
        for (std::uint16_t i = 0; i < 10; ++i) {
            call.toChannel(peerSender.protect(rtpPacket(0, i, 160u * i, std::vector<std::uint8_t>(160, i)), false));
        }
        auto tampered = peerSender.protect(rtpPacket(0, 10, 1600, std::vector<std::uint8_t>(160, 10)), false);
        // One flipped bit in the last byte, which belongs to the authentication tag, must be
        // enough for the packet to be refused.
        tampered.back() ^= 1;
        call.toChannel(tampered);
        call.toChannel(rtpPacket(0, 11, 1760, std::vector<std::uint8_t>(160, 11)));
        // Sent after the tampered and the plain packet. Once this tone is heard, the channel has
        // dealt with those two, so the count of exactly ten below shows that they were refused and
        // are not merely late.
        call.toChannel(peerSender.protect(rtpPacket(101, 12, 1920, telephoneEvent(8, true, 960)), false));
        ASSERT_TRUE(call.owner.waitForPackets(10));
        ASSERT_TRUE(waitFor([&] { return call.channel->popDTMF() == 8; }));
        const auto received = call.owner.packets();
        ASSERT_EQ(received.size(), 10u);
        for (std::uint16_t i = 0; i < 10; ++i) EXPECT_EQ(received[i].payload, std::vector<std::uint8_t>(160, i));

        // Channel to peer: voice, a conference buffer and a keep-alive all decrypt.
        const std::vector<std::uint8_t> voice(160, 0x33);
        ASSERT_TRUE(call.channel->sendVoice(voice.data(), voice.size()));
        call.channel->queuePacket(call.owner.takeBuffer(std::vector<std::uint8_t>(80, 0x44)));
        auto first = call.fromChannel();
        auto second = call.fromChannel();
        ASSERT_TRUE(first && second);
        // The queued mix has been received by now, so turning sending off cannot hold it back. It
        // is needed because a keep-alive is refused while sending is on.
        call.channel->setSending(false);
        const std::vector<std::uint8_t> zeros(10, 0);
        ASSERT_TRUE(call.channel->sendKeepAlive(zeros.data(), zeros.size(), 126, true, 160));
        auto third = call.fromChannel();
        ASSERT_TRUE(third);
        for (const auto* bytes : {&*first, &*second, &*third}) {
            auto plain = peerReceiver.unprotect(*bytes, false);
            ASSERT_FALSE(plain.empty());
        }
        // The receiver has already accepted these bytes, so its empty answer shows that replay
        // protection was at work in the checks above.
        EXPECT_EQ(peerReceiver.unprotect(*first, false), std::vector<std::uint8_t>()) << "replay refused";

        // RTCP (the BYE at close) is SRTCP.
        call.channel->close();
        bool sawBye = false;
        while (auto bytes = receiveFrom(call.peerPair.rtcp.get(), 1s)) {
            auto plain = peerReceiver.unprotect(*bytes, true);
            ASSERT_FALSE(plain.empty()) << "RTCP in the clear or unreadable";
            // One datagram may hold several RTCP packets in a row. The length field counts 32-bit
            // words less one, so a value of 6 means a step of 28 bytes. Each step is at least 4
            // bytes, so the walk ends. Type 203 is BYE, which need not be the first packet.
            for (std::size_t at = 0; at + 4 <= plain.size();) {
                if (plain[at + 1] == 203) sawBye = true;
                at += 4 * (1 + ((plain[at + 2] << 8) | plain[at + 3]));
            }
            if (sawBye) break;
        }
        EXPECT_TRUE(sawBye);
    }
}

// ---- closing while traffic flows (run under the thread sanitizer)

TEST(AudioChannelThreads, CloseAndRekeyDuringTraffic) {
    RecordingChannelOwner owner;
    SocketPair peer = bindPair();
    ASSERT_TRUE(peer.rtp.valid());
    // The capture thread may use this pointer only while it holds liveMutex. The main thread
    // clears it under the same lock before it closes the channel.
    std::atomic<AudioChannel*> live{nullptr};
    std::mutex liveMutex;  // the owner's channel-list lock: held while using a channel
    std::atomic<bool> stop{false};

    // The flood needs only a port, never the channel itself, so it takes no lock and keeps sending
    // while a channel closes.
    std::atomic<int> livePort{0};
    std::thread flood([&] {
        // Plain and SRTP packets, voice and tones, to whichever channel is open; a new
        // sender for each channel, as each is a call of its own.
        std::unique_ptr<SrtpPeer> sender;
        int port = 0;
        for (std::uint16_t i = 0; !stop; ++i) {
            if (port != livePort) {
                port = livePort;
                sender = std::make_unique<SrtpPeer>(kKeyB, 2, true);
                i = 0;
            }
            // Every third packet is a tone, and odd ones go out plain while even ones are
            // protected. So both kinds reach a channel in both forms: packet 0 is a protected
            // tone, 1 plain voice, 2 protected voice and 3 a plain tone. A channel with or without
            // keys therefore gets voice it can use.
            const auto plain = rtpPacket(i % 3 == 0 ? 101 : 0, i, 160u * i,
                                         i % 3 == 0 ? telephoneEvent(1, true, 960) : std::vector<std::uint8_t>(160, 1));
            if (port != 0) sendTo(peer.rtp.get(), static_cast<std::uint16_t>(port), i % 2 ? plain : sender->protect(plain, false));
            if (i % 20 == 0) std::this_thread::sleep_for(1ms);
        }
    });
    std::thread capture([&] {
        const std::vector<std::uint8_t> voice(160, 2);
        const std::vector<std::uint8_t> zeros(10, 0);
        while (!stop) {
            {
                std::lock_guard lock(liveMutex);
                if (AudioChannel* channel = live.load()) {
                    channel->sendVoice(voice.data(), voice.size());
                    channel->sendKeepAlive(zeros.data(), zeros.size(), 126, true, 160);
                    channel->queuePacket(owner.takeBuffer(voice));
                    // Switching the flag on each pass lets both voice and keep-alives through in
                    // turn, as each is refused in the other's state.
                    channel->setSending(!channel->isSending());
                    channel->popDTMF();
                }
            }
            // The sleep lies outside the lock, so that the main thread gets a chance to publish or
            // withdraw a channel.
            std::this_thread::sleep_for(500us);
        }
    });

    // Twelve rounds cover the mixtures: the wait alternates, rounds 0, 3, 6 and 9 are plain, and
    // rounds 1, 5 and 9 play a tone. Both waits thus meet both plain and encrypted channels.
    for (int round = 0; round < 12; ++round) {
        SocketPair line = bindPair();
        ASSERT_TRUE(line.rtp.valid());
        auto channel = std::make_unique<AudioChannel>(&owner, round + 1);
        AudioChannelSettings settings = onLine(line, peer.portBase);
        settings.receiveWait = round % 2 ? ReceiveWait::Spinning : ReceiveWait::Blocking;
        if (round % 3 != 0) {  // a new key every round, plain every third
            std::array<std::uint8_t, 30> key = kKeyA;
            // Only the key the channel sends with changes. The peer key stays B, so the flood's
            // packets still decrypt.
            key[0] = static_cast<std::uint8_t>(round);
            settings.localKey = keyText(key);
            settings.peerKey = kKeyTextB;
            settings.srtpSuite = 2;
        }
        ASSERT_TRUE(channel->open(settings));
        line.rtp.release();
        line.rtcp.release();
        std::thread tone;
        {
            std::lock_guard lock(liveMutex);
            live = channel.get();
        }
        // Published only after open has succeeded, so the flood does not aim at a port that nobody
        // listens on yet.
        livePort = line.portBase;
        if (round % 4 == 1) tone = std::thread([&channel] { channel->sendDTMF('1', 101, 160); });
        // Close only once the flood is reaching this channel's engine hand-off.
        const std::size_t before = owner.packets().size();
        EXPECT_TRUE(owner.waitForPackets(before + 5));
        // The tone thread uses the channel without the lock, so it has to be finished before the
        // channel is withdrawn and destroyed.
        if (tone.joinable()) tone.join();
        {
            std::lock_guard lock(liveMutex);
            // Taking the lock waits for a capture pass in progress. After this no other thread can
            // reach the channel through the pointer, and it may be closed while the flood still
            // sends to it.
            live = nullptr;
        }
        if (round % 2) {
            channel->close();  // closed explicitly, then destroyed
        }
        channel.reset();
    }
    // Both threads are joined before the buffers are counted, because the capture thread takes
    // buffers from the owner. With every channel closed too, each buffer must have come back
    // exactly once.
    stop = true;
    flood.join();
    capture.join();
    EXPECT_EQ(owner.outstandingBuffers(), 0u);
    EXPECT_EQ(owner.buffersReturnedTwice(), 0);
}

}  // namespace
}  // namespace halvero::rtp::test
