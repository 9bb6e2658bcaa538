// The audio adapter over a recording engine and real RTP channels towards sockets of the
// test: channel ids, devices opened with the first channel and closed with the last,
// device indexes outside the lists, the one encoder's switching, blocks sent only under
// their own codec with the timestamp moved by the samples carried, keep-alives on held
// channels, the iLBC frame mode following the peer, the settings reaching the engine, and
// the send-buffer pool's limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/media/adapters/audio_base.h"
#include "core/media/adapters/rtp_timestamp_step.h"
#include "core/media/audio/audio_option.h"
#include "tests/core/media/rtp/rtp_test_sockets.h"
#include "support/allocation_counter.h"
#include "support/loopback_udp.h"
#include "support/audio_call_rig.h"
#include "support/recording_audio_engine.h"
#include "support/real_time_class.h"
#include "support/send_class_probe.h"
#include "support/temp_dir.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

// A UDP socket of the test that the channel sends to; reads the RTP that arrives.
struct RtpReceiver {
    int fd = -1;
    int port = 0;
    RtpReceiver() { fd = boundLoopbackSocket(port); }
    ~RtpReceiver() { ::close(fd); }
    // What arrived within the wait, or the first `enough` packets once they are in.
    std::vector<std::vector<std::uint8_t>> drain(std::chrono::milliseconds wait, std::size_t enough = SIZE_MAX) {
        std::vector<std::vector<std::uint8_t>> packets;
        const auto end = std::chrono::steady_clock::now() + wait;
        while (packets.size() < enough && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            std::vector<std::uint8_t> packet(2048);
            const ssize_t got = ::recv(fd, packet.data(), packet.size(), 0);
            if (got < 12) continue;
            packet.resize(static_cast<std::size_t>(got));
            packets.push_back(std::move(packet));
        }
        return packets;
    }
    // Waits (bounded) until a packet for which `wanted` holds arrives; those before it go.
    bool waitFor(const std::function<bool(const std::vector<std::uint8_t>&)>& wanted, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& packet : drain(20ms)) {
                if (wanted(packet)) return true;
            }
        }
        return false;
    }
};

int payloadTypeOf(const std::vector<std::uint8_t>& packet) { return packet[1] & 0x7F; }
std::uint32_t timestampOf(const std::vector<std::uint8_t>& packet) {
    return static_cast<std::uint32_t>(packet[4]) << 24 | static_cast<std::uint32_t>(packet[5]) << 16 |
           static_cast<std::uint32_t>(packet[6]) << 8 | packet[7];
}

class AudioBaseTest : public ::testing::Test {
protected:
    std::unique_ptr<media::AudioBase> make(int devices = 2, std::chrono::milliseconds keepAlive = 10s,
                                           std::size_t sendHandOffBytes = media::kAudioSendHandOffBytes) {
        media::AudioBase::Options options;
        options.sendHandOffBytes = sendHandOffBytes;
        options.createEngine = [this, devices] { return engine = new RecordingEngine(devices); };
        options.recordFolder = folder.path();
        options.keepAliveInterval = keepAlive;
        return media::AudioBase::create(std::move(options));
    }
    // The line's ports are bound here and the line is given the sockets: a port only
    // checked free could be taken by a test running beside this one before the line bound
    // it. The line closes what it is given once open; the fixture keeps the originals.
    sip::AudioChannelRequest request(const RtpReceiver& to, int payloadType, const std::string& codec) {
        const rtp::test::SocketPair& line = lines_.emplace_back(rtp::test::bindPair());
        sip::AudioChannelRequest r = unboundRequest(to, payloadType, codec, line.portBase);
        r.rtpSocket = ::dup(line.rtp.get());
        r.rtcpSocket = ::dup(line.rtcp.get());
        return r;
    }
    // A request that has the line bind localPort itself.
    static sip::AudioChannelRequest unboundRequest(const RtpReceiver& to, int payloadType, const std::string& codec,
                                                   int localPort) {
        sip::AudioChannelRequest r;
        r.remoteAddress = "127.0.0.1";
        r.remotePort = to.port;
        r.localPort = localPort;
        r.payloadType = payloadType;
        r.codecName = codec;
        return r;
    }

