/*
 * Turns a message-waiting body into a MessageSummary, one "name: value" line at a time. The small
 * take functions consume a view from the front, and parseCounts chains them to read the count
 * lines. A missing or malformed Messages-Waiting line rejects the whole body, while unreadable
 * counts leave their fields as they were. When a line is repeated, the last readable one wins.
 */
#include "core/sip/message_summary.h"

#include <climits>

#include "core/sip/sip_token.h"

namespace halvero::sip {
namespace {

// The CR is stripped at the end because the body is split at LF alone.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Reads digits at the front of s; false when there are none.
bool takeNumber(std::string_view& s, int& out) {
    s = trim(s);
    size_t i = 0;
    long long value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value = value * 10 + (s[i] - '0');
        // Clamping after each digit keeps the next multiplication far within long long:
        // "99999999999" gives 2147483647.
        if (value > INT_MAX)
            value = INT_MAX;
        ++i;
    }
    if (i == 0)
        return false;
    out = static_cast<int>(value);
    s.remove_prefix(i);
    return true;
}

// Skips blanks first, and they stay consumed even when the character does not match.
bool takeChar(std::string_view& s, char c) {
    s = trim(s);
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

// "new/old" optionally followed by " (urgentNew/urgentOld)".
std::optional<MessageCounts> parseCounts(std::string_view value) {
    MessageCounts counts;
    if (!takeNumber(value, counts.newMessages) || !takeChar(value, '/') ||
        !takeNumber(value, counts.oldMessages))
        return std::nullopt;
    // The urgent part is read from a copy into a scratch object, so it counts only when complete.
    // "2/8 (0/2)" gives 2 new, 8 old, 0 and 2 urgent; "2/8 (0/" still gives 2 and 8.
    std::string_view rest = value;
    MessageCounts urgent;
    if (takeChar(rest, '(') && takeNumber(rest, urgent.urgentNewMessages) && takeChar(rest, '/') &&
        takeNumber(rest, urgent.urgentOldMessages) && takeChar(rest, ')')) {
        counts.urgentNewMessages = urgent.urgentNewMessages;
        counts.urgentOldMessages = urgent.urgentOldMessages;
    }
    return counts;
}

std::string accountText(std::string_view uri) {
    uri = trim(uri);
    if (!uri.empty() && uri.front() == '<') {
        uri.remove_prefix(1);
        uri = uri.substr(0, uri.find('>'));
    }
    const size_t colon = uri.find(':');
    if (colon == std::string_view::npos)
        return {};
    const std::string_view scheme = uri.substr(0, colon);
    std::string_view rest = uri.substr(colon + 1);
    // Parameters go before the search for '@', so one inside them is not taken for the end of the
    // user part.
    rest = rest.substr(0, rest.find_first_of(";?>"));
    std::string_view user;
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        user = user.substr(0, user.find(':'));  // drop a password
    }
    std::string_view host = rest;
    // An IPv6 host has colons of its own, so it ends at its bracket instead of at the first colon.
    if (!host.empty() && host.front() == '[')
        host = host.substr(0, host.find(']') + 1);
    else
        host = host.substr(0, host.find(':'));
    std::string text;
    text.reserve(scheme.size() + user.size() + host.size() + 2);
    text.append(scheme).append(":").append(user).append("@").append(host);
    return text;
}

}  // namespace

std::optional<MessageSummary> parseMessageSummary(std::string_view body) {
    MessageSummary summary;
    bool sawWaiting = false;
    while (!body.empty()) {
        const size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        // The last line may lack its LF. Without this test npos + 1 would wrap to 0 and the loop
        // would read the same line forever.
        body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (equalsNoCase(name, "Messages-Waiting")) {
            if (equalsNoCase(value, "yes"))
                summary.messagesWaiting = true;
            else if (equalsNoCase(value, "no"))
                summary.messagesWaiting = false;
            else
                return std::nullopt;
            sawWaiting = true;
        } else if (equalsNoCase(name, "Message-Account")) {
            summary.account = accountText(value);
        } else if (equalsNoCase(name, "Voice-Message")) {
            if (auto counts = parseCounts(value))
                summary.voice = *counts;
        } else if (equalsNoCase(name, "Fax-Message")) {
            if (auto counts = parseCounts(value))
                summary.fax = *counts;
        }
    }
    if (!sawWaiting)
        return std::nullopt;
    return summary;
}

}  // namespace halvero::sip
