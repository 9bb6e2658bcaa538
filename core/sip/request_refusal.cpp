/*
 * Decides from a decoded request alone whether to refuse it, and with which status and extra
 * header lines. refusalFor runs its checks in a fixed order and returns at the first that fails,
 * so a malformed message gets 400 before its extensions (420) or its content (415) are looked at.
 * The helpers above it scan the libre header list and keep no state between calls.
 */
#include "core/sip/request_refusal.h"

#include <strings.h>

#include <string_view>
#include <vector>

#include "core/sip/wire_text.h"

namespace halvero::sip {
namespace {

// Exact comparison, as SIP method names are case-sensitive.
bool isMethod(const sip_msg& msg, const char* method) { return pl_strcmp(&msg.met, method) == 0; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Every value of the header, split at commas (libre keeps a header line whole).
std::vector<std::string> listValues(const sip_msg& msg, enum sip_hdrid id) {
    // Repeated header lines add to one list in message order, and empty items are dropped: "a, ,b"
    // gives a and b.
    std::vector<std::string> values;
    for (struct le* element = list_head(&msg.hdrl); element; element = element->next) {
        const auto* header = static_cast<const struct sip_hdr*>(element->data);
        if (header->id != id) continue;
        std::string_view rest(header->val.p ? header->val.p : "", header->val.p ? header->val.l : 0);
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view value = trimmed(rest.substr(0, comma));
            if (!value.empty()) values.emplace_back(value);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return values;
}

bool supported(const std::string& tag) {
    std::string_view tags(kSupportedOptionTags);
    while (!tags.empty()) {
        const size_t comma = tags.find(',');
        const std::string_view known = trimmed(tags.substr(0, comma));
        // Comparing lengths first keeps a mere prefix such as "replace" from passing; the compare
        // is bounded because a view cut at a comma has no NUL at its end.
        if (known.size() == tag.size() && strncasecmp(known.data(), tag.data(), tag.size()) == 0) return true;
        tags = comma == std::string_view::npos ? std::string_view() : tags.substr(comma + 1);
    }
    return false;
}

bool headerTwice(const sip_msg& msg) {
    // Content-Length is left to lengthsDisagree, which lets repeats pass when they agree.
    for (const enum sip_hdrid id : {SIP_HDR_TO, SIP_HDR_FROM, SIP_HDR_CALL_ID, SIP_HDR_CSEQ, SIP_HDR_MAX_FORWARDS})
        if (sip_msg_hdr_count(&msg, id) > 1) return true;
    return false;
}

bool lengthsDisagree(const sip_msg& msg) {
    const struct pl* first = nullptr;
    for (struct le* element = list_head(&msg.hdrl); element; element = element->next) {
        const auto* header = static_cast<const struct sip_hdr*>(element->data);
        if (header->id != SIP_HDR_CONTENT_LENGTH) continue;
        // The first value is the yardstick for later ones, compared as numbers, so 5 and 05 agree.
        if (!first) {
            first = &header->val;
        } else if (pl_u32(first) != pl_u32(&header->val)) {
            return true;
        }
    }
    return false;
}

}  // namespace

RequestRefusal refusalFor(const sip_msg& msg) {
    if (!msg.req || isMethod(msg, "ACK")) return {};
    const size_t bodyBytes = msg.mb ? mbuf_get_left(msg.mb) : 0;
    if (headerTwice(msg) || lengthsDisagree(msg)) return {400, "Bad Request", {}};
    // A stated length of 10 with 4 bytes left is refused; one shorter than what is left passes.
    if (pl_isset(&msg.clen) && pl_u32(&msg.clen) > bodyBytes) return {400, "Bad Request", {}};
    // Without a Content-Length (allowed over UDP) the rest of the datagram is the body;
    // line ends a sender left after the head are none.
    const std::string_view rest = bodyText(msg);
    // A stated length of 0 means no body, whatever bytes follow.
    const bool body = pl_isset(&msg.clen) ? pl_u32(&msg.clen) > 0
                                          : rest.find_first_not_of(" \t\r\n") != std::string_view::npos;
    if (body && !pl_isset(&msg.ctyp.type)) return {400, "Bad Request", {}};

    if (!isMethod(msg, "CANCEL")) {
        std::string unknown;
        // "Require: replaces, foo, bar" is answered with "Unsupported: foo, bar".
        for (const std::string& tag : listValues(msg, SIP_HDR_REQUIRE))
            if (!supported(tag)) unknown += (unknown.empty() ? "" : ", ") + tag;
        if (!unknown.empty()) return {420, "Bad Extension", "Unsupported: " + unknown + "\r\n"};
    }
    for (const std::string& encoding : listValues(msg, SIP_HDR_CONTENT_ENCODING)) {
        if (strcasecmp(encoding.c_str(), "identity") != 0)
            return {415, "Unsupported Media Type", "Accept-Encoding: identity\r\n"};
    }
    if (body && isMethod(msg, "INVITE") && !msg_ctype_cmp(&msg.ctyp, "application", "sdp"))
        return {415, "Unsupported Media Type", "Accept: application/sdp\r\n"};
    return {};
}

}  // namespace halvero::sip
