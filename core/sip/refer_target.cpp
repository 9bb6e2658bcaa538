/*
 * Turns one Refer-To value into the request URI and Replaces value of an INVITE, or refuses it.
 * readReferTo cuts the URI out of the value, checks its scheme, then walks the URI's parameters
 * and its embedded headers, and returns null at the first thing it does not accept. Only the
 * Replaces value is handed on unescaped; uri and target keep their escapes as received.
 */
#include "core/sip/refer_target.h"

#include "core/sip/sip_token.h"

namespace halvero::sip {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoded; null for a broken escape or one that yields a CR, LF or NUL.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%41" passes and gives 'A' (4 * 16 + 1 = 65),
            // "%4" at the end is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

bool printable(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the test
        // below 0x20; the cast lets it through.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::optional<ReferTarget> readReferTo(std::string_view value) {
    if (value.size() > kReferToMaxBytes || !printable(value)) return std::nullopt;
    std::string_view uri;
    const size_t open = value.find('<');
    if (open != std::string_view::npos) {
        const size_t close = value.find('>', open);
        if (close == std::string_view::npos) return std::nullopt;
        uri = value.substr(open + 1, close - open - 1);
        // Only header parameters may follow; a second address would be a second target.
        const std::string_view after = value.substr(close + 1);
        if (after.find_first_of("<,") != std::string_view::npos) return std::nullopt;
    } else {
        // Without brackets parameters belong to the header and a '?' cannot appear.
        uri = value.substr(0, value.find(';'));
        while (!uri.empty() && uri.front() == ' ') uri.remove_prefix(1);
        while (!uri.empty() && uri.back() == ' ') uri.remove_suffix(1);
        if (uri.find_first_of("?,") != std::string_view::npos) return std::nullopt;
    }
    // The decoded text is thrown away: this call only makes sure that every escape in the URI can
    // be decoded and hides no line end.
    if (uri.empty() || !unescape(uri)) return std::nullopt;
    const size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = uri.substr(0, colon);
    if (!equalsNoCase(scheme, "sip") && !equalsNoCase(scheme, "sips")) return std::nullopt;
    if (uri.find_first_of(" \t") != std::string_view::npos) return std::nullopt;

    ReferTarget result;
    result.uri = std::string(uri);
    const size_t question = uri.find('?');
    const std::string_view address = uri.substr(0, question);
    // Refuses a URI with nothing between the scheme and the headers: in "sip:?Replaces=x" the
    // address is "sip:", so 3 + 1 reaches its size of 4.
    if (colon + 1 >= address.size()) return std::nullopt;

    // Parameters: a method other than INVITE asks for something we do not do.
    const size_t semicolon = address.find(';');
    // The target is rebuilt parameter by parameter, leaving out method and empty ones:
    // "sip:a@b;method=INVITE;transport=tcp" becomes "sip:a@b;transport=tcp".
    result.target = std::string(address.substr(0, semicolon));
    if (semicolon != std::string_view::npos) {
        std::string_view params = address.substr(semicolon + 1);
        while (true) {
            const size_t end = params.find(';');
            const std::string_view param = params.substr(0, end);
            const size_t equals = param.find('=');
            const std::string_view name = param.substr(0, equals);
            if (equalsNoCase(name, "method")) {
                if (equals == std::string_view::npos || !equalsNoCase(param.substr(equals + 1), "INVITE"))
                    return std::nullopt;
            } else if (!param.empty()) {
                result.target += ';';
                result.target += param;
            }
            if (end == std::string_view::npos) break;
            params.remove_prefix(end + 1);
        }
    }

    if (question != std::string_view::npos) {
        std::string_view headers = uri.substr(question + 1);
        while (true) {
            const size_t end = headers.find('&');
            const std::string_view header = headers.substr(0, end);
            const size_t equals = header.find('=');
            // The name as written: an escaped name would hide another header.
            if (equals == std::string_view::npos || !equalsNoCase(header.substr(0, equals), "Replaces") ||
                !result.replaces.empty())
                return std::nullopt;
            auto replaces = unescape(header.substr(equals + 1));
            // Decoding can bring back control characters that the check on the whole value saw
            // only as escapes, such as %09, so the result is checked again.
            if (!replaces || replaces->empty() || !printable(*replaces)) return std::nullopt;
            result.replaces = std::move(*replaces);
            if (end == std::string_view::npos) break;
            headers.remove_prefix(end + 1);
        }
    }
    return result;
}

}  // namespace halvero::sip
