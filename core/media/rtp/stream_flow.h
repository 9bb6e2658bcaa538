// SRTP state of one RTP session: an outbound libsrtp context that protects every packet
// before it is sent and inbound ones that unprotect every packet received, all keyed with
// SDES inline keys. Also the key helpers the SDP side uses for "a=crypto".
//
// A far end may restart its numbering under the same SSRC (a PBX re-bridging the call, a
// media server taking over, a stream restarted after hold), and come back to the old one.
// One libsrtp context would move its replay window to the jump and then refuse the old
// numbering for good, so the receive side follows jumps the way RFC 3550 (A.1) does:
//  - The live run is the numbering in use; its context unprotects every packet within
//    A.1's bounds of it (3000 ahead, 100 behind) and every packet of another SSRC, for
//    which libsrtp keeps a stream per SSRC as before.
//  - The other run is the numbering before the last jump, or a candidate new one, in a
//    context of its own with its own replay window. When it has two packets in sequence
//    that authenticate it becomes the live run, and the live one becomes the other, so a
//    return to the old numbering is accepted as fresh packets and a replay is still refused.
//  - A packet far from both runs, and not behind either within the indices it has seen
//    (that would be a replay), is tried in a spare context that holds nothing yet. Only if
//    it authenticates does it become the candidate in place of the other run; a stray or
//    forged packet changes nothing, and a lone one never takes the live run's place.
//    Its index is taken as the live run's context would read it (a sender that jumped
//    within its own index) or, failing that, with rollover counter 0 (a sender restarted).
// RTCP has a context of its own that none of this touches.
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

    // One numbering of the far end's RTP and the inbound context that has seen it. Indices
    // are libsrtp's packet indices: rollover counter << 16 | sequence number.
    struct Run {
        srtp_ctx_t_* context = nullptr;
        bool seen = false;  // a packet of it authenticated
        std::uint32_t ssrc = 0;
        std::int64_t firstIndex = 0;  // behind this, a packet is not one of this run's
        std::int64_t maxIndex = 0;
        int inSequence = 0;  // the other run's packets in sequence since it became the other
    };

    // The key is kept for unchanged suite and key; otherwise a new context is made.
    static bool setKey(Direction& direction, bool outbound, const std::uint8_t* key, int suite,
                       std::size_t keyLengthBytes);
    static bool holdsKey(const Direction& direction, const std::uint8_t* key, int suite, std::size_t keyLengthBytes);
    static srtp_ctx_t_* createContext(const Direction& direction, bool outbound);
    static void release(Direction& direction);
    static void release(srtp_ctx_t_*& context);
    bool repeatIsIdentical(const std::uint8_t* packet, int lengthBytes);
    void releaseRuns();
    bool unprotectRtp(std::uint8_t* packet, int& lengthBytes);
    bool followNewNumbering(std::uint8_t* packet, int& lengthBytes, std::uint32_t ssrc, std::uint16_t sequence);

    mutable std::mutex protectMutex_;
    mutable std::mutex unprotectMutex_;
    Direction outbound_;  // guarded by protectMutex_
    Direction inbound_;   // guarded by unprotectMutex_; its context unprotects RTCP
    Run live_;            // guarded by unprotectMutex_
    Run other_;           // guarded by unprotectMutex_
    srtp_ctx_t_* spare_ = nullptr;  // guarded by unprotectMutex_; made when first needed

    // The last RTP packet protected, so that a repeat of its sequence number (RFC 2833
    // redundancy) is let through only when its bytes are identical: libsrtp's repeat
    // allowance reuses the key stream, which is safe only for identical plaintext.
    std::vector<std::uint8_t> lastPacket_;  // guarded by protectMutex_
};

}  // namespace halvero::rtp
