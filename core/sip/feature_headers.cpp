/*
 * Rewrites the head of an outgoing SIP message from two host-set tables and reads single header
 * values back out of a message. The setters check an entry and store it under the mutex; apply
 * hands both tables, under the same mutex, to rewriteHeaders, which splits the head into lines,
 * runs the add table and then the modify table over them, corrects Content-Length and joins the
 * text again. Header names are compared through canonicalName, so compact and long forms meet in
 * both the rewrite and copyHeaderValue. Reading a value goes through libre's decoder and touches
 * neither table.
 */
#include "core/sip/feature_headers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "core/sip/libre.h"
#include "core/sip/sip_token.h"

namespace halvero::sip {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 may
    // be.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The compact forms of RFC 3261 7.3.3 and the extensions that define one.
constexpr std::pair<char, const char*> kCompactForms[] = {
    {'a', "accept-contact"}, {'b', "referred-by"},     {'c', "content-type"},
    {'d', "request-disposition"}, {'e', "content-encoding"}, {'f', "from"},
    {'i', "call-id"},        {'j', "reject-contact"},  {'k', "supported"},
    {'l', "content-length"}, {'m', "contact"},         {'n', "identity-info"},
    {'o', "event"},          {'r', "refer-to"},        {'s', "subject"},
    {'t', "to"},             {'u', "allow-events"},    {'v', "via"},
    {'x', "session-expires"}, {'y', "identity"},
};

// One spelling per header: the long name in lower case.
std::string canonicalName(std::string_view name) {
    std::string out = lower(name);
    // "F" becomes "f" and then "from"; a single letter missing from the table stays as it is and
    // so matches only itself.
    if (out.size() == 1) {
        for (const auto& [letter, full] : kCompactForms) {
            if (letter == out[0])
                return full;
        }
    }
    return out;
}

// A header line with its continuation lines; name empty when the line has none.
struct HeaderLine {
    std::string text;       // without the final CR LF
    std::string canonical;  // canonicalName of its name
    std::string written;    // the name as written
};

std::vector<HeaderLine> splitHeader(std::string_view header) {
    std::vector<HeaderLine> lines;
    while (!header.empty()) {
        // The caller passes the head without its last CR LF, so the final line finds no end and
        // takes the rest.
        size_t end = header.find("\r\n");
        std::string_view line = header.substr(0, end);
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 2);
        // A folded line joins the entry above it, so replacing that entry's text later drops the
        // continuation too. A first line that starts with a blank has nothing to join and becomes
        // its own entry.
        if (!lines.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            lines.back().text += "\r\n";
            lines.back().text += line;
            continue;
        }
        HeaderLine entry{std::string(line), {}, {}};
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            entry.written = std::string(trimBlanks(line.substr(0, colon)));
            entry.canonical = canonicalName(entry.written);
        }
        lines.push_back(std::move(entry));
    }
    return lines;
}

// Leaves one line of the header, at the place of its first line, reading
// "name: value"; false when the message has none.
bool replaceAll(std::vector<HeaderLine>& lines, const std::string& canonical,
                const std::string& name, const std::string& value) {
    auto first = std::find_if(lines.begin(), lines.end(),
                              [&](const HeaderLine& line) { return line.canonical == canonical; });
    if (first == lines.end())
        return false;
    // Only the text changes; canonical still matches afterwards, so a later modify entry and the
    // Content-Length step find the line.
    first->text = name + ": " + value;
    lines.erase(std::remove_if(first + 1, lines.end(),
                               [&](const HeaderLine& line) { return line.canonical == canonical; }),
                lines.end());
    return true;
}

void applyTables(std::vector<HeaderLine>& lines, const HeaderTable& add,
                 const HeaderTable& modify) {
    // Names that differ in spelling are separate keys: with "From" and "f" both present, "F" sorts
    // before "f", so the value under "f" is applied last and stays.
    for (const auto& [name, value] : add) {
        const std::string canonical = canonicalName(name);
        if (!replaceAll(lines, canonical, name, value))
            lines.push_back(HeaderLine{name + ": " + value, canonical, name});
    }
    // Runs after the add table, so a header named in both ends up with the modify value. The line
    // keeps the name it was written with, a compact "f" staying compact; a header not found is not
    // created.
    for (const auto& [name, value] : modify) {
        const std::string canonical = canonicalName(name);
        auto first = std::find_if(lines.begin(), lines.end(), [&](const HeaderLine& line) {
            return line.canonical == canonical;
        });
        if (first != lines.end())
            replaceAll(lines, canonical, first->written, value);
    }
}

}  // namespace

