/*
 * Recognises a raw request of a SIP version other than 2.0 and builds the text of its 505
 * response. The start line is judged first, and only a request line with a usable method, URI and
 * version sets foreignRequest. The identifying headers are judged after that, and a failure there
 * leaves the answer empty while the flag stays set. The helpers here keep no state between calls.
 */
#include "core/sip/version_refusal.h"

#include "core/sip/raw_request.h"
#include "core/sip/sip_token.h"

#include <optional>
#include <vector>

namespace halvero::sip {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "SIP/" 1*DIGIT "." 1*DIGIT, the name in any case (RFC 3261 7.1).
bool isVersion(std::string_view text) {
    if (text.size() < 4 || !equalsNoCase(text.substr(0, 4), "SIP/"))
        return false;
    text.remove_prefix(4);
    // For "SIP/7.0" the rest is "7.0" with the dot at 1. ".0" and "7." fail here, and a second dot
    // fails the digit test below.
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != dot && !isDigit(text[i]))
            return false;
    }
    return true;
}

// The request URI: some scheme's absolute URI, no spaces or control characters.
bool isRequestUri(std::string_view text) {
    return !text.empty() && text.find(':') != std::string_view::npos &&
           text.find_first_of(" \t") == std::string_view::npos && !hasControl(text);
}

// "number LWS method" with the number within 2^31 - 1 (RFC 3261 8.1.1.5).
bool cseqNames(std::string_view cseq, std::string_view method) {
    size_t digits = 0;
    uint64_t number = 0;
    while (digits < cseq.size() && isDigit(cseq[digits])) {
        number = number * 10 + uint64_t(cseq[digits] - '0');
        // Stopping at the eleventh digit keeps number far from overflow, leading zeros included. A
        // ten-digit 2147483648 gets through here and fails the range test below.
        if (++digits > 10)
            return false;
    }
    if (digits == 0 || number > 0x7fffffffu || digits == cseq.size() ||
        (cseq[digits] != ' ' && cseq[digits] != '\t'))
        return false;
    return trimBlanks(cseq.substr(digits)) == method;
}

bool single(const std::vector<std::string>& values) {
    return values.size() == 1 && !values.front().empty();
}

}  // namespace

VersionRefusal refuseForeignVersion(std::string_view datagram, std::string_view sourceAddress,
                                    uint16_t sourcePort, std::string_view toTag) {
    VersionRefusal result;
    const std::optional<RawRequest> request = readRawRequest(datagram);
    if (!request || !isToken(request->method) || !isRequestUri(request->uri) ||
        !isVersion(request->version) || equalsNoCase(request->version, "SIP/2.0"))
        return result;
    // From here on an early return means a foreign request without an answer: the agent then logs
    // it and returns an empty string, not nullopt.
    result.foreignRequest = true;
    if (request->method == "ACK" || !request->headerEnded || !request->wellFormed)
        return result;  // an ACK is never answered

    // The second name is the header's compact form; CSeq has none.
    const std::vector<std::string> vias = request->values("Via", "v");
    const std::vector<std::string> from = request->values("From", "f");
    const std::vector<std::string> to = request->values("To", "t");
    const std::vector<std::string> cseq = request->values("CSeq");
    if (vias.empty() || !single(from) || !single(to) || !single(request->values("Call-ID", "i")) ||
        !single(cseq) || !cseqNames(cseq.front(), request->method))
        return result;
    for (const auto& via : vias) {
        if (via.empty())
            return result;
    }
    if (!hasTag(to.front()) || !hasTag(from.front()))
        return result;
    // If answerRaw yields nothing, the answer is empty, as for the refusals above.
    result.answer =
        answerRaw(*request, "505 Version Not Supported", sourceAddress, sourcePort, toTag).value_or("");
    return result;
}

}  // namespace halvero::sip
