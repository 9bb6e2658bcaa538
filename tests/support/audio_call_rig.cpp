/*
 * Lets a test run the audio engine without hardware and check both what it plays and what it
 * sends. The engine reads a WAV file through a fake device list, and its playback side hands each
 * block to a PlayedAudio, which the test polls for a tone. Separately, the sniffer's own thread
 * parses packets from one interface into a list. Both stores are filled on one thread and read on
 * another, so each has a mutex and gives out copies.
 */
#include "support/audio_call_rig.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "core/media/audio/audio_device_families.h"
#include "core/media/audio/device_capture.h"
#include "core/media/audio/device_play.h"
#include "core/media/audio/mm_audio_manager.h"
#include "platform/audio/audio_device_enumerator.h"
#include "platform/audio/file_source_capture.h"
#include "support/fake_audio_device_backend.h"

namespace halvero::test {

void PlayedAudio::add(const std::uint8_t* data, int lengthBytes) {
    std::lock_guard lock(mutex_);
    const std::size_t at = samples_.size();
    // Two bytes make a sample and an odd last byte is dropped: 321 bytes add 160 samples and copy
    // 320 bytes.
    samples_.resize(at + static_cast<std::size_t>(lengthBytes / 2));
    std::memcpy(samples_.data() + at, data, static_cast<std::size_t>(lengthBytes / 2 * 2));
}

std::vector<std::int16_t> PlayedAudio::last(std::size_t samples) const {
    std::lock_guard lock(mutex_);
    // With 5000 samples held and 4000 asked for, the copy starts at 1000; with 100 held it starts
    // at 0, avoiding an unsigned underflow.
    const std::size_t from = samples_.size() > samples ? samples_.size() - samples : 0;
    return {samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end()};
}

std::size_t PlayedAudio::sampleCount() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

bool PlayedAudio::waitForTone(double frequencyHz, double minimumAmplitude, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // last() returns a copy, so the measurement runs without the lock and does not hold up
        // add().
        if (toneAmplitude(last(4000), frequencyHz) > minimumAmplitude) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

OrvaLib::IAudioManager* makePacedFileEngine(const std::string& wavPath, PlayedAudio* played) {
    auto backend = std::make_shared<FakeAudioDeviceBackend>(
        std::vector<audio::AudioDeviceEntry>{{"Tone file", wavPath}},
        std::vector<audio::AudioDeviceEntry>{{"Null sink", "null"}});
    auto devices = std::make_shared<const audio::AudioDeviceEnumerator>(backend);
    OrvaLib::CMMAudioManager::Parts parts;
    parts.capture = std::make_unique<OrvaLib::CDeviceCapture>(std::make_unique<audio::FileSourceCapture>(), devices);
    audio::NullSinkPlayback::Observer observer;
    // The observer keeps the bare pointer, so played must outlive the engine. With null the
    // observer stays empty and nothing is recorded.
    if (played) observer = [played](const std::uint8_t* data, int lengthBytes) { played->add(data, lengthBytes); };
    parts.play = std::make_unique<OrvaLib::CDevicePlay>(std::make_unique<audio::NullSinkPlayback>(observer), devices);
    parts.devices = devices;
    // Must come before the move below, which hands the parts over to the manager.
    OrvaLib::UseEngineProcessing(parts);
    return new OrvaLib::CMMAudioManager(std::move(parts));
}

LoopbackRtpSniffer::LoopbackRtpSniffer(int firstPort, int lastPort, const std::string& interfaceName)
    : loopback_(interfaceName == "lo"), firstPort_(firstPort), lastPort_(lastPort) {
    // Every protocol: only such a socket is shown what this host sends out of an interface
    // other than loopback.
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
    // Without the socket no thread starts, and the negative fd_ makes ok() false.
    if (fd_ < 0) return;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(::if_nametoindex(interfaceName.c_str()));
    // Index 0 means there is no such interface; binding with it would listen on all of them.
    if (address.sll_ifindex == 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Started last, once fd_ is bound, because run() uses it straight away.
    thread_ = std::thread([this] { run(); });
}

LoopbackRtpSniffer::~LoopbackRtpSniffer() {
    stop_ = true;
    // Joined before the close, so run() never polls a closed descriptor. The poll timeout keeps
    // this wait to about 50 ms.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void LoopbackRtpSniffer::run() {
    std::vector<std::uint8_t> frame(65536);
    while (!stop_) {
        pollfd wait{fd_, POLLIN, 0};
        // The timeout brings the loop back to check stop_ even when no traffic arrives.
        if (::poll(&wait, 1, 50) <= 0) continue;
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Loopback shows every datagram twice (out and in); the outgoing copy is skipped.
        if (got < 28 || from.sll_protocol != htons(ETH_P_IP) || (loopback_ && from.sll_pkttype == PACKET_OUTGOING))
            continue;
        const std::size_t length = static_cast<std::size_t>(got);
        // SOCK_DGRAM strips the link header, so frame[0] is the first IP byte. Its low half counts
        // 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
        const std::size_t ipHeader = static_cast<std::size_t>(frame[0] & 0x0F) * 4;
        // Room for the UDP header (8) and the fixed RTP header (12) is checked before either is
        // read; with a 20-byte IP header that takes 40 bytes.
        if ((frame[0] >> 4) != 4 || frame[9] != IPPROTO_UDP || length < ipHeader + 8 + 12) continue;
        const std::uint8_t* udp = frame.data() + ipHeader;
        const std::uint16_t sourcePort = static_cast<std::uint16_t>(udp[0] << 8 | udp[1]);
        const std::uint16_t destinationPort = static_cast<std::uint16_t>(udp[2] << 8 | udp[3]);
        if (destinationPort < firstPort_ || destinationPort > lastPort_) continue;
        const std::uint8_t* rtp = udp + 8;
        const std::size_t rtpLength = length - ipHeader - 8;
        if ((rtp[0] >> 6) != 2) continue;
        const int payloadType = rtp[1] & 0x7F;
        // RTCP types 200 to 204 lose their top bit to the mask above: 200 - 128 = 72 and 204 - 128
        // = 76.
        if (payloadType >= 72 && payloadType <= 76) continue;  // RTCP
        // The low four bits count contributing sources of 4 bytes each, so 0x82 gives 12 + 2 * 4 =
        // 20.
        const std::size_t header = 12 + static_cast<std::size_t>(rtp[0] & 0x0F) * 4;
        if (rtpLength < header) continue;
        SniffedRtp packet;
        packet.sourcePort = sourcePort;
        packet.destinationPort = destinationPort;
        packet.payloadType = payloadType;
        packet.marker = (rtp[1] & 0x80) != 0;
        packet.sequence = static_cast<std::uint16_t>(rtp[2] << 8 | rtp[3]);
        packet.timestamp = static_cast<std::uint32_t>(rtp[4]) << 24 | static_cast<std::uint32_t>(rtp[5]) << 16 |
                           static_cast<std::uint32_t>(rtp[6]) << 8 | rtp[7];
        packet.ssrc = static_cast<std::uint32_t>(rtp[8]) << 24 | static_cast<std::uint32_t>(rtp[9]) << 16 |
                      static_cast<std::uint32_t>(rtp[10]) << 8 | rtp[11];
        // A header extension or padding, if present, stays in the payload.
        packet.payload.assign(rtp + header, rtp + rtpLength);
        // Locked only for the append, so parsing never delays a reader.
        std::lock_guard lock(mutex_);
        packets_.push_back(std::move(packet));
    }
}

std::vector<SniffedRtp> LoopbackRtpSniffer::packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
}

void LoopbackRtpSniffer::clear() {
    std::lock_guard lock(mutex_);
    packets_.clear();
}

bool LoopbackRtpSniffer::waitFor(const std::function<bool(const std::vector<SniffedRtp>&)>& predicate,
                                 std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // The predicate gets a snapshot and runs unlocked, so it may itself call packets().
        if (predicate(packets())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look catches packets that arrived during the final sleep, and gives a zero timeout
    // one check.
    return predicate(packets());
}

}  // namespace halvero::test