bool isHeaderName(std::string_view name) { return isToken(name); }

bool isHeaderValue(std::string_view value) {
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string rewriteHeaders(std::string_view message, const HeaderTable& add,
                           const HeaderTable& modify) {
    const size_t startEnd = message.find("\r\n");
    const size_t headerEnd = message.find("\r\n\r\n");
    if (startEnd == std::string_view::npos || headerEnd == std::string_view::npos)
        return std::string(message);
    // A line of the head ending in LF alone would make a reader that also takes
    // those (a stream's framing) end the head elsewhere than this split does.
    for (size_t at = message.find('\n'); at < headerEnd; at = message.find('\n', at + 1)) {
        if (at == 0 || message[at - 1] != '\r')
            return std::string(message);
    }
    const std::string_view body = message.substr(headerEnd + 4);
    // With no header lines the first CR LF also begins the blank line, startEnd equals headerEnd,
    // and the length headerEnd - startEnd - 2 would wrap around.
    std::vector<HeaderLine> lines =
        headerEnd > startEnd ? splitHeader(message.substr(startEnd + 2, headerEnd - startEnd - 2))
                             : std::vector<HeaderLine>{};
    applyTables(lines, add, modify);
    // Whatever the tables said, the length is the body's.
    for (HeaderLine& line : lines) {
        if (line.canonical == "content-length")
            line.text = line.written + ": " + std::to_string(body.size());
    }
    std::string out(message.substr(0, startEnd + 2));
    for (const HeaderLine& line : lines) {
        out += line.text;
        out += "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

bool FeatureHeaders::put(HeaderTable& table, const std::string& name, const std::string& value) {
    if (!isHeaderName(name) || value.empty() || !isHeaderValue(value))
        return false;
    std::lock_guard guard(mutex_);
    table[name] = value;
    return true;
}

bool FeatureHeaders::addHeader(const std::string& name, const std::string& value) {
    return put(add_, name, value);
}

bool FeatureHeaders::modifyHeader(const std::string& name, const std::string& value) {
    return put(modify_, name, value);
}

void FeatureHeaders::clearAddHeaders() {
    std::lock_guard guard(mutex_);
    add_.clear();
}

void FeatureHeaders::clearModifyHeaders() {
    std::lock_guard guard(mutex_);
    modify_.clear();
}

std::optional<std::string> FeatureHeaders::apply(std::string_view message) const {
    std::lock_guard guard(mutex_);
    if (add_.empty() && modify_.empty())
        return std::nullopt;
    // Runs under the mutex because rewriteHeaders reads the tables by reference.
    return rewriteHeaders(message, add_, modify_);
}

bool copyHeaderValue(std::string_view message, const std::string& name, char* value,
                     int valueLength) {
    if (!value || valueLength <= 0 || name.empty() || message.empty())
        return false;
    struct mbuf* mb = mbuf_alloc(message.size());
    if (!mb)
        return false;
    mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(message.data()), message.size());
    // Writing left the position at the end of the buffer, and the decoder reads from pos.
    mb->pos = 0;
    struct sip_msg* msg = nullptr;
    std::string text;
    bool found = false;
    if (sip_msg_decode(&msg, mb) == 0) {
        const std::string canonical = canonicalName(name);
        for (struct le* element = list_head(&msg->hdrl); element; element = element->next) {
            const auto* hdr = static_cast<const struct sip_hdr*>(element->data);
            if (canonicalName(std::string_view(hdr->name.p, hdr->name.l)) != canonical)
                continue;
            // Copied out because the header's pointers refer to the buffer released below.
            text.assign(hdr->val.p, hdr->val.l);
            found = true;
            break;
        }
    }
    mem_deref(msg);
    mem_deref(mb);
    // The NUL needs a byte of its own: with valueLength 5, four characters fit and five do not.
    if (!found || text.size() >= size_t(valueLength))
        return false;
    std::memcpy(value, text.data(), text.size());
    value[text.size()] = '\0';
    return true;
}

}  // namespace halvero::sip
