/*
 * Reads a SIP request straight from its text and builds a bodyless answer to it. readRawRequest
 * takes lines off the front of the text, joins folded ones to the header before them and files
 * each header once it is complete; a defect in a header line only sets a flag, so the request can
 * still be answered. answerRaw looks the headers up through values and copies them back, rewriting
 * the top Via and completing To with the help of hasTag.
 */
#include "core/sip/raw_request.h"

#include "core/sip/sip_token.h"

namespace halvero::sip {
namespace {

// The next line of text (without its CR LF or LF); nothing when no line end is left,
// since a header ends with an empty line.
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

// Gives at least one part, so callers may use front() unchecked, and keeps empty ones: "a;;b"
// split at ';' gives "a", "" and "b". The parts are views into text and live no longer than it
// does.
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

// The top Via as the answer carries it (RFC 3261 18.2.1, RFC 3581): received names
// the sender's address, an empty rport gets the sender's port.
std::string answeredTopVia(std::string_view via, std::string_view sourceAddress,
                           uint16_t sourcePort) {
    // A Via value may list several hops: only the part before the first comma is rewritten, and
    // the rest is appended untouched. With source port 5062, ";rport;branch=x" becomes
    // ";rport=5062;branch=x".
    const size_t comma = via.find(',');
    const std::vector<std::string_view> parts = split(via.substr(0, comma), ';');
    std::string out(trimBlanks(parts.front()));
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view parameter = trimBlanks(parts[i]);
        const std::string_view name = parameterName(parameter);
        // A received written by the sender is dropped, because the answer adds its own at the end
        // and would otherwise carry two.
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

// Files one unfolded header line.
void file(std::string_view line, RawRequest& request) {
    const size_t colon = line.find(':');
    const std::string_view name = trimBlanks(line.substr(0, colon));
    if (colon == std::string_view::npos || name.empty()) {
        request.namelessLine = true;
        request.wellFormed = false;
        return;
    }
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    // A bad name or a control character only marks the request; the header is still filed, which
    // is why answerRaw checks each value again before copying it.
    if (!isToken(name) || hasControl(value))
        request.wellFormed = false;
    request.headers.push_back(RawHeader{std::string(name), std::string(value)});
}

}  // namespace

std::vector<std::string> RawRequest::values(std::string_view name, std::string_view compact) const {
    std::vector<std::string> found;
    for (const RawHeader& header : headers) {
        if (equalsNoCase(header.name, name) || (!compact.empty() && equalsNoCase(header.name, compact)))
            found.push_back(header.value);
    }
    return found;
}

std::optional<RawRequest> readRawRequest(std::string_view text) {
    std::optional<std::string_view> line;
    do {  // CR LFs before the start line are ignored (RFC 3261 7.5)
        line = nextLine(text);
    } while (line && line->empty());
    if (!line)
        return std::nullopt;
    const std::vector<std::string_view> start = split(*line, ' ');
    if (start.size() != 3)
        return std::nullopt;
    RawRequest request;
    request.method = start[0];
    request.uri = start[1];
    request.version = start[2];
    std::optional<std::string> pending;  // the header line being unfolded
    for (;;) {
        line = nextLine(text);
        // The text ended before the empty line: a header still in pending is not filed, since
        // nothing showed it was complete, and headerEnded stays false.
        if (!line) {
            request.wellFormed = false;
            return request;
        }
        // A line of blanks alone counts as a continuation, not as the end of the header. "Subject:
        // a" followed by "  b" becomes "Subject: a b".
        if (!line->empty() && (line->front() == ' ' || line->front() == '\t')) {
            if (!pending) {
                request.wellFormed = false;
                continue;
            }
            *pending += ' ';
            *pending += trimBlanks(*line);
            continue;
        }
        // Only the next line shows that a header is not continued, so each is filed one line late;
        // doing it before the test for the empty line files the last header too.
        if (pending)
            file(*pending, request);
        if (line->empty())
            break;
        pending = std::string(*line);
    }
    request.headerEnded = true;
    return request;
}

std::optional<bool> hasTag(std::string_view address) {
    size_t parameters = 0;
    const size_t open = address.find('<');
    // Parameters inside the brackets belong to the URI, so the search starts after '>':
    // "<sip:a@b;tag=1>" has no tag, "<sip:a@b>;tag=1" has one.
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

std::optional<std::string> answerRaw(const RawRequest& request, std::string_view status,
                                     std::string_view sourceAddress, uint16_t sourcePort,
                                     std::string_view toTag) {
    const std::vector<std::string> vias = request.values("Via", "v");
    std::string out = "SIP/2.0 ";
    out += status;
    out += "\r\n";
    for (size_t i = 0; i < vias.size(); ++i) {
        if (hasControl(vias[i]))
            return std::nullopt;
        out += "Via: ";
        out += i == 0 ? answeredTopVia(vias[0], sourceAddress, sourcePort) : vias[i];
        out += "\r\n";
    }
    struct Copied {
        const char* name;
        const char* compact;
    };
    for (const Copied copied : {Copied{"From", "f"}, Copied{"To", "t"}, Copied{"Call-ID", "i"},
                                Copied{"CSeq", ""}}) {
        const std::vector<std::string> found = request.values(copied.name, copied.compact);
        if (found.empty())
            continue;
        const std::string& value = found.front();
        if (hasControl(value))
            return std::nullopt;
        out += copied.name;
        out += ": ";
        out += value;
        // For an unclosed '<' hasTag gives nothing, which does not equal false, so such a To is
        // copied without toTag.
        if (copied.name == std::string_view("To") && !value.empty() && hasTag(value) == false) {
            out += ";tag=";
            out += toTag;
        }
        out += "\r\n";
    }
    out += "Content-Length: 0\r\n\r\n";
    return out;
}

}  // namespace halvero::sip
