#include "core/media/rtp/stream_flow.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <srtp2/srtp.h>

namespace halvero::rtp {
namespace {

void ignoreSrtpEvent(srtp_event_data_t*) {}

// libsrtp keeps process-wide state; its initialisation must run exactly once.
void initialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        srtp_init();
        srtp_install_event_handler(ignoreSrtpEvent);
    });
}

bool equalsIgnoringCase(std::string_view text, std::string_view upper) {
    return text.size() == upper.size() &&
           std::equal(text.begin(), text.end(), upper.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

constexpr std::size_t kRtpHeaderBytes = 12;

// RFC 3550 A.1: how far a packet may be from the highest sequence number of its run, and
// how many packets in sequence make a run the one in use.
constexpr std::int64_t kMaxDropout = 3000;
constexpr std::int64_t kMaxMisorder = 100;
constexpr int kMinSequential = 2;

// ssrc is used only with ssrc_specific, in host order.
void fillPolicy(srtp_policy_t& policy, int suite, const std::uint8_t* key, bool outbound,
                std::optional<std::uint32_t> ssrc = std::nullopt) {
    std::memset(&policy, 0, sizeof policy);
    if (suite == StreamFlow::kSuiteAesCm128HmacSha1_32) {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
    } else {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    }
    // SRTCP always carries the 80-bit tag; the short tag is defined for SRTP only.
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    if (ssrc) {
        policy.ssrc.type = ssrc_specific;
        policy.ssrc.value = *ssrc;
    } else {
        policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    }
    policy.key = const_cast<std::uint8_t*>(key);
    policy.window_size = 128;
    // Repeated RFC 2833 packets reuse their sequence number; protect() admits a repeat
    // only when its bytes are identical to the packet sent before.
    policy.allow_repeat_tx = outbound ? 1 : 0;
    policy.next = nullptr;
}

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The index of a sequence number nearest to an index, as libsrtp estimates it: no
// rollover counter below zero.
std::int64_t nearestIndex(std::int64_t index, std::uint16_t sequence) {
    const auto step = static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - static_cast<std::uint16_t>(index)));
    const std::int64_t nearest = index + step;
    return nearest < 0 ? nearest + 0x10000 : nearest;
}

}  // namespace

StreamFlow::StreamFlow() { initialiseLibrary(); }

StreamFlow::~StreamFlow() {
    release(outbound_);
    release(inbound_);
    releaseRuns();
    OPENSSL_cleanse(lastPacket_.data(), lastPacket_.size());
}

std::string StreamFlow::generateMasterKey() {
    std::array<unsigned char, kMasterKeyBytes> raw{};
    std::array<unsigned char, kMasterKeyBase64Chars + 1> text{};
    std::string key;
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) == 1) {
        const int chars = EVP_EncodeBlock(text.data(), raw.data(), static_cast<int>(raw.size()));
        key.assign(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(chars));
    }
    OPENSSL_cleanse(raw.data(), raw.size());
    OPENSSL_cleanse(text.data(), text.size());
    return key;
}

bool StreamFlow::decodeMasterKey(std::string_view text, std::array<std::uint8_t, kMasterKeyBytes>& key) {
    key.fill(0);
    if (text.size() != kMasterKeyBase64Chars) return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
        if (!ok) return false;
    }
    // 40 characters decode to 30 bytes with no padding; EVP_DecodeBlock writes exactly that.
    std::array<unsigned char, kMasterKeyBase64Chars / 4 * 3> decoded{};
    const int bytes = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
    const bool ok = bytes == static_cast<int>(kMasterKeyBytes);
    if (ok) std::copy(decoded.begin(), decoded.end(), key.begin());
    OPENSSL_cleanse(decoded.data(), decoded.size());
    return ok;
}

bool StreamFlow::isInlineKeyMethod(std::string_view text) { return equalsIgnoringCase(text, "INLINE"); }

int StreamFlow::cryptoSuiteFromName(std::string_view name) {
    if (equalsIgnoringCase(name, "AES_CM_128_HMAC_SHA1_80")) return kSuiteAesCm128HmacSha1_80;
    if (equalsIgnoringCase(name, "AES_CM_128_HMAC_SHA1_32")) return kSuiteAesCm128HmacSha1_32;
    return kSuiteNone;
}

bool StreamFlow::setSendKey(const std::uint8_t* key, int suite, std::size_t keyLengthBytes) {
    std::lock_guard lock(protectMutex_);
    return setKey(outbound_, true, key, suite, keyLengthBytes);
}

bool StreamFlow::setReceiveKey(const std::uint8_t* key, int suite, std::size_t keyLengthBytes) {
    std::lock_guard lock(unprotectMutex_);
    if (holdsKey(inbound_, key, suite, keyLengthBytes)) return true;  // the runs stay as they are
    if (!setKey(inbound_, false, key, suite, keyLengthBytes)) {
        // A key refused before the old context went leaves the old runs working with it.
        if (!inbound_.ready) releaseRuns();
        return false;
    }
    releaseRuns();
    live_.context = createContext(inbound_, false);
    if (live_.context == nullptr) {
        release(inbound_);
        return false;
    }
    return true;
}

