/*
 * Writes presence documents and reads them back with a small tag scanner rather than a full XML
 * parser. Writing escapes the text values it inserts; reading undoes this in attributes and notes,
 * and cuts notes to their byte limit at a character boundary. readPidf walks from '<' to '<' and
 * gathers one tuple at a time, so its only state is the current tuple and whether one is open.
 * readPresenceNote is a separate search for a dm:note element, which may stand outside the tuples.
 */
#include "core/sip/pidf.h"

#include <cstdint>

namespace halvero::sip {
namespace {

// Covers both quote characters too, so the same function serves attribute values and element text.
void appendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
}

void appendUtf8(std::string& out, uint32_t codePoint) {
    // Zero, surrogates and values past the Unicode range add nothing to the output.
    if (codePoint == 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return;
    if (codePoint < 0x80) {
        out += char(codePoint);
    } else if (codePoint < 0x800) {
        out += char(0xC0 | (codePoint >> 6));
        out += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
        out += char(0xE0 | (codePoint >> 12));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    } else {
        out += char(0xF0 | (codePoint >> 18));
        out += char(0x80 | ((codePoint >> 12) & 0x3F));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
}

// The five predefined entities and character references; anything else is kept as it
// stands.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find(';', i);
        // The longest accepted reference has its ';' ten characters after the '&'; "&#x10FFFF;"
        // needs nine. Beyond that the '&' is plain text, and scanning goes on right behind it.
        if (end == std::string_view::npos || end - i > 10) {
            out += '&';
            continue;
        }
        const std::string_view name = text.substr(i + 1, end - i - 1);
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            uint32_t value = 0;
            // At least one digit must follow "#" or "#x".
            bool valid = name.size() > (hex ? 2u : 1u);
            for (std::size_t k = hex ? 2 : 1; k < name.size() && valid; ++k) {
                const char c = name[k];
                int digit = -1;
                if (c >= '0' && c <= '9') digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
                // Testing the value before it grows keeps the arithmetic within 32 bits: at most
                // 0x10FFFF * 16 + 15. A result that ends up past the Unicode range is dropped by
                // appendUtf8.
                valid = digit >= 0 && value < 0x110000;
                if (valid) value = value * (hex ? 16 : 10) + uint32_t(digit);
            }
            if (!valid) {
                out += '&';
                continue;
            }
            appendUtf8(out, value);
        } else {
            out += '&';
            continue;
        }
        // Jumps to the ';', so decoded text is not decoded again: "&amp;lt;" gives "&lt;".
        i = end;
    }
    return out;
}

// Decodes before cutting, so the limit applies to the bytes kept and cannot split a reference.
std::string noteOf(std::string_view raw) { return cutUtf8(unescape(raw), kPresenceNoteBytes); }

// A tag's local name: what follows the prefix ("dm:note" -> "note").
std::string_view localName(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The value of an attribute in a tag's text (between the name and '>'); empty when
// absent.
std::string attribute(std::string_view tag, std::string_view name) {
    std::size_t at = 0;
    while ((at = tag.find(name, at)) != std::string_view::npos) {
        // A match must follow a blank and lead to '=', so a search for "id" passes over "xml:id"
        // and "idx".
        const bool startsWord = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' ||
                                           tag[at - 1] == '\r' || tag[at - 1] == '\n');
        std::size_t k = at + name.size();
        while (k < tag.size() && (tag[k] == ' ' || tag[k] == '\t')) ++k;
        if (!startsWord || k >= tag.size() || tag[k] != '=') {
            at += name.size();
            continue;
        }
        ++k;
        while (k < tag.size() && (tag[k] == ' ' || tag[k] == '\t')) ++k;
        if (k >= tag.size() || (tag[k] != '"' && tag[k] != '\'')) return {};
        // The value ends at the same kind of quote that opened it, so the other kind may appear
        // inside.
        const char quote = tag[k];
        const std::size_t end = tag.find(quote, k + 1);
        if (end == std::string_view::npos) return {};
        return unescape(tag.substr(k + 1, end - k - 1));
    }
    return {};
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string cutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // The text is longer than maxBytes here, so text[end] is within bounds. For the bytes 61 C3 A9
    // and a limit of 2, end steps from A9 back to C3, and only 61 is kept.
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the character that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::string writePidf(const PidfDocument& document) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"";
    appendEscaped(out, document.entity);
    out += "\">\r\n";
    for (const PidfTuple& tuple : document.tuples) {
        out += "<tuple id=\"";
        appendEscaped(out, tuple.id);
        out += "\">\r\n<status><basic>";
        out += tuple.open ? "open" : "closed";
        out += "</basic></status>\r\n";
        // An empty note is left out, and reading gives an empty note back for such a tuple.
        if (!tuple.note.empty()) {
            out += "<note>";
            appendEscaped(out, tuple.note);
            out += "</note>\r\n";
        }
        out += "</tuple>\r\n";
    }
    out += "</presence>\r\n";
    return out;
}