    // One encoded 20 ms PCMU block over bytes.
    static AudioBlock pcmuBlock(std::uint8_t (&bytes)[160]) {
        AudioBlock voice;
        voice.payloadType = ENGINE_PAYLOAD_PCMU;
        voice.lengthBytes = 160;
        voice.data = bytes;
        return voice;
    }

    TempDir folder;
    RecordingEngine* engine = nullptr;  // owned by the adapter
    std::vector<rtp::test::SocketPair> lines_;  // what request() bound
};

TEST_F(AudioBaseTest, StartsTheEngineAndRefusesWithoutOne) {
    auto base = make();
    ASSERT_TRUE(base);
    EXPECT_TRUE(engine->saw("SetOption 0 0")) << "echo cancellation off";
    EXPECT_TRUE(engine->saw("SetRecordPathName AudioRecord 1"));
    EXPECT_TRUE(engine->saw("SetJitterBuffer 1 10"));
    EXPECT_EQ(base->pooledBuffers(), 3000u);
    media::AudioBase::Options none;
    none.createEngine = [] { return nullptr; };
    EXPECT_EQ(media::AudioBase::create(std::move(none)), nullptr);
}

TEST_F(AudioBaseTest, ChannelIdsAndDevicesFollowTheFirstAndLastChannel) {
    auto base = make(2);
    RtpReceiver a, b;
    base->setDeviceIds(1, 7);  // the playback index lies beyond the two devices listed
    const int first = base->openChannel(request(a, 0, "PCMU"), false);
    const int second = base->openChannel(request(b, 0, "PCMU"), false);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    // The engine sets the jitter depth of the channels it has: a channel gets the
    // configured depth only once it was added (else it plays 100 ms late).
    const auto calls = engine->calls();
    const auto added = std::find(calls.begin(), calls.end(), "AddChannel 2 0");
    ASSERT_NE(added, calls.end());
    EXPECT_NE(std::find(added, calls.end(), "SetJitterBuffer 1 10"), calls.end());
    // The devices open on their own thread: the call set-up never waits for them.
    ASSERT_TRUE(base->settleDevices());
    EXPECT_TRUE(base->devicesOpen());
    EXPECT_TRUE(engine->saw("OpenCapture 1"));
    EXPECT_TRUE(engine->saw("OpenPlayback 0")) << "an index outside the list falls back to 0";
    base->closeChannel(first, false);
    ASSERT_TRUE(base->settleDevices());
    EXPECT_TRUE(base->devicesOpen());
    base->closeChannel(second, true);
    ASSERT_TRUE(base->settleDevices());
    EXPECT_FALSE(base->devicesOpen());
    EXPECT_TRUE(engine->saw("EnableRecording 0"));
    EXPECT_TRUE(engine->saw("ClosePlayback") && engine->saw("CloseCapture"));
    engine->clear();
    base->setDeviceIds(0, 1);
    EXPECT_EQ(base->openChannel(request(a, 0, "PCMU"), true), 3) << "ids are never reused";
    ASSERT_TRUE(base->settleDevices());
    EXPECT_TRUE(engine->saw("OpenPlayback 1"));
    EXPECT_TRUE(engine->saw("EnableRecording 1"));
    EXPECT_EQ(base->channelCount(), 1u);
    EXPECT_EQ(base->popReceivedDTMF(99), -1);
}

