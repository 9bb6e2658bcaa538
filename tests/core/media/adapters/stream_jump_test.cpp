// A call whose far end (ffmpeg sending a tone) changes its RTP numbering: it jumps and goes
// on (also backwards), a new SSRC takes over, it jumps for a burst of packets and comes
// back, or another sender's burst with the call's SSRC and a numbering far ahead arrives
// while ours goes on. Each as plain RTP and as SRTP, where ffmpeg protects its packets and
// the relay, which knows the key, renumbers and protects them again, with a sender context
// of its own per numbering. In what the real engine plays, the far end's tone is missing
// for at most 100 ms after each change, and stays. (The jitter buffer's own table of jumps
// is in its unit test, SRTP's in StreamFlow's.)
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/media/adapters/audio_base.h"
#include "core/media/rtp/srtp_peer.h"
#include "support/audio_call_rig.h"
#include "support/loopback_udp.h"
#include "support/peer_process.h"
#include "support/rtp_endpoint.h"
#include "support/temp_dir.h"
#include "support/tone_wav.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;
using rtp::test::kKeyA;
using rtp::test::kKeyB;
using rtp::test::keyText;
using rtp::test::SrtpPeer;

constexpr double kFarEndHz = 600.0;  // 12 whole periods in a 20 ms block
constexpr double kBurstHz = 1000.0;
constexpr int kRate = 8000;
constexpr std::size_t kBlock = 160;
constexpr std::size_t kHeardWithin = kRate / 10;  // 100 ms
constexpr std::size_t kWatched = 2 * kRate;       // after each change
// Where the far end's numbering starts: a jump of 30000 ahead wraps around 2^16, one back
// does not.
constexpr std::uint16_t kFirstSequence = 40000;

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void write16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void write32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