std::optional<PidfDocument> readPidf(std::string_view text) {
    // Bounds the work on long input; a tuple whose end tag lies past the cut is not returned.
    text = text.substr(0, kPidfReadBytes);
    PidfDocument document;
    bool presence = false;
    bool inTuple = false;
    PidfTuple tuple;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::size_t close = text.find('>', at);
        if (close == std::string_view::npos) break;
        std::string_view tag = text.substr(at + 1, close - at - 1);
        const std::size_t contentStart = close + 1;
        // Moves on before the checks below, so a skipped tag cannot be found again.
        at = contentStart;
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;  // declarations, comments
        const bool closing = tag[0] == '/';
        if (closing) tag.remove_prefix(1);
        // A closing tag such as "</>" may be empty by now, so back() is evaluated only for opening
        // tags, which have at least one character.
        const bool empty = !closing && tag.back() == '/';
        std::size_t nameEnd = 0;
        while (nameEnd < tag.size() && !isBlank(tag[nameEnd]) && tag[nameEnd] != '/') ++nameEnd;
        const std::string_view name = localName(tag.substr(0, nameEnd));
        if (name == "presence" && !closing) {
            presence = true;
            document.entity = attribute(tag, "entity");
        } else if (name == "tuple") {
            // An opening tuple tag inside an open tuple is ignored; the outer one goes on
            // collecting.
            if (!closing && !inTuple) {
                tuple = PidfTuple{};
                tuple.id = attribute(tag, "id");
                inTuple = !empty;
                if (empty && document.tuples.size() < kPidfMaxTuples) document.tuples.push_back(tuple);
            } else if (closing && inTuple) {
                inTuple = false;
                // Past the limit tuples are dropped, but the scan continues to the end.
                if (document.tuples.size() < kPidfMaxTuples) document.tuples.push_back(tuple);
            }
        } else if (inTuple && !closing && !empty && (name == "basic" || name == "note")) {
            const std::size_t end = text.find('<', contentStart);
            if (end == std::string_view::npos) break;
            const std::string_view content = text.substr(contentStart, end - contentStart);
            // Whatever is not exactly "open" after trimming counts as closed. Of several notes the
            // first non-empty one stays.
            if (name == "basic") tuple.open = trimmed(content) == "open";
            else if (tuple.note.empty()) tuple.note = noteOf(content);
            // Resumes at the '<' that ended the content, so the tag there is still processed.
            at = end;
        }
    }
    // A document without tuples is valid, one without a presence element is not.
    if (!presence) return std::nullopt;
    return document;
}

// Matches only the literal tag, with the dm prefix and no attributes, and takes the first one.
std::string readPresenceNote(std::string_view text) {
    constexpr std::string_view kOpen = "<dm:note>";
    constexpr std::string_view kClose = "</dm:note>";
    const std::size_t open = text.find(kOpen);
    if (open == std::string_view::npos) return {};
    const std::size_t start = open + kOpen.size();
    const std::size_t close = text.find(kClose, start);
    if (close == std::string_view::npos) return {};
    return noteOf(text.substr(start, close - start));
}

// One open tuple is enough; a document without tuples is offline.
bool pidfSaysOnline(const PidfDocument& document) {
    for (const PidfTuple& tuple : document.tuples)
        if (tuple.open) return true;
    return false;
}

}  // namespace halvero::sip