TEST_F(AudioBaseTest, BadRequestsLeaveNoChannel) {
    auto base = make();
    RtpReceiver a;
    auto odd = unboundRequest(a, 0, "PCMU", freeEvenUdpPort() + 1);
    EXPECT_EQ(base->openChannel(odd, false), 0);
    for (const char* address : {"::1", "localhost", "1.2.3", ""}) {
        auto r = request(a, 0, "PCMU");
        r.remoteAddress = address;
        EXPECT_EQ(base->openChannel(r, false), 0) << address;
    }
    EXPECT_EQ(base->channelCount(), 0u);
    ASSERT_TRUE(base->settleDevices());
    EXPECT_FALSE(base->devicesOpen());
    // A machine without sound devices still makes calls: the engine runs on silence.
    auto noDevices = make(0);
    EXPECT_EQ(noDevices->openChannel(request(a, 0, "PCMU"), false), 1);
    ASSERT_TRUE(noDevices->settleDevices());
    EXPECT_TRUE(engine->saw("OpenPlayback none") && engine->saw("OpenCapture none"));
}

// Two lines on two codecs: the encoder follows a line that starts sending, never one that
// stops, and each block goes out only on the line whose codec it is.
TEST_F(AudioBaseTest, BlocksGoOutOnlyUnderTheirOwnCodec) {
    auto base = make();
    RtpReceiver a, b;
    const int pcmu = base->openChannel(request(a, 0, "PCMU"), false);
    const int pcma = base->openChannel(request(b, 8, "PCMA"), false);
    ASSERT_TRUE(base->settleDevices());
    EXPECT_TRUE(engine->saw("SetOption 48 8")) << "the new call's codec";
    engine->clear();
    base->setChannelSending(pcma, false);  // hold the A-law line
    EXPECT_TRUE(engine->saw("SetOption 48 0")) << "the encoder moves to the line still sending";
    EXPECT_TRUE(engine->saw("SetChannelHold 2 1"));

    std::uint8_t bytes[160] = {};
    AudioBlock ulaw;
    ulaw.payloadType = ENGINE_PAYLOAD_PCMU;
    ulaw.lengthBytes = 160;
    ulaw.data = bytes;
    AudioBlock alaw = ulaw;
    alaw.payloadType = ENGINE_PAYLOAD_PCMA;
    for (int i = 0; i < 3; ++i) {
        base->OnCaptureData(&ulaw);
        base->OnCaptureData(&alaw);  // a block still in the pipe from before the switch
    }
    const auto toA = a.drain(300ms);
    const auto toB = b.drain(100ms);
    ASSERT_EQ(toA.size(), 3u);
    for (const auto& p : toA) EXPECT_EQ(payloadTypeOf(p), 0);
    for (const auto& p : toB) EXPECT_NE(payloadTypeOf(p), 0) << "no u-law under the A-law line's number";
    for (const auto& p : toB) EXPECT_NE(payloadTypeOf(p), 8) << "the held line sends no voice";

    engine->clear();
    base->setChannelSending(pcma, true);
    EXPECT_TRUE(engine->saw("SetOption 48 8")) << "a line that starts sending takes the encoder";
    (void)pcmu;
}

TEST_F(AudioBaseTest, TimestampMovesByTheSamplesCarried) {
    struct Case { int type; const char* codec; int payloadType; int bytes; std::uint32_t step; };
    const Case cases[] = {{0, "PCMU", 0, 160, 160}, {0, "PCMU", 0, 240, 240}, {18, "G729", 18, 20, 160},
                          {3, "GSM", 3, 33, 160}, {4, "G723", 4, 24, 240}, {4, "G723", 4, 48, 480},
                          {97, "iLBC", 97, 50, 240}, {98, "iLBC", 98, 38, 160}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec + std::string(" ") + std::to_string(c.bytes));
        auto base = make();
        RtpReceiver to;
        ASSERT_EQ(base->openChannel(request(to, c.payloadType, c.codec), false), 1);
        ASSERT_TRUE(base->settleDevices());
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.bytes), 0);  // G.723.1 6.3 kbit/s frames
        AudioBlock block;
        block.payloadType = c.type;
        block.lengthBytes = c.bytes;
        block.data = bytes.data();
        base->OnCaptureData(&block);
        AudioBlock empty = block;
        empty.lengthBytes = 0;
        base->OnCaptureData(&empty);  // nothing is sent for a block without output
        base->OnCaptureData(&block);
        const auto packets = to.drain(200ms);
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(timestampOf(packets[1]) - timestampOf(packets[0]), c.step);
        EXPECT_EQ(media::rtpTimestampStep(c.type, bytes.data(), c.bytes), c.step);
        // A conference mix goes out through the channel's sender thread, in the same codec.
        base->OnConfMixData(1, bytes.data(), c.bytes);
        base->OnConfMixData(1, bytes.data(), c.bytes);
        const auto mixes = to.drain(2s, 2);
        ASSERT_EQ(mixes.size(), 2u);
        EXPECT_EQ(payloadTypeOf(mixes[0]), c.payloadType);
        EXPECT_EQ(timestampOf(mixes[1]) - timestampOf(mixes[0]), c.step) << "conference mix";
    }
}

