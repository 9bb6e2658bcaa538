// SRTP state of one RTP session: an outbound libsrtp context that protects every packet
// before it is sent and an inbound one that unprotects every packet received, both keyed
// with SDES inline keys. Also the key helpers the SDP side uses for "a=crypto".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct srtp_ctx_t_;

namespace halvero::rtp {

// Thread: protect() may be called from any sending thread and is serialised by the
// protect lock; unprotect() runs on the session's poll thread under the unprotect lock;
// the key setters take the lock of the context they change. Keys are never logged and
// are wiped from memory when replaced and when the flow goes.
class StreamFlow {
public:
    // Crypto suite numbers as carried between the SDP side and the channels.
    static constexpr int kSuiteNone = 0;
    static constexpr int kSuiteAesCm128HmacSha1_32 = 1;
    static constexpr int kSuiteAesCm128HmacSha1_80 = 2;

    // SDES inline keys: 16 bytes of master key followed by 14 bytes of master salt.
    static constexpr std::size_t kMasterKeyBytes = 30;
    static constexpr std::size_t kMasterKeyBase64Chars = 40;
    // Room a caller leaves after a packet for protect() to append the SRTP trailer.
    static constexpr std::size_t kMaxTrailerBytes = 4 + 16 + 128;  // SRTCP index, tag, MKI

    enum class PacketKind { Rtp = 1, Rtcp = 2 };

    StreamFlow();
    virtual ~StreamFlow();
    StreamFlow(const StreamFlow&) = delete;
    StreamFlow& operator=(const StreamFlow&) = delete;

    // Base64 text (40 characters) of 30 bytes from OpenSSL's random generator; empty
    // when the generator fails.
    static std::string generateMasterKey();
    // Strict decoding of an SDES key text: exactly 40 characters of the standard Base64
    // alphabet without padding, giving 30 bytes into key. False (key zeroed) otherwise.
    static bool decodeMasterKey(std::string_view text, std::array<std::uint8_t, kMasterKeyBytes>& key);
    // True when the text, lower-cased, is "inline".
    static bool isInlineKeyMethod(std::string_view text);
    // "AES_CM_128_HMAC_SHA1_80" -> 2, "AES_CM_128_HMAC_SHA1_32" -> 1 (any letter case),
    // anything else 0.
    static int cryptoSuiteFromName(std::string_view name);

    // Key the outbound (send) or inbound (receive) context. The context is rebuilt only
    // when suite or key changed. False for a key that is not 30 bytes, a suite other than
    // 1 or 2, or a libsrtp failure; the direction then has no context, and because it was
    // asked to be keyed it drops packets rather than pass them in the clear.
    bool setSendKey(const std::uint8_t* key, int suite, std::size_t keyLengthBytes);
    bool setReceiveKey(const std::uint8_t* key, int suite, std::size_t keyLengthBytes);

    // Protects the packet in place; lengthBytes grows by the authentication trailer.
    // capacityBytes is the size of the buffer behind packet. False means "do not send".
    // A direction that was never keyed passes the packet unchanged (plain RTP).
    bool protect(std::uint8_t* packet, int& lengthBytes, std::size_t capacityBytes, PacketKind kind);
    // Unprotects in place; lengthBytes shrinks. False means "drop" (bad tag, replay,
    // malformed). A direction that was never keyed passes the packet unchanged.
    bool unprotect(std::uint8_t* packet, int& lengthBytes, PacketKind kind);

    bool inboundReady() const;
    bool outboundReady() const;

private:
    struct Direction {
        bool keyed = false;  // a key was asked for: never fall back to plain packets
        bool ready = false;  // a libsrtp context exists
        int suite = kSuiteAesCm128HmacSha1_80;
        std::array<std::uint8_t, 64> key{};
        srtp_ctx_t_* context = nullptr;
    };

    static bool setKey(Direction& direction, bool outbound, const std::uint8_t* key, int suite,
                       std::size_t keyLengthBytes);
    static void release(Direction& direction);
    bool repeatIsIdentical(const std::uint8_t* packet, int lengthBytes);

    mutable std::mutex protectMutex_;
    mutable std::mutex unprotectMutex_;
    Direction outbound_;  // guarded by protectMutex_
    Direction inbound_;   // guarded by unprotectMutex_

    // The last RTP packet protected, so that a repeat of its sequence number (RFC 2833
    // redundancy) is let through only when its bytes are identical: libsrtp's repeat
    // allowance reuses the key stream, which is safe only for identical plaintext.
    std::vector<std::uint8_t> lastPacket_;  // guarded by protectMutex_
};

}  // namespace halvero::rtp
