#include "core/sip/sdp_crypto.h"

#include <optional>

#include "core/media/rtp/stream_flow.h"
#include "core/sip/sdp_text.h"

namespace halvero::sip {

namespace {

using sdp_text::nextToken;
using sdp_text::parseDecimal;

bool isBase64Of30Bytes(std::string_view text) {
    if (text.size() != rtp::StreamFlow::kMasterKeyBase64Chars) return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// "2^20" or "1048576".
bool isLifetime(std::string_view text) {
    if (text.starts_with("2^")) return parseDecimal(text.substr(2), 64).has_value();
    return parseDecimal(text, 0xFFFFFFFFFFFFLL).has_value();
}

// "1:4": MKI value and its length in bytes (RFC 4568: 1 to 128).
bool isMki(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const auto value = parseDecimal(text.substr(0, colon), 0x7FFFFFFFFFFFLL);
    const auto length = parseDecimal(text.substr(colon + 1), 128);
    return value && length && *length >= 1;
}

// "inline:" key ["|" lifetime] ["|" MKI ":" length]. The key text, or nothing when the
// method is not one whose key we can use or a part is malformed.
std::optional<std::string> parseKeyParameter(std::string_view parameter, bool& hasMki) {
    hasMki = false;
    const std::size_t colon = parameter.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (!rtp::StreamFlow::isInlineKeyMethod(parameter.substr(0, colon))) return std::nullopt;
    std::string_view info = parameter.substr(colon + 1);
    const std::size_t bar = info.find('|');
    const std::string_view key = info.substr(0, bar);
    if (!isBase64Of30Bytes(key)) return std::nullopt;
    if (bar == std::string_view::npos) return std::string(key);
    // At most one lifetime, then at most one MKI, each after a "|".
    bool lifetimeAllowed = true;
    bool mkiSeen = false;
    std::string_view rest = info.substr(bar + 1);
    while (true) {
        const std::size_t next = rest.find('|');
        const std::string_view part = rest.substr(0, next);
        if (part.find(':') != std::string_view::npos) {
            if (mkiSeen || !isMki(part)) return std::nullopt;
            mkiSeen = true;
            hasMki = true;
        } else if (!lifetimeAllowed || !isLifetime(part)) {
            return std::nullopt;
        }
        lifetimeAllowed = false;
        if (next == std::string_view::npos) break;
        rest = rest.substr(next + 1);
    }
    return std::string(key);
}

}  // namespace

CryptoAttribute parseCryptoAttribute(std::string_view value) {
    CryptoAttribute result;
    std::string_view rest = value;
    const auto tag = parseDecimal(nextToken(rest), 999999999);
    if (!tag) return result;
    result.tag = static_cast<int>(*tag);
    result.suite = rtp::StreamFlow::cryptoSuiteFromName(nextToken(rest));
    if (result.suite == 0) return result;
    // Key parameters are separated by ";"; the last one read is the key in use. Session
    // parameters after them are not used.
    std::string_view keys = nextToken(rest);
    while (true) {
        const std::size_t semicolon = keys.find(';');
        const auto key = parseKeyParameter(keys.substr(0, semicolon), result.hasMki);
        if (!key) {
            result.key.clear();
            break;
        }
        result.key = *key;
        if (semicolon == std::string_view::npos) break;
        keys = keys.substr(semicolon + 1);
    }
    if (result.key.empty()) result.suite = 0;
    return result;
}

CryptoAttribute chooseCryptoAttribute(const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        CryptoAttribute attribute = parseCryptoAttribute(value);
        if (attribute.suite != 0 && !attribute.key.empty() && !attribute.hasMki) return attribute;
    }
    return {};
}

}  // namespace halvero::sip