// Sound the capture device lost before a block moves that block's timestamp on by it.
TEST_F(AudioBaseTest, TimestampSkipsTheSoundTheDeviceLost) {
    auto base = make();
    RtpReceiver to;
    ASSERT_EQ(base->openChannel(request(to, 0, "PCMU"), false), 1);
    ASSERT_TRUE(base->settleDevices());
    std::vector<std::uint8_t> bytes(160, 0xFF);
    AudioBlock block;
    block.payloadType = ENGINE_PAYLOAD_PCMU;
    block.lengthBytes = 160;
    block.data = bytes.data();
    base->OnCaptureData(&block);
    block.skippedSamples = 400;
    base->OnCaptureData(&block);
    block.skippedSamples = 0;
    base->OnCaptureData(&block);
    const auto packets = to.drain(2s, 3);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(timestampOf(packets[1]) - timestampOf(packets[0]), 560u);
    EXPECT_EQ(timestampOf(packets[2]) - timestampOf(packets[1]), 160u);
}

// Voice leaves the capture thread through the send worker: a burst goes out in the order
// it was captured, on consecutive sequence numbers, each packet's timestamp where its
// sound stands in the capture, also when a hand-off of a few blocks' room (a worker behind
// its sockets) had to drop some on the way.
TEST_F(AudioBaseTest, VoiceLeavesInCaptureOrderWithTimestampsOfItsSamples) {
    for (const std::size_t room : {media::kAudioSendHandOffBytes, std::size_t{1024}}) {
        SCOPED_TRACE(room);
        auto base = make(2, 10s, room);
        RtpReceiver to;
        ASSERT_EQ(base->openChannel(request(to, 0, "PCMU"), false), 1);
        ASSERT_TRUE(base->settleDevices());
        constexpr int kBlocks = 150;
        const auto capture = [&](int i) {
            std::uint8_t bytes[160];
            std::memset(bytes, i, sizeof bytes);
            AudioBlock block;
            block.payloadType = ENGINE_PAYLOAD_PCMU;
            block.lengthBytes = 160;
            block.data = bytes;
            base->OnCaptureData(&block);
        };
        for (int i = 0; i < kBlocks - 1; ++i) capture(i);
        // The last block finds room whatever was dropped before it.
        ASSERT_TRUE(base->settleSends());
        capture(kBlocks - 1);
        std::vector<std::vector<std::uint8_t>> packets;
        while (packets.empty() || packets.back()[12] != kBlocks - 1) {
            auto more = to.drain(10s, 1);
            ASSERT_FALSE(more.empty()) << "the last block never went out";
            packets.push_back(std::move(more[0]));
        }
        const auto sequenceOf = [](const std::vector<std::uint8_t>& p) { return p[2] << 8 | p[3]; };
        for (std::size_t k = 1; k < packets.size(); ++k) {
            ASSERT_GT(packets[k][12], packets[k - 1][12]) << "captured order";
            EXPECT_EQ((sequenceOf(packets[k - 1]) + 1) & 0xFFFF, sequenceOf(packets[k]));
            EXPECT_EQ(timestampOf(packets[k]) - timestampOf(packets[0]),
                      160u * static_cast<std::uint32_t>(packets[k][12] - packets[0][12]))
                << "block " << int(packets[k][12]);
        }
        std::printf("room %zu: %zu of %d blocks sent\n", room, packets.size(), kBlocks);
    }
}

