// Shared pieces of the audio channel tests: a channel opened on loopback sockets towards a
// plain UDP peer socket, hand-made RTP packets, descriptor counting.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/media/rtp/audio_channel.h"
#include "core/media/rtp/rtp_packet.h"
#include "tests/core/media/rtp/recording_channel_owner.h"
#include "tests/core/media/rtp/rtp_test_sockets.h"

namespace halvero::rtp::test {

inline int openDescriptorCount() {
    int count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder) != nullptr) ++count;
        closedir(folder);
    }
    return count;
}

inline std::vector<std::uint8_t> rtpPacket(std::uint8_t payloadType, std::uint16_t sequence, std::uint32_t timestamp,
                                           const std::vector<std::uint8_t>& payload, bool marker = false,
                                           std::uint32_t ssrc = 0x11223344) {
    std::vector<std::uint8_t> packet(12 + payload.size());
    packet[0] = 0x80;
    packet[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | payloadType);
    packet[2] = static_cast<std::uint8_t>(sequence >> 8);
    packet[3] = static_cast<std::uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
    std::copy(payload.begin(), payload.end(), packet.begin() + 12);
    return packet;
}

inline std::vector<std::uint8_t> telephoneEvent(std::uint8_t event, bool end, std::uint16_t duration) {
    return {event, static_cast<std::uint8_t>((end ? 0x80 : 0) | 10), static_cast<std::uint8_t>(duration >> 8),
            static_cast<std::uint8_t>(duration)};
}

inline std::unique_ptr<RTPPacket> parsed(const std::vector<std::uint8_t>& bytes) {
    return RTPPacket::Parse(bytes.data(), bytes.size());
}

// base with the line's pre-bound sockets as local port and sockets, the remote port, the
// remote address 127.0.0.1 unless base has one, and PCMU unless base names a payload type.
inline AudioChannelSettings onLine(const SocketPair& line, std::uint16_t remotePort, AudioChannelSettings base = {}) {
    if (base.payloadType < 0) {
        base.payloadType = 0;
        if (base.codecName.empty()) base.codecName = "PCMU";
    }
    if (base.remoteAddress.empty()) base.remoteAddress = "127.0.0.1";
    base.remotePort = remotePort;
    base.localPort = line.portBase;
    base.rtpSocket = line.rtp.get();
    base.rtcpSocket = line.rtcp.get();
    return base;
}

// A channel and the UDP socket of its peer, both on 127.0.0.1.
struct LoopbackCall {
    RecordingChannelOwner owner;
    SocketPair peerPair = bindPair();  // the peer's RTP and RTCP sockets
    SocketHandle& peer = peerPair.rtp;
    std::uint16_t channelPort = 0;
    std::unique_ptr<AudioChannel> channel = std::make_unique<AudioChannel>(&owner, 1);

    // Fills in address, ports and the line's sockets; the rest comes from base.
    bool open(AudioChannelSettings base = {}) {
        SocketPair pair = bindPair();
        if (!pair.rtp.valid()) return false;
        channelPort = pair.portBase;
        if (!channel->open(onLine(pair, peerPair.portBase, std::move(base)))) return false;
        // The channel owns them now.
        pair.rtp.release();
        pair.rtcp.release();
        return true;
    }
    void toChannel(const std::vector<std::uint8_t>& bytes) { sendTo(peer.get(), channelPort, bytes); }
    // The next RTP packet from the channel (RTCP skipped).
    std::optional<std::vector<std::uint8_t>> fromChannel(std::chrono::milliseconds limit = std::chrono::seconds(2)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto bytes = receiveFrom(peer.get(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     deadline - std::chrono::steady_clock::now()));
            if (!bytes) return std::nullopt;
            if (bytes->size() >= 2 && ((*bytes)[1] < 200 || (*bytes)[1] > 204)) return bytes;
        }
        return std::nullopt;
    }
};

}  // namespace halvero::rtp::test
