// Headers the host adds to, or whose values it changes in, every SIP message the
// agent sends, and the pure rewrite of a message text that applies them.
//
// Thread: the tables change on the facade's threads (core lock held) and are read
// wherever a message leaves (stack lock held); the table mutex is the innermost
// lock, taken after the core and stack locks and held only while copying or
// rewriting.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace halvero::sip {

// Header name -> value, ordered by the name's bytes.
using HeaderTable = std::map<std::string, std::string>;

// A SIP token (RFC 3261 25.1): what a header name must be.
bool isHeaderName(std::string_view name);
// A value that cannot end its line or the message: no CR, LF or NUL.
bool isHeaderValue(std::string_view value);

// The message with every added header present exactly once (replacing any line of
// that header, full or compact name, the stack's own included) and every modified
// header that the message has carrying the new value on one line; Content-Length
// names the body's real length. A text without the blank line that ends the header,
// or with a line of the head ending in LF alone, comes back unchanged.
std::string rewriteHeaders(std::string_view message, const HeaderTable& add,
                           const HeaderTable& modify);

class FeatureHeaders {
public:
    virtual ~FeatureHeaders() = default;

    // Each returns false (and changes nothing) for an empty name or value, a name
    // that is not a token or a value with CR, LF or NUL; a second value for a name
    // replaces the first.
    bool addHeader(const std::string& name, const std::string& value);
    bool modifyHeader(const std::string& name, const std::string& value);
    void clearAddHeaders();
    void clearModifyHeaders();

    // rewriteHeaders with the tables as they are now; nothing when both are empty
    // (the message leaves as it is).
    std::optional<std::string> apply(std::string_view message) const;

private:
    bool put(HeaderTable& table, const std::string& name, const std::string& value);

    mutable std::mutex mutex_;
    HeaderTable add_;     // guarded by mutex_
    HeaderTable modify_;  // guarded by mutex_
};

// The first value of the named header of a SIP message text, as written, read
// through libre's decoder (full or compact name, any case). Copied with its NUL
// into value when it fits in valueLength bytes; otherwise false and value left
// untouched.
bool copyHeaderValue(std::string_view message, const std::string& name, char* value,
                     int valueLength);

}  // namespace halvero::sip