// The real-time send worker allocates nothing for a block, on two lines and after a burst
// that the hand-off had to drop some of (the drop is said once, before the blocks counted).
TEST_F(AudioBaseTest, TheSendWorkerAllocatesNothingPerBlock) {
    auto base = make(2, 10s, 1024);
    RtpReceiver first, second;
    ASSERT_EQ(base->openChannel(request(first, 0, "PCMU"), false), 1);
    ASSERT_EQ(base->openChannel(request(second, 0, "PCMU"), false), 2);
    ASSERT_TRUE(base->settleDevices());
    std::uint8_t bytes[160] = {};
    AudioBlock voice = pcmuBlock(bytes);
    const auto sendBlocks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            base->OnCaptureData(&voice);
            ASSERT_TRUE(base->settleSends());
        }
    };
    for (int i = 0; i < 50; ++i) base->OnCaptureData(&voice);  // more than the room
    sendBlocks(5);
    countAllocationsOnThreadsNamed("audio-send");
    constexpr int kBlocks = 100;
    sendBlocks(kBlocks);
    const std::uint64_t allocations = countedAllocations();
    stopCountingAllocations();
    EXPECT_EQ(0u, allocations) << "over " << kBlocks << " blocks";
    EXPECT_GE(second.drain(10s, kBlocks).size(), std::size_t{kBlocks}) << "the voice went out";
}

TEST_F(AudioBaseTest, HeldChannelsGetKeepAlivesOnly) {
    auto base = make(2, 50ms);
    RtpReceiver held, live;
    const int heldId = base->openChannel(request(held, 0, "PCMU"), false);
    base->openChannel(request(live, 0, "PCMU"), false);
    base->setChannelSending(heldId, false);
    const auto toHeld = held.drain(300ms);
    const auto toLive = live.drain(10ms);
    ASSERT_GE(toHeld.size(), 2u);
    for (const auto& p : toHeld) {
        EXPECT_EQ(payloadTypeOf(p), 126);
        EXPECT_TRUE(p[1] & 0x80) << "marker";
        EXPECT_EQ(p.size(), 12u + 10u);
    }
    for (const auto& p : toLive) EXPECT_NE(payloadTypeOf(p), 126);
}

// The send worker is real-time, so that each voice block leaves at its moment on a busy
// machine; it takes a channel's send lock, and so every other packet of the call leaves
// from a real-time thread too: none holds that lock across a send while the worker waits
// behind the machine's ordinary threads.
TEST_F(AudioBaseTest, EveryPacketOfACallLeavesFromARealTimeThread) {
    if (!mayRunInRealTime()) GTEST_SKIP() << "no right to the real-time class here";
    std::uint8_t bytes[160] = {};
    AudioBlock voice = pcmuBlock(bytes);
    struct Row {
        const char* name;
        std::function<void(media::AudioBase&, int channelId)> send;
        std::size_t packets;
    };
    const Row rows[] = {
        {"voice", [&](media::AudioBase& base, int) {
             for (int i = 0; i < 3; ++i) base.OnCaptureData(&voice);
         }, 3},
        {"conference mix", [&](media::AudioBase& base, int id) {
             for (int i = 0; i < 3; ++i) base.OnConfMixData(id, bytes, 160);
         }, 3},
        {"keep-alive", [](media::AudioBase& base, int id) { base.setChannelSending(id, false); }, 2},
        {"tone asked on an ordinary thread", [](media::AudioBase& base, int id) { base.sendDTMF(101, id, '4'); }, 10},
    };
    ASSERT_EQ(SCHED_OTHER, ::sched_getscheduler(0));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto base = make(2, 50ms);
        RtpReceiver to;
        watchSendsToPort(to.port);
        const int id = base->openChannel(request(to, 0, "PCMU"), false);
        ASSERT_EQ(id, 1);
        ASSERT_TRUE(base->settleDevices());
        row.send(*base, id);
        ASSERT_EQ(to.drain(5s, row.packets).size(), row.packets);
        const std::vector<int> classes = sendClassesToPort(to.port);
        ASSERT_GE(classes.size(), row.packets);
        EXPECT_EQ(classes, std::vector<int>(classes.size(), SCHED_RR));
    }
}

