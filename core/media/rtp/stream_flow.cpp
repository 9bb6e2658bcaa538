#include "core/media/rtp/stream_flow.h"

#include <algorithm>
#include <cctype>
#include <cstring>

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

}  // namespace

StreamFlow::StreamFlow() { initialiseLibrary(); }

StreamFlow::~StreamFlow() {
    release(outbound_);
    release(inbound_);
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
    return setKey(inbound_, false, key, suite, keyLengthBytes);
}

bool StreamFlow::setKey(Direction& direction, bool outbound, const std::uint8_t* key, int suite,
                        std::size_t keyLengthBytes) {
    direction.keyed = true;
    if (key == nullptr || keyLengthBytes != kMasterKeyBytes) return false;
    if (direction.ready && direction.suite == suite &&
        std::memcmp(direction.key.data(), key, kMasterKeyBytes) == 0) {
        return true;
    }
    release(direction);

    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    if (suite == kSuiteAesCm128HmacSha1_32) {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
    } else if (suite == kSuiteAesCm128HmacSha1_80) {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    } else {
        return false;
    }
    // SRTCP always carries the 80-bit tag; the short tag is defined for SRTP only.
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    direction.suite = suite;
    std::memcpy(direction.key.data(), key, kMasterKeyBytes);
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = direction.key.data();
    policy.window_size = 128;
    // Repeated RFC 2833 packets reuse their sequence number; protect() admits a repeat
    // only when its bytes are identical to the packet sent before.
    policy.allow_repeat_tx = outbound ? 1 : 0;
    policy.next = nullptr;

    srtp_t context = nullptr;
    if (srtp_create(&context, &policy) != srtp_err_status_ok) {
        OPENSSL_cleanse(direction.key.data(), direction.key.size());
        return false;
    }
    direction.context = context;
    direction.ready = true;
    return true;
}

void StreamFlow::release(Direction& direction) {
    if (direction.context != nullptr) srtp_dealloc(direction.context);
    direction.context = nullptr;
    direction.ready = false;
    OPENSSL_cleanse(direction.key.data(), direction.key.size());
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
    const srtp_err_status_t status = kind == PacketKind::Rtp
                                         ? srtp_unprotect(inbound_.context, packet, &lengthBytes)
                                         : srtp_unprotect_rtcp(inbound_.context, packet, &lengthBytes);
    return status == srtp_err_status_ok;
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