bool StreamFlow::setKey(Direction& direction, bool outbound, const std::uint8_t* key, int suite,
                        std::size_t keyLengthBytes) {
    direction.keyed = true;
    if (key == nullptr || keyLengthBytes != kMasterKeyBytes) return false;
    if (holdsKey(direction, key, suite, keyLengthBytes)) return true;
    release(direction);
    if (suite != kSuiteAesCm128HmacSha1_32 && suite != kSuiteAesCm128HmacSha1_80) return false;
    direction.suite = suite;
    std::memcpy(direction.key.data(), key, kMasterKeyBytes);
    direction.context = createContext(direction, outbound);
    if (direction.context == nullptr) {
        OPENSSL_cleanse(direction.key.data(), direction.key.size());
        return false;
    }
    direction.ready = true;
    return true;
}

bool StreamFlow::holdsKey(const Direction& direction, const std::uint8_t* key, int suite,
                          std::size_t keyLengthBytes) {
    return direction.ready && key != nullptr && keyLengthBytes == kMasterKeyBytes && direction.suite == suite &&
           std::memcmp(direction.key.data(), key, kMasterKeyBytes) == 0;
}

srtp_ctx_t_* StreamFlow::createContext(const Direction& direction, bool outbound) {
    srtp_policy_t policy;
    fillPolicy(policy, direction.suite, direction.key.data(), outbound);
    srtp_t context = nullptr;
    if (srtp_create(&context, &policy) != srtp_err_status_ok) return nullptr;
    return context;
}

void StreamFlow::release(Direction& direction) {
    release(direction.context);
    direction.ready = false;
    OPENSSL_cleanse(direction.key.data(), direction.key.size());
}

void StreamFlow::release(srtp_ctx_t_*& context) {
    if (context != nullptr) srtp_dealloc(context);
    context = nullptr;
}

void StreamFlow::releaseRuns() {
    release(live_.context);
    release(other_.context);
    release(spare_);
    live_ = Run{};
    other_ = Run{};
}

bool StreamFlow::repeatIsIdentical(const std::uint8_t* packet, int lengthBytes) {
    const auto length = static_cast<std::size_t>(lengthBytes);
    if (length < kRtpHeaderBytes) return true;  // libsrtp refuses it anyway
    const bool sameIndex = lastPacket_.size() >= kRtpHeaderBytes &&
                           std::memcmp(lastPacket_.data() + 2, packet + 2, 2) == 0 &&   // sequence
                           std::memcmp(lastPacket_.data() + 8, packet + 8, 4) == 0;     // SSRC
    if (sameIndex) {
        return lastPacket_.size() == length && std::memcmp(lastPacket_.data(), packet, length) == 0;
    }
    OPENSSL_cleanse(lastPacket_.data(), lastPacket_.size());
    lastPacket_.assign(packet, packet + length);
    return true;
}

bool StreamFlow::protect(std::uint8_t* packet, int& lengthBytes, std::size_t capacityBytes, PacketKind kind) {
    std::lock_guard lock(protectMutex_);
    if (!outbound_.ready) return !outbound_.keyed;
    if (packet == nullptr || lengthBytes <= 0 ||
        static_cast<std::size_t>(lengthBytes) + kMaxTrailerBytes > capacityBytes) {
        return false;
    }
    srtp_err_status_t status;
    if (kind == PacketKind::Rtp) {
        if (!repeatIsIdentical(packet, lengthBytes)) return false;
        status = srtp_protect(outbound_.context, packet, &lengthBytes);
    } else {
        status = srtp_protect_rtcp(outbound_.context, packet, &lengthBytes);
    }
    return status == srtp_err_status_ok;
}

bool StreamFlow::unprotect(std::uint8_t* packet, int& lengthBytes, PacketKind kind) {
    std::lock_guard lock(unprotectMutex_);
    if (!inbound_.ready) return !inbound_.keyed;
    if (packet == nullptr || lengthBytes <= 0) return false;
    if (kind == PacketKind::Rtp) return unprotectRtp(packet, lengthBytes);
    return srtp_unprotect_rtcp(inbound_.context, packet, &lengthBytes) == srtp_err_status_ok;
}