// A line closed while the real-time send worker holds it for a send is deleted by the
// closing thread once the send is done: the worker never joins the line's threads nor
// sends its RTCP BYE, which would hold up the other lines' voice behind it.
TEST_F(AudioBaseTest, ALineClosedDuringASendIsDeletedByTheClosingThread) {
    if (!mayRunInRealTime()) GTEST_SKIP() << "no right to the real-time class here";
    std::uint8_t bytes[160] = {};
    AudioBlock voice = pcmuBlock(bytes);
    auto base = make();
    RtpReceiver to;
    const int id = base->openChannel(request(to, 0, "PCMU"), false);
    ASSERT_TRUE(base->settleDevices());
    watchSendsToPort(to.port + 1);  // RTCP: the BYE
    holdNextSendToPort(to.port);
    base->OnCaptureData(&voice);
    ASSERT_TRUE(waitForHeldSend(5s)) << "the worker is held in its send";

    std::atomic<bool> closed{false};
    std::atomic<pid_t> closerTid{0};
    std::thread closer([&] {
        closerTid = ::gettid();
        base->closeChannel(id, false);
        closed = true;
    });
    // The closer either returns at once or sleeps waiting for the send.
    const auto asleep = [&] {
        std::ifstream stat("/proc/self/task/" + std::to_string(closerTid.load()) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto end = line.rfind(')');
        return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
    };
    const auto waitUntil = [](const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    };
    waitUntil([&] { return closed || (closerTid != 0 && asleep()); });
    EXPECT_FALSE(closed) << "the close waits for the send in flight";
    releaseHeldSend();
    closer.join();
    EXPECT_EQ(base->channelCount(), 0u);
    waitUntil([&] { return !sendClassesToPort(to.port + 1).empty(); });
    const std::vector<int> byeClasses = sendClassesToPort(to.port + 1);
    ASSERT_FALSE(byeClasses.empty()) << "the line sent its BYE";
    EXPECT_EQ(byeClasses, std::vector<int>(byeClasses.size(), SCHED_OTHER));
}

// A second call whose port is taken fails to open while the first call talks: the send
// worker, walking the lines for each voice block, never meets the failed line, which goes
// at once. Repeated, as the worker must pass between its listing and its deletion.
TEST_F(AudioBaseTest, AChannelThatFailsToOpenNeverReachesTheSendWorker) {
    auto base = make();
    RtpReceiver talking, refused;
    ASSERT_EQ(base->openChannel(request(talking, 0, "PCMU"), false), 1);
    ASSERT_TRUE(base->settleDevices());
    const int takenPort = freeEvenUdpPort();
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<std::uint16_t>(takenPort));
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);

    // Blocks due at once, back to back: the worker lists the lines all the time.
    std::atomic<bool> talk{true};
    std::thread microphone([&] {
        std::uint8_t bytes[160] = {};
        AudioBlock voice = pcmuBlock(bytes);
        while (talk) {
            base->OnCaptureData(&voice);
            std::this_thread::yield();
        }
    });
    constexpr int kOpens = 300;
    int failed = 0;
    for (int i = 0; i < kOpens; ++i) {
        auto onTakenPort = unboundRequest(refused, 0, "PCMU", takenPort);
        failed += base->openChannel(onTakenPort, false) == 0;
    }
    EXPECT_FALSE(talking.drain(2s, 1).empty()) << "the first call went on talking";
    talk = false;
    microphone.join();
    ::close(holder);
    EXPECT_EQ(failed, kOpens);
    EXPECT_EQ(base->channelCount(), 1u);
}

