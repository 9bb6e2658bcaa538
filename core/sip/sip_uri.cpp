/*
 * Splits SIP address text into parts and builds registrar, account and Contact forms from them.
 * parseUri does the reading for registrarUri and contactUserOf, which fall back to the unchanged
 * text and to "halvero" when it fails. It collects into a local UriParts and moves that out only
 * at the end, so a false result leaves the caller's out untouched.
 */
#include "core/sip/sip_uri.h"

#include <charconv>

namespace halvero::sip {

bool parseUri(const std::string& text, UriParts& out) {
    std::string_view s = text;
    const size_t open = s.find('<');
    if (open != std::string_view::npos) {
        s.remove_prefix(open + 1);
        s = s.substr(0, s.find('>'));
    }
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    const size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    UriParts parts;
    parts.scheme = std::string(s.substr(0, colon));
    std::string_view rest = s.substr(colon + 1);
    rest = rest.substr(0, rest.find_first_of(";?> "));
    // The last '@' divides user from host, so an earlier one stays in the user part.
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view user = rest.substr(0, at);
        // A password after the user is dropped: "al:pw" gives "al".
        parts.user = std::string(user.substr(0, user.find(':')));
        rest = rest.substr(at + 1);
    }
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        // An IPv6 address contains colons itself, so the port is looked for only after ']'. The
        // host keeps its brackets.
        const size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return false;
        parts.host = std::string(rest.substr(0, close + 1));
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest.front() == ':')
            portText = rest.substr(1);
    } else {
        const size_t portColon = rest.find(':');
        parts.host = std::string(rest.substr(0, portColon));
        if (portColon != std::string_view::npos)
            portText = rest.substr(portColon + 1);
    }
    if (parts.host.empty())
        return false;
    // A colon with nothing after it counts as no port.
    if (!portText.empty()) {
        int port = 0;
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // from_chars stops at the first character that does not fit, so "50x" is caught by the end
        // check. It also accepts a minus sign, hence the lower bound.
        if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 ||
            port > 65535)
            return false;
        parts.port = port;
    }
    out = std::move(parts);
    return true;
}

std::string registrarUri(const std::string& aor) {
    UriParts uri;
    if (!parseUri(aor, uri))
        return aor;
    std::string text = uri.scheme + ":" + uri.host;
    if (uri.port != 0)
        text += ":" + std::to_string(uri.port);
    return text;
}

std::string accountText(const UriParts& uri) {
    std::string text = uri.scheme + ":" + uri.user + "@" + uri.host;
    if (uri.port != 0)
        text += ":" + std::to_string(uri.port);
    return text;
}

std::string contactUserOf(const std::string& aor) {
    UriParts uri;
    return parseUri(aor, uri) && !uri.user.empty() ? uri.user : "halvero";
}

}  // namespace halvero::sip
