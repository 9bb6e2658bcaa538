/*
 * Gives a request whose top Via has no branch a computed one, and cuts that branch out of
 * responses again. Both directions locate the first value of the top Via with findTopVia and agree
 * on one fixed shape: the marker text followed by 16 hex digits. The inbound side first inserts
 * zeros in place of the digits, because the fields to hash come from libre's decoding, which needs
 * a branch to succeed. No table links request and response: the marker alone tells the outbound
 * side what to remove.
 */
#include "core/sip/legacy_branch.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>

#include "core/sip/wire_text.h"

namespace halvero::sip {
namespace {

// The magic cookie marks the branch as RFC 3261's; what follows marks it as ours.
constexpr std::string_view kMadeBranch = ";branch=z9hG4bK.rfc2543.";
// Must stay as long as the hex text that replaces it, since withoutLegacyBranch cuts by this
// length.
constexpr std::string_view kPending = "0000000000000000";
constexpr size_t kMaxHeadBytes = 64 * 1024;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Where the first value of the top Via ends (at its comma or its line's end), or npos
// when the head has no Via line.
struct TopVia {
    size_t valueStart = std::string_view::npos;
    size_t valueEnd = std::string_view::npos;
};

// Offsets in the result count from the start of the message, not of the line, so callers can cut
// the message with them directly.
TopVia findTopVia(std::string_view message) {
    const size_t headEnd = message.find("\r\n\r\n");
    if (headEnd == std::string_view::npos || headEnd > kMaxHeadBytes) return {};
    // Starting at the first CRLF skips the start line. The last header line ends at headEnd, which
    // stops the loop before the body.
    size_t at = message.find("\r\n");
    while (at != std::string_view::npos && at < headEnd) {
        const size_t lineStart = at + 2;
        const size_t lineEnd = message.find("\r\n", lineStart);
        const std::string_view line = message.substr(lineStart, lineEnd - lineStart);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view name = line.substr(0, colon);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
            // The compact form "v" counts as Via too.
            if ((name.size() == 3 && startsWithIgnoringCase(name, "via")) ||
                (name.size() == 1 && (name[0] == 'v' || name[0] == 'V'))) {
                const size_t comma = line.find(',', colon + 1);
                TopVia via;
                via.valueStart = lineStart + colon + 1;
                // In "Via: SIP/2.0/UDP a, SIP/2.0/UDP b" the value ends at the comma, so the
                // second hop is left untouched.
                via.valueEnd = lineStart + (comma == std::string_view::npos ? line.size() : comma);
                return via;
            }
        }
        at = lineEnd;
    }
    return {};
}

bool hasBranch(std::string_view via) {
    for (size_t at = via.find(';'); at != std::string_view::npos; at = via.find(';', at + 1)) {
        std::string_view parameter = via.substr(at + 1);
        while (!parameter.empty() && (parameter.front() == ' ' || parameter.front() == '\t'))
            parameter.remove_prefix(1);
        if (startsWithIgnoringCase(parameter, "branch")) return true;
    }
    return false;
}

uint64_t fnv1a(uint64_t hash, std::string_view part) {
    for (const char c : part) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    // A separator, so that moving bytes between parts changes the hash.
    hash ^= 0xff;
    return hash * 1099511628211ull;
}

// An absent field, such as a missing From tag, is hashed as empty text.
std::string_view view(const struct pl& value) {
    return value.p ? std::string_view(value.p, value.l) : std::string_view();
}

}  // namespace

std::optional<std::string> withLegacyBranch(std::string_view datagram) {
    if (datagram.substr(0, 4) == "SIP/") return std::nullopt;
    const TopVia via = findTopVia(datagram);
    if (via.valueStart == std::string_view::npos) return std::nullopt;
    std::string_view value = datagram.substr(via.valueStart, via.valueEnd - via.valueStart);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (hasBranch(value)) return std::nullopt;
    // Blanks before the comma or line end stay behind the inserted branch. The value keeps
    // pointing into the datagram, so changing the copy does not disturb the hash input.
    const size_t insertAt = via.valueStart + value.size();
    std::string made(datagram.substr(0, insertAt));
    made += kMadeBranch;
    const size_t hashAt = made.size();
    made += kPending;
    made += datagram.substr(insertAt);

    // The request's method is left out: its CANCEL and the ACK of a refusal name the
    // same transaction. The To tag is too, which the ACK has and the INVITE had not.
    uint64_t hash = 1469598103934665603ull;
    const bool decoded = withDecoded(made, [&](const sip_msg& msg) {
        hash = fnv1a(hash, view(msg.ruri));
        hash = fnv1a(hash, view(msg.from.tag));
        hash = fnv1a(hash, view(msg.callid));
        hash = fnv1a(hash, std::to_string(msg.cseq.num));
        hash = fnv1a(hash, value);
    });
    if (!decoded) return std::nullopt;
    // Sixteen digits and the NUL; the zero padding keeps small hashes at full length, so the
    // replacement moves no other byte.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    made.replace(hashAt, kPending.size(), hex);
    return made;
}

std::optional<std::string> withoutLegacyBranch(std::string_view message) {
    if (message.substr(0, 4) != "SIP/") return std::nullopt;
    const TopVia via = findTopVia(message);
    if (via.valueStart == std::string_view::npos) return std::nullopt;
    const std::string_view value = message.substr(via.valueStart, via.valueEnd - via.valueStart);
    const size_t at = value.find(kMadeBranch);
    if (at == std::string_view::npos) return std::nullopt;
    // The marker has 24 characters and the digits 16, so 40 are cut. Parameters behind them stay;
    // a value too short to hold all 40 is left alone.
    const size_t end = at + kMadeBranch.size() + kPending.size();
    if (end > value.size()) return std::nullopt;
    std::string out(message.substr(0, via.valueStart + at));
    out += message.substr(via.valueStart + end);
    return out;
}

}  // namespace halvero::sip