TEST_F(AudioBaseTest, ReceivedIlbcFramesSetTheEncodersFrameMode) {
    auto base = make();
    RtpReceiver to;
    const int id = base->openChannel(request(to, 98, "iLBC"), false);
    ASSERT_TRUE(base->settleDevices());
    engine->clear();
    std::uint8_t frame[50] = {};
    base->putReceivedPacket(id, 98, frame, 50, 1, "iLBC");
    EXPECT_TRUE(engine->saw("SetOption 48 97"));
    EXPECT_TRUE(engine->saw("PutReceivedPacket 1 97"));
    base->putReceivedPacket(id, 97, frame, 38, 2, "iLBC");
    EXPECT_TRUE(engine->saw("SetOption 48 98"));
    engine->clear();
    base->putReceivedPacket(id, 0, frame, 2, 3, "PCMU");
    EXPECT_TRUE(engine->calls().empty()) << "two bytes or fewer are not audio";
}

// A PCMU line beside an iLBC line: the iLBC peer's frame mode does not take the encoder
// from the PCMU line.
TEST_F(AudioBaseTest, IlbcFramesLeaveAnotherCodecsEncoderAlone) {
    auto base = make();
    RtpReceiver a, b;
    const int ilbc = base->openChannel(request(a, 98, "iLBC"), false);
    base->openChannel(request(b, 0, "PCMU"), false);
    ASSERT_TRUE(base->settleDevices());
    engine->clear();
    std::uint8_t frame[50] = {};
    base->putReceivedPacket(ilbc, 98, frame, 50, 1, "iLBC");
    EXPECT_FALSE(engine->saw("SetOption 48 97"));
}

// An iLBC peer that changes frame mode with every packet while a second call opens on
// PCMU: each line sends its own codec (the one encoder follows the new call, and the iLBC
// line again once that call ends). The frame-mode changes come from the receiver thread
// while the opening call sets the encoder from the core thread; the later of the two must
// never leave iLBC in the encoder over the new call's PCMU, so repeated.
TEST_F(AudioBaseTest, AnIlbcPeerChangingFrameModeLeavesEachLineItsCodec) {
    writeToneWav(folder / "tone.wav", 440, 1.0);
    media::AudioBase::Options options;
    options.createEngine = [this] { return makePacedFileEngine(folder / "tone.wav", nullptr); };
    options.recordFolder = folder.path();
    auto base = media::AudioBase::create(std::move(options));
    ASSERT_NE(base, nullptr);
    RtpReceiver ilbcPeer;
    auto ilbcRequest = request(ilbcPeer, 98, "iLBC");
    const int ilbc = base->openChannel(ilbcRequest, false);
    ASSERT_NE(ilbc, 0);
    ASSERT_TRUE(base->settleDevices());

    std::atomic<bool> peerTalks{true};
    std::thread peer([&] {
        std::uint8_t packet[12 + 50] = {0x80, 98};
        const sockaddr_in line = loopbackAddress(ilbcRequest.localPort);
        for (std::uint16_t sequence = 0; peerTalks; ++sequence) {
            packet[2] = static_cast<std::uint8_t>(sequence >> 8);
            packet[3] = static_cast<std::uint8_t>(sequence);
            const std::size_t frameBytes = sequence % 2 == 0 ? 50 : 38;  // 30 ms, then 20 ms
            ::sendto(ilbcPeer.fd, packet, 12 + frameBytes, 0, reinterpret_cast<const sockaddr*>(&line), sizeof line);
            std::this_thread::sleep_for(200us);
        }
    });
    const auto ilbcVoice = [](const std::vector<std::uint8_t>& p) {
        const std::size_t frames = p.size() - 12;
        return payloadTypeOf(p) == 98 && (frames % 38 == 0 || frames % 50 == 0);
    };
    const auto pcmuVoice = [](const std::vector<std::uint8_t>& p) {
        return payloadTypeOf(p) == 0 && p.size() - 12 == 160;
    };
    constexpr int kOpenings = 40;
    for (int i = 0; i < kOpenings && !HasFailure(); ++i) {
        SCOPED_TRACE("opening " + std::to_string(i));
        EXPECT_TRUE(ilbcPeer.waitFor(ilbcVoice, 5s)) << "the iLBC line sends iLBC";
        RtpReceiver pcmuPeer;
        const int pcmu = base->openChannel(request(pcmuPeer, 0, "PCMU"), false);
        ASSERT_NE(pcmu, 0);
        EXPECT_TRUE(pcmuPeer.waitFor(pcmuVoice, 5s)) << "the new call sends PCMU";
        base->closeChannel(pcmu, false);
    }
    peerTalks = false;
    peer.join();
}

