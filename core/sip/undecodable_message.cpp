/*
 * Decides whether libre can take a framed message and, if it cannot, builds the refusal.
 * checkDecodable first runs libre's own decoder over the text; a message that passes with a
 * Content-Length returns at once with nothing set. Otherwise the text is read again as a raw
 * request, and faultsOf tries libre's decoders on one header value at a time to find which of them
 * fail. Those findings become the reason phrase handed to answerRaw.
 */
#include "core/sip/undecodable_message.h"

#include <optional>
#include <vector>

#include "core/sip/libre.h"
#include "core/sip/raw_request.h"
#include "core/sip/sip_token.h"
#include "core/sip/wire_text.h"

namespace halvero::sip {
namespace {

// A value as libre's decoders take it; the view must outlive it.
struct pl asPl(std::string_view text) { return pl{text.data(), text.size()}; }

// The first value of a comma-separated header (a comma inside quotes is none).
std::string_view firstValue(std::string_view value) {
    // Each quote flips the state, so for a;x="1,2", b the comma between 1 and 2 is skipped and
    // a;x="1,2" is returned.
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '"')
            quoted = !quoted;
        else if (value[i] == ',' && !quoted)
            return trimBlanks(value.substr(0, i));
    }
    return value;
}

bool named(std::string_view name, std::string_view full, std::string_view compact = {}) {
    // Without the empty check, a header with an empty name would match every header that has no
    // compact form.
    return equalsNoCase(name, full) || (!compact.empty() && equalsNoCase(name, compact));
}

bool onlyDigits(std::string_view text) {
    // An empty text has no non-digit either, so it is ruled out separately.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What libre's decoder stumbles on, in the words of the reason phrase, in the order of
// the header; each named once.
std::vector<std::string_view> faultsOf(const RawRequest& request) {
    std::vector<std::string_view> faults;
    // The views kept here stay valid after the return because every fault passed in is a string
    // literal.
    const auto note = [&](std::string_view fault) {
        for (std::string_view known : faults) {
            if (known == fault)
                return;
        }
        faults.push_back(fault);
    };
    struct uri uri;
    const struct pl requestUri = asPl(request.uri);
    if (uri_decode(&uri, &requestUri) != 0)
        note("bad Request-URI");
    if (request.namelessLine)
        note("header line without a name");
    bool topVia = true;
    bool contentLength = false;
    for (const RawHeader& header : request.headers) {
        const std::string_view name = header.name;
        const std::string_view value = header.value;
        if (named(name, "Via", "v")) {
            if (!topVia)
                continue;  // libre reads the top Via alone
            topVia = false;
            const std::string_view top = firstValue(value);
            struct sip_via via;
            const struct pl text = asPl(top);
            if (sip_via_decode(&via, &text) == 0)
                continue;
            // Decoding again with a branch appended tells the two faults apart: if that succeeds,
            // the branch was all that was lacking. The string is a named local because withBranch
            // points into it.
            const std::string branched = std::string(top) + ";branch=z9hG4bK";
            const struct pl withBranch = asPl(branched);
            note(sip_via_decode(&via, &withBranch) == 0 ? "Via without branch" : "bad Via");
        } else if (named(name, "From", "f") || named(name, "To", "t")) {
            struct sip_addr address;
            const struct pl text = asPl(value);
            if (sip_addr_decode(&address, &text) != 0)
                note(named(name, "From", "f") ? "bad From" : "bad To");
        } else if (named(name, "CSeq")) {
            struct sip_cseq cseq;
            const struct pl text = asPl(value);
            // A value of "314" is reported as lacking its method, while "abc INVITE" is a bad
            // CSeq.
            if (sip_cseq_decode(&cseq, &text) != 0)
                note(onlyDigits(value) ? "CSeq without method" : "bad CSeq");
        } else if (named(name, "Content-Type", "c")) {
            struct msg_ctype type;
            const struct pl text = asPl(value);
            if (msg_ctype_decode(&type, &text) != 0)
                note("bad Content-Type");
        } else if (named(name, "Content-Length", "l")) {
            contentLength = true;
        }
    }
    // Absence is known only after the whole loop, so this fault comes last.
    if (!contentLength)
        note("no Content-Length");
    return faults;
}

}  // namespace

UndecodableMessage checkDecodable(std::string_view message, std::string_view sourceAddress,
                                  uint16_t sourcePort, std::string_view toTag) {
    UndecodableMessage result;
    bool hasLength = false;
    // libre's own decoder says what it would do with the message on a connection.
    if (withDecoded(message, [&](const sip_msg& msg) { hasLength = msg.clen.p != nullptr; }) &&
        hasLength)
        return result;
    // Set before the request is examined, so each early return below means undecodable with no
    // answer.
    result.undecodable = true;
    const std::optional<RawRequest> request = readRawRequest(message);
    // libre reads a start line that does not end in "SIP/2.0" as a response's.
    if (!request || request->version != "SIP/2.0" || !isToken(request->method) ||
        request->method == "ACK" || !request->headerEnded || request->values("Via", "v").empty())
        return result;
    std::string status = "400 Bad Request";
    const std::vector<std::string_view> faults = faultsOf(*request);
    // Two faults give, for example, "400 Bad Request (bad From, no Content-Length)"; with none,
    // the phrase stays without parentheses.
    for (size_t i = 0; i < faults.size(); ++i) {
        status += i == 0 ? " (" : ", ";
        status += faults[i];
    }
    if (!faults.empty())
        status += ')';
    result.answer = answerRaw(*request, status, sourceAddress, sourcePort, toTag).value_or("");
    return result;
}

}  // namespace halvero::sip
