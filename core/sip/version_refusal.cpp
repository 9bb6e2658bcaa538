#include "core/sip/version_refusal.h"

#include "core/sip/sip_token.h"

#include <optional>
#include <vector>

namespace halvero::sip {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Control characters other than tab end a value that is copied into the answer.
bool hasControl(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f)
            return true;
    }
    return false;
}

// The next line of text (without its CR LF or LF); nullopt when no line end is
// left, since a datagram's header ends with an empty line.
std::optional<std::string_view> nextLine(std::string_view& text) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// "SIP/" 1*DIGIT "." 1*DIGIT, the name in any case (RFC 3261 7.1).
bool isVersion(std::string_view text) {
    if (text.size() < 4 || !equalsNoCase(text.substr(0, 4), "SIP/"))
        return false;
    text.remove_prefix(4);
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
        if (++digits > 10)
            return false;
    }
    if (digits == 0 || number > 0x7fffffffu || digits == cseq.size() ||
        (cseq[digits] != ' ' && cseq[digits] != '\t'))
        return false;
    return trimBlanks(cseq.substr(digits)) == method;
}

// Splits text at each separator.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::string_view parameterName(std::string_view parameter) {
    return trimBlanks(parameter.substr(0, parameter.find('=')));
}

// The top Via as the answer carries it (RFC 3261 18.2.1, RFC 3581): received
// names the sender's address, an empty rport gets the sender's port.
std::string answeredTopVia(std::string_view via, std::string_view sourceAddress,
                           uint16_t sourcePort) {
    const size_t comma = via.find(',');
    const std::vector<std::string_view> parts = split(via.substr(0, comma), ';');
    std::string out(trimBlanks(parts.front()));
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view parameter = trimBlanks(parts[i]);
        const std::string_view name = parameterName(parameter);
        if (equalsNoCase(name, "received"))
            continue;
        out += ';';
        if (equalsNoCase(name, "rport") && parameter.find('=') == std::string_view::npos)
            out += "rport=" + std::to_string(sourcePort);
        else
            out += parameter;
    }
    out += ";received=";
    out += sourceAddress;
    if (comma != std::string_view::npos)
        out += via.substr(comma);
    return out;
}

// Whether a From or To value carries a tag; nullopt when its name-addr is not
// closed. Parameters follow the '>' of a name-addr, or the first ';' of a bare
// addr-spec (RFC 3261 20.10).
std::optional<bool> hasTag(std::string_view address) {
    size_t parameters = 0;
    const size_t open = address.find('<');
    if (open != std::string_view::npos) {
        const size_t close = address.find('>', open);
        if (close == std::string_view::npos)
            return std::nullopt;
        parameters = close + 1;
    } else {
        parameters = address.find(';');
        if (parameters == std::string_view::npos)
            return false;
    }
    for (std::string_view parameter : split(address.substr(parameters), ';')) {
        if (equalsNoCase(parameterName(parameter), "tag"))
            return true;
    }
    return false;
}

struct IdentifyingHeaders {
    std::vector<std::string> vias;
    std::vector<std::string> from, to, callId, cseq;
};

// Files one unfolded header line; false when it is not "name: value".
bool file(std::string_view line, IdentifyingHeaders& headers) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view name = trimBlanks(line.substr(0, colon));
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (!isToken(name) || hasControl(value))
        return false;
    std::vector<std::string>* slot = nullptr;
    if (equalsNoCase(name, "Via") || equalsNoCase(name, "v"))
        slot = &headers.vias;
    else if (equalsNoCase(name, "From") || equalsNoCase(name, "f"))
        slot = &headers.from;
    else if (equalsNoCase(name, "To") || equalsNoCase(name, "t"))
        slot = &headers.to;
    else if (equalsNoCase(name, "Call-ID") || equalsNoCase(name, "i"))
        slot = &headers.callId;
    else if (equalsNoCase(name, "CSeq"))
        slot = &headers.cseq;
    if (slot)
        slot->emplace_back(value);
    return true;
}

bool single(const std::vector<std::string>& values) {
    return values.size() == 1 && !values.front().empty();
}

}  // namespace

VersionRefusal refuseForeignVersion(std::string_view datagram, std::string_view sourceAddress,
                                    uint16_t sourcePort, std::string_view toTag) {
    VersionRefusal result;
    std::string_view rest = datagram;
    std::optional<std::string_view> line;
    do {  // CR LFs before the start line are ignored (RFC 3261 7.5)
        line = nextLine(rest);
    } while (line && line->empty());
    if (!line)
        return result;
    const std::vector<std::string_view> start = split(*line, ' ');
    if (start.size() != 3 || !isToken(start[0]) || !isRequestUri(start[1]) ||
        !isVersion(start[2]) || equalsNoCase(start[2], "SIP/2.0"))
        return result;
    result.foreignRequest = true;
    const std::string_view method = start[0];
    if (method == "ACK")
        return result;  // never answered

    IdentifyingHeaders headers;
    std::string pending;  // the header line being unfolded
    for (;;) {
        line = nextLine(rest);
        if (!line)
            return result;  // no end of header
        if (!line->empty() && (line->front() == ' ' || line->front() == '\t')) {
            if (pending.empty())
                return result;
            pending += ' ';
            pending += trimBlanks(*line);
            continue;
        }
        if (!pending.empty() && !file(pending, headers))
            return result;
        if (line->empty())
            break;
        pending = *line;
    }

    if (headers.vias.empty() || !single(headers.from) || !single(headers.to) ||
        !single(headers.callId) || !single(headers.cseq) ||
        !cseqNames(headers.cseq.front(), method))
        return result;
    for (const auto& via : headers.vias) {
        if (via.empty())
            return result;
    }
    const std::optional<bool> tagged = hasTag(headers.to.front());
    if (!tagged || !hasTag(headers.from.front()).has_value())
        return result;

    std::string& out = result.answer;
    out = "SIP/2.0 505 Version Not Supported\r\n";
    for (size_t i = 0; i < headers.vias.size(); ++i) {
        out += "Via: ";
        out += i == 0 ? answeredTopVia(headers.vias[0], sourceAddress, sourcePort) : headers.vias[i];
        out += "\r\n";
    }
    out += "From: " + headers.from.front() + "\r\n";
    out += "To: " + headers.to.front();
    if (!*tagged) {
        out += ";tag=";
        out += toTag;
    }
    out += "\r\nCall-ID: " + headers.callId.front() + "\r\n";
    out += "CSeq: " + headers.cseq.front() + "\r\n";
    out += "Content-Length: 0\r\n\r\n";
    return result;
}

}  // namespace halvero::sip