TEST_F(AudioBaseTest, SettingsReachTheEngine) {
    auto base = make();
    engine->clear();
    base->setJitterBufferLength(6);
    base->setJitterBufferLength(5);
    base->enableAEC(true);
    base->enableAGC(true);
    base->muteMicrophone(true);
    base->muteSpeaker(true);
    base->setRecordPathName(folder.path(), "call", 2);
    base->setRecordPathName(folder.path(), "call", 7);
    base->setPlayWaveFileToRemote("/x.wav", true, 2);
    base->setPlayWaveFileToRemote("/x.wav", false, 0);  // devices closed: nothing to switch off
    base->setAudioStreamCallback(1, [](const short*, int) {});
    base->setAudioStreamCallback(3, [](const short*, int) {});
    base->setMixedStreamCallback([](const short*, int) {});
    base->setMixedStreamCallback({});
    const std::vector<std::string> expected = {
        "SetJitterBuffer 6 30", "SetJitterBuffer 1 10", "SetOption 0 1", "SetOption 1 1", "SetOption 6 1",
        "SetOption 5 1", "SetRecordPathName call 2", "SetRecordPathName call 1",
        "SetCaptureInputFile /x.wav 1 2", "SetStreamCallback 1", "SetStreamCallback 0",
        "SetMixedStreamCallback 1", "SetMixedStreamCallback 0"};
    EXPECT_EQ(engine->calls(), expected);
}

// Local playback goes to the wave player on the adapter's output; a new file stops the
// one before, and the adapter stops it when it goes.
TEST_F(AudioBaseTest, PlaysLocalWaveFilesOneAtATime) {
    struct CountingPlayback : audio::PlaybackStream {
        std::atomic<int>* opens;
        std::atomic<int>* closes;
        bool open(const std::string&, const audio::AudioStreamFormat&, audio::PlaybackSource&) override {
            return ++*opens, true;
        }
        void close() override { ++*closes; }
    };
    std::atomic<int> opens{0}, closes{0};
    auto stream = std::make_unique<CountingPlayback>();
    stream->opens = &opens;
    stream->closes = &closes;
    writeToneWav(folder / "ring.wav", 440, 0.1);
    {
        media::AudioBase::Options options;
        options.createEngine = [] { return new RecordingEngine(1); };
        options.recordFolder = folder.path();
        options.localPlayback = std::move(stream);
        auto base = media::AudioBase::create(std::move(options));
        base->playLocalWaveFile(folder / "ring.wav");
        base->playLocalWaveFile(folder / "ring.wav");
        base->playLocalWaveFile(folder / "missing.wav");
        base->playLocalWaveFile("");
        EXPECT_EQ(opens, 2);
        EXPECT_EQ(closes, 2) << "each new file stops the one before";
    }
    EXPECT_EQ(closes, 2);
}

TEST_F(AudioBaseTest, PoolBuffersRefuseMoreThan1024Bytes) {
    auto base = make();
    std::vector<std::uint8_t> data(1025, 7);
    EXPECT_EQ(base->takePacketBuffer(data.data(), 1025), nullptr);
    std::uint8_t* buffer = base->takePacketBuffer(data.data(), 1024);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(media::AudioPacketPool::lengthOf(buffer), 1024);
    EXPECT_EQ(base->pooledBuffers(), 2999u);
    base->returnPacketBuffer(buffer);
    base->returnPacketBuffer(nullptr);
    EXPECT_EQ(base->pooledBuffers(), 3000u);
}

}  // namespace
}  // namespace halvero::test
