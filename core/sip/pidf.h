// Presence documents (application/pidf+xml) as this agent writes and reads them: one
// presence element with tuples, each with a basic status and an optional note. The
// reader is a bounded scanner of our own, not an XML library: it looks at the first
// kPidfReadBytes of a body only, keeps at most kPidfMaxTuples tuples, and never
// allocates more than the text it was given.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvero::sip {

inline constexpr std::size_t kPidfReadBytes = 64 * 1024;
inline constexpr std::size_t kPidfMaxTuples = 32;
// Notes reach the host in a 512-byte text with its NUL.
inline constexpr std::size_t kPresenceNoteBytes = 511;

struct PidfTuple {
    std::string id;
    bool open = false;
    std::string note;  // empty: no note element
    bool operator==(const PidfTuple&) const = default;
};

struct PidfDocument {
    std::string entity;  // "sip:alice@example.com"
    std::vector<PidfTuple> tuples;
    bool operator==(const PidfDocument&) const = default;
};

// The document text; entity, ids and notes are XML-escaped.
std::string writePidf(const PidfDocument& document);

// Null when the text holds no presence element. Notes are unescaped and cut to
// kPresenceNoteBytes on a UTF-8 character boundary.
std::optional<PidfDocument> readPidf(std::string_view text);

// The text between "<dm:note>" and the "</dm:note>" after it (the data-model note of
// RFC 4479), unescaped and cut like a tuple note; empty when there is no complete
// element.
std::string readPresenceNote(std::string_view text);

// True when the document says the presentity is reachable: a tuple that is open.
// A document whose tuples are all closed (or that has none) says it is not.
bool pidfSaysOnline(const PidfDocument& document);

// text cut to at most maxBytes without splitting a UTF-8 character.
std::string cutUtf8(std::string_view text, std::size_t maxBytes);

}  // namespace halvero::sip