sockaddr_in loopback(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

// Between ffmpeg and the call: passes the far end's RTP on from the port the call knows,
// renumbered from kFirstSequence on as the scenario says (ffmpeg's own first number is
// random), and remembers the header last passed on. Our own RTP,
// which the call sends here, goes no further. With SRTP it unprotects what ffmpeg sends
// and protects it again with a sender context per numbering, each starting its own index
// as a far end that restarts its stream does; the old numbering's context goes on where it
// left off when it comes back.
class RenumberingRelay {
public:
    struct Header {
        std::uint32_t ssrc = 0;
        std::uint16_t sequence = 0;
        std::uint32_t timestamp = 0;
    };

    explicit RenumberingRelay(int callPort, bool srtp) : callPort_(callPort) {
        if (srtp) fromFarEnd_ = std::make_unique<SrtpPeer>(kKeyB, 2, false);
        fd_ = boundLoopbackSocket(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~RenumberingRelay() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    // From the next packet on: numbers moved by these steps, and the SSRC replaced.
    void renumber(std::uint16_t sequenceStep, std::uint32_t timestampStep, std::optional<std::uint32_t> ssrc) {
        std::lock_guard lock(mutex_);
        sequenceStep_ += sequenceStep;
        timestampStep_ += timestampStep;
        ssrc_ = ssrc;
    }
    std::optional<Header> last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    void run() {
        std::uint8_t buffer[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < 12 || (buffer[0] >> 6) != 2 || ntohs(from.sin_port) == callPort_) continue;
            std::vector<std::uint8_t> packet(buffer, buffer + got);
            if (fromFarEnd_) packet = fromFarEnd_->unprotect(std::move(packet), false);
            if (packet.empty()) continue;
            {
                std::lock_guard lock(mutex_);
                if (!last_) sequenceStep_ = static_cast<std::uint16_t>(kFirstSequence - read16(packet.data() + 2));
                write16(packet.data() + 2, static_cast<std::uint16_t>(read16(packet.data() + 2) + sequenceStep_));
                write32(packet.data() + 4, read32(packet.data() + 4) + timestampStep_);
                if (ssrc_) write32(packet.data() + 8, *ssrc_);
                last_ = Header{read32(packet.data() + 8), read16(packet.data() + 2), read32(packet.data() + 4)};
                if (fromFarEnd_) {
                    auto& sender = toCall_[{sequenceStep_, ssrc_.value_or(0)}];
                    if (!sender) sender = std::make_unique<SrtpPeer>(kKeyB, 2, true);
                    packet = sender->protect(std::move(packet), false);
                }
            }
            if (packet.empty()) continue;
            const sockaddr_in to = loopback(callPort_);
            ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }

    const int callPort_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::uint16_t sequenceStep_ = 0;
    std::uint32_t timestampStep_ = 0;
    std::optional<std::uint32_t> ssrc_;
    std::optional<Header> last_;
    std::unique_ptr<SrtpPeer> fromFarEnd_;  // only with SRTP
    std::map<std::pair<std::uint16_t, std::uint32_t>, std::unique_ptr<SrtpPeer>> toCall_;  // by numbering
    std::thread thread_;
};

// 100 PCMU packets of another tone with the call's SSRC, numbered 30000 ahead and
// timestamped half the clock's range away, from a port of their own, 5 ms apart; with
// SRTP, from a sender that has the key and whose index goes on from the call's, so that
// the burst authenticates where the call's numbering would read it.
void sendBurst(int callPort, const RenumberingRelay::Header& far, bool srtp) {
    std::optional<SrtpPeer> sender;
    if (srtp) {
        sender.emplace(kKeyB, 2, true);
        sender->protect(rtp::test::makeRtp(far.sequence, far.ssrc, kBlock), false);
    }
    int port = 0;
    const int fd = boundLoopbackSocket(port);
    const sockaddr_in to = loopback(callPort);
    for (int i = 0; i < 100; ++i) {
        std::uint8_t packet[12 + kBlock];
        packet[0] = 0x80;
        packet[1] = 0;  // PCMU
        write16(packet + 2, static_cast<std::uint16_t>(far.sequence + 30000 + i));
        write32(packet + 4, far.timestamp + 0x80000000u + static_cast<std::uint32_t>(i * kBlock));
        write32(packet + 8, far.ssrc);
        for (std::size_t n = 0; n < kBlock; ++n) {
            const double phase = 2.0 * M_PI * kBurstHz * static_cast<double>(i * kBlock + n) / kRate;
            packet[12 + n] = muLawEncode(static_cast<std::int16_t>(8000.0 * std::sin(phase)));
        }
        std::vector<std::uint8_t> wire(packet, packet + sizeof packet);
        if (sender) wire = sender->protect(std::move(wire), false);
        ::sendto(fd, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(5ms);  // the burst's own pace
    }
    ::close(fd);
}

// Waits (bounded) until `count` samples were played.
bool waitForPlayed(const PlayedAudio& played, std::size_t count, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (played.sampleCount() < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The far end's tone in each 20 ms block played in [from, to): its amplitude.
std::vector<double> farEndLevels(const PlayedAudio& played, std::size_t from, std::size_t to) {
    const std::vector<std::int16_t> all = played.last(played.sampleCount());
    std::vector<double> levels;
    for (std::size_t at = from; at + kBlock <= std::min(all.size(), to); at += kBlock) {
        levels.push_back(toneAmplitude(std::vector<std::int16_t>(all.begin() + at, all.begin() + at + kBlock), kFarEndHz));
    }
    return levels;
}

enum class Change { kJump, kJumpBack, kNewSsrc, kJumpForABurstAndBack, kInjectedBurst };

struct Scenario {
    const char* name;
    Change change;
    bool srtp;
};

class StreamJump : public ::testing::TestWithParam<Scenario> {};

TEST_P(StreamJump, FarEndToneMissesAtMost100Ms) {
    if (!programExists("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir folder;
    const std::string microphone = folder.path() + "/mic.wav";
    writeToneWav(microphone, 400.0, 2.0);
    PlayedAudio played;
    media::AudioBase::Options options;
    options.createEngine = [&] { return makePacedFileEngine(microphone, &played); };
    options.recordFolder = folder.path();
    auto base = media::AudioBase::create(std::move(options));
    ASSERT_TRUE(base);

    const bool srtp = GetParam().srtp;
    const int callPort = freeEvenUdpPort();
    RenumberingRelay relay(callPort, srtp);
    sip::AudioChannelRequest request;
    request.remoteAddress = "127.0.0.1";
    request.remotePort = relay.port();
    request.localPort = callPort;
    request.payloadType = 0;
    request.codecName = "PCMU";
    if (srtp) {
        request.srtpSuite = 2;
        request.localKey = keyText(kKeyA);
        request.peerKey = keyText(kKeyB);
    }
    const int channel = base->openChannel(request, false);
    ASSERT_GT(channel, 0);

    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re",
                                          "-f", "lavfi", "-i", "sine=frequency=600:sample_rate=8000:samples_per_frame=160",
                                          "-t", "30", "-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1", "-f", "rtp",
                                          "-payload_type", "0"};
    if (srtp) {
        arguments.insert(arguments.end(),
                         {"-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params", keyText(kKeyB),
                          "srtp://127.0.0.1:" + std::to_string(relay.port()) + "?pkt_size=186"});  // 14 bytes for the tag
    } else {
        arguments.push_back("rtp://127.0.0.1:" + std::to_string(relay.port()) + "?pkt_size=172");
    }
    PeerProcess ffmpeg(arguments, folder.path());
    ASSERT_TRUE(played.waitForTone(kFarEndHz, 1000.0, 10s)) << ffmpeg.output();
    // Its level in the steady call, the yardstick for "heard": over the 200 ms played next,
    // since the tone is heard as soon as the first packets are played.
    const std::size_t heard = played.sampleCount();
    ASSERT_TRUE(waitForPlayed(played, heard + 10 * kBlock, 10s));
    const std::vector<double> before = farEndLevels(played, heard, heard + 10 * kBlock);
    double steady = 0.0;
    for (double level : before) steady += level / static_cast<double>(before.size());
    ASSERT_GT(steady, 1000.0) << "the far end's tone is not steady before the change";

    // What is played lags the wire by the jitter buffer and the device's own queue, so the
    // change is not looked for at a sample: in the two seconds played from it on, the far
    // end's tone is never missing for more than 100 ms, and it is there at the end.
    const auto expectHeardAgain = [&](const char* change) {
        const std::size_t changed = played.sampleCount();
        ASSERT_TRUE(waitForPlayed(played, changed + kWatched, 10s));
        const std::vector<double> levels = farEndLevels(played, changed, changed + kWatched);
        ASSERT_EQ(levels.size(), kWatched / kBlock);
        std::size_t run = 0, longest = 0;
        for (double level : levels) {
            run = level < steady / 2 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LE(longest * kBlock, kHeardWithin) << "the far end's tone was missing for " << longest * 20
                                                  << " ms after " << change;
        EXPECT_GE(levels.back(), steady / 2) << "the far end's tone is gone after " << change;
    };
    const std::optional<RenumberingRelay::Header> far = relay.last();
    ASSERT_TRUE(far);
    switch (GetParam().change) {
    case Change::kJump:
        relay.renumber(30000, 0x80000000u, std::nullopt);
        expectHeardAgain("the jump");
        break;
    case Change::kJumpBack:
        relay.renumber(static_cast<std::uint16_t>(-30000), 0x80000000u, std::nullopt);
        expectHeardAgain("the jump back");
        break;
    case Change::kNewSsrc:
        relay.renumber(20000, 0x12345678u, far->ssrc ^ 0x5a5a5a5au);
        expectHeardAgain("the new SSRC");
        break;
    case Change::kJumpForABurstAndBack:
        relay.renumber(30000, 0x80000000u, std::nullopt);
        // The jumped numbers run for the two seconds that check takes: fewer packets than a
        // reordered one may be late by, so the old numbering comes back close to where it left.
        expectHeardAgain("the jump");
        relay.renumber(static_cast<std::uint16_t>(-30000), 0x80000000u, std::nullopt);
        expectHeardAgain("the return to the old numbering");
        break;
    case Change::kInjectedBurst:
        sendBurst(callPort, *relay.last(), srtp);
        expectHeardAgain("the burst");
        break;
    }
    base->closeChannel(channel, false);
}

INSTANTIATE_TEST_SUITE_P(Changes, StreamJump,
                         ::testing::Values(Scenario{"JumpAndGoOn", Change::kJump, false},
                                           Scenario{"JumpBackAndGoOn", Change::kJumpBack, false},
                                           Scenario{"NewSsrcTakesOver", Change::kNewSsrc, false},
                                           Scenario{"JumpForABurstAndBack", Change::kJumpForABurstAndBack, false},
                                           Scenario{"AnotherSendersBurstWithOurSsrc", Change::kInjectedBurst, false},
                                           Scenario{"SrtpJumpAndGoOn", Change::kJump, true},
                                           Scenario{"SrtpJumpBackAndGoOn", Change::kJumpBack, true},
                                           Scenario{"SrtpNewSsrcTakesOver", Change::kNewSsrc, true},
                                           Scenario{"SrtpJumpForABurstAndBack", Change::kJumpForABurstAndBack, true},
                                           Scenario{"SrtpBurstOfAKeyedSenderWithOurSsrc", Change::kInjectedBurst, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