namespace {

bool isNear(std::int64_t maxIndex, std::uint16_t sequence) {
    const std::int64_t step = nearestIndex(maxIndex, sequence) - maxIndex;
    return step >= -kMaxMisorder && step < kMaxDropout;
}

// Behind the run, back to its first packet: a replay of one of its packets (or of one so
// late that it is of no use), never a new numbering.
bool isBehind(std::int64_t firstIndex, std::int64_t maxIndex, std::uint16_t sequence) {
    const std::int64_t index = nearestIndex(maxIndex, sequence);
    return index < maxIndex && index >= firstIndex;
}

bool unprotectIn(srtp_ctx_t_* context, std::uint8_t* packet, int& lengthBytes) {
    return srtp_unprotect(context, packet, &lengthBytes) == srtp_err_status_ok;
}

}  // namespace

bool StreamFlow::unprotectRtp(std::uint8_t* packet, int& lengthBytes) {
    if (static_cast<std::size_t>(lengthBytes) < kRtpHeaderBytes) return false;
    const std::uint16_t sequence = read16(packet + 2);
    const std::uint32_t ssrc = read32(packet + 8);
    // Moves a run's highest index on; true when the packet was the next in sequence.
    const auto advance = [sequence](Run& run) {
        const std::int64_t index = nearestIndex(run.maxIndex, sequence);
        const bool next = index == run.maxIndex + 1;
        run.maxIndex = std::max(run.maxIndex, index);
        return next;
    };

    if (live_.seen && ssrc == live_.ssrc && isNear(live_.maxIndex, sequence)) {
        if (!unprotectIn(live_.context, packet, lengthBytes)) return false;
        advance(live_);
        return true;
    }
    if (other_.seen && ssrc == other_.ssrc && isNear(other_.maxIndex, sequence)) {
        if (!unprotectIn(other_.context, packet, lengthBytes)) return false;
        other_.inSequence = advance(other_) ? other_.inSequence + 1 : 1;
        if (other_.inSequence >= kMinSequential) {
            std::swap(live_, other_);
            other_.inSequence = 0;
        }
        return true;
    }
    if (!live_.seen || ssrc != live_.ssrc) {
        // The first packet, or another source: libsrtp keeps a stream per SSRC in the live
        // context, starting a new one at rollover counter 0. The live run follows the
        // source last heard; of a source heard before, it knows no first index, so any
        // packet behind it counts as a replay.
        std::uint32_t roc = 0;
        const bool known = srtp_get_stream_roc(live_.context, ssrc, &roc) == srtp_err_status_ok;
        if (!unprotectIn(live_.context, packet, lengthBytes)) return false;
        srtp_get_stream_roc(live_.context, ssrc, &roc);
        const std::int64_t index = static_cast<std::int64_t>(roc) << 16 | sequence;
        live_.seen = true;
        live_.ssrc = ssrc;
        live_.maxIndex = index;
        live_.firstIndex = known ? 0 : index;
        return true;
    }
    if (isBehind(live_.firstIndex, live_.maxIndex, sequence)) return false;
    if (other_.seen && ssrc == other_.ssrc && isBehind(other_.firstIndex, other_.maxIndex, sequence)) return false;
    return followNewNumbering(packet, lengthBytes, ssrc, sequence);
}

bool StreamFlow::followNewNumbering(std::uint8_t* packet, int& lengthBytes, std::uint32_t ssrc,
                                    std::uint16_t sequence) {
    if (spare_ == nullptr) spare_ = createContext(inbound_, false);
    if (spare_ == nullptr) return false;
    const auto continued = static_cast<std::uint32_t>(nearestIndex(live_.maxIndex, sequence) >> 16);
    const auto authenticates = [&](std::uint32_t roc) {
        // A rollover counter other than 0 needs a stream of this SSRC to be set on; with
        // none, libsrtp reads the index with rollover counter 0 by itself.
        if (srtp_set_stream_roc(spare_, ssrc, roc) != srtp_err_status_ok && roc != 0) {
            srtp_policy_t policy;
            fillPolicy(policy, inbound_.suite, inbound_.key.data(), false, ssrc);
            if (srtp_add_stream(spare_, &policy) != srtp_err_status_ok ||
                srtp_set_stream_roc(spare_, ssrc, roc) != srtp_err_status_ok) {
                return false;
            }
        }
        return unprotectIn(spare_, packet, lengthBytes);
    };
    std::uint32_t roc = continued;
    if (!authenticates(roc)) {
        if (roc == 0 || !authenticates(0)) return false;
        roc = 0;
    }
    release(other_.context);
    other_ = Run{};
    other_.context = std::exchange(spare_, nullptr);
    other_.seen = true;
    other_.ssrc = ssrc;
    other_.firstIndex = static_cast<std::int64_t>(roc) << 16 | sequence;
    other_.maxIndex = other_.firstIndex;
    other_.inSequence = 1;
    return true;
}

bool StreamFlow::inboundReady() const {
    std::lock_guard lock(unprotectMutex_);
    return inbound_.ready;
}

bool StreamFlow::outboundReady() const {
    std::lock_guard lock(protectMutex_);
    return outbound_.ready;
}

}  // namespace halvero::rtp
