// An SRTP endpoint built straight on libsrtp2, independent of StreamFlow, to check that
// what the flow sends and accepts is what a standard peer sends and accepts.
#pragma once

#include <srtp2/srtp.h>

#include <array>
#include <string>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace halvero::rtp::test {

// Two distinct 30-byte master keys with salt.
inline constexpr std::array<std::uint8_t, 30> kKeyA = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                                       16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
inline constexpr std::array<std::uint8_t, 30> kKeyB = {30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                                       15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

class SrtpPeer {
public:
    // suite 1: 32-bit RTP tag, 2: 80-bit; RTCP always carries the 80-bit tag.
    SrtpPeer(const std::array<std::uint8_t, 30>& key, int suite, bool outbound) : key_(key) {
        srtp_init();
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        if (suite == 1) {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
        } else {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        }
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        policy.key = key_.data();
        policy.window_size = 128;
        if (srtp_create(&session_, &policy) != srtp_err_status_ok) throw std::runtime_error("srtp_create");
    }
    ~SrtpPeer() { srtp_dealloc(session_); }
    SrtpPeer(const SrtpPeer&) = delete;
    SrtpPeer& operator=(const SrtpPeer&) = delete;

    // The packet protected (rtcp: as SRTCP); empty on failure.
    std::vector<std::uint8_t> protect(std::vector<std::uint8_t> packet, bool rtcp) {
        int length = static_cast<int>(packet.size());
        packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
        const auto status = rtcp ? srtp_protect_rtcp(session_, packet.data(), &length)
                                 : srtp_protect(session_, packet.data(), &length);
        if (status != srtp_err_status_ok) return {};
        packet.resize(static_cast<std::size_t>(length));
        return packet;
    }
    // The packet unprotected; empty on failure.
    std::vector<std::uint8_t> unprotect(std::vector<std::uint8_t> packet, bool rtcp) {
        int length = static_cast<int>(packet.size());
        const auto status = rtcp ? srtp_unprotect_rtcp(session_, packet.data(), &length)
                                 : srtp_unprotect(session_, packet.data(), &length);
        if (status != srtp_err_status_ok) return {};
        packet.resize(static_cast<std::size_t>(length));
        return packet;
    }

private:
    std::array<std::uint8_t, 30> key_;
    srtp_t session_ = nullptr;
};

// A minimal RTP packet: version 2, the given sequence number and SSRC, payload bytes.
// A master key as the 40-character SDES key text (no padding: 30 bytes).
inline std::string keyText(const std::array<std::uint8_t, 30>& key) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < key.size(); i += 3) {
        const std::uint32_t group = (key[i] << 16) | (key[i + 1] << 8) | key[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(group >> shift) & 0x3F];
    }
    return text;
}

inline std::vector<std::uint8_t> makeRtp(std::uint16_t sequence, std::uint32_t ssrc, std::size_t payloadBytes,
                                         std::uint8_t fill = 0x5a) {
    std::vector<std::uint8_t> packet(12 + payloadBytes, fill);
    packet[0] = 0x80;
    packet[1] = 0;
    packet[2] = static_cast<std::uint8_t>(sequence >> 8);
    packet[3] = static_cast<std::uint8_t>(sequence);
    for (int i = 4; i < 8; ++i) packet[i] = 0;
    for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
    return packet;
}

// A receiver report without blocks from the SSRC (the smallest valid RTCP packet).
inline std::vector<std::uint8_t> makeRtcpReceiverReport(std::uint32_t ssrc) {
    std::vector<std::uint8_t> packet = {0x80, 201, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
    return packet;
}

}  // namespace halvero::rtp::test
