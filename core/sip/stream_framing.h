// Where one SIP message ends in the bytes of a TCP or TLS connection (RFC 3261
// 18.3: the header ends at the first empty line, the body is Content-Length
// bytes long).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvero::sip {

struct StreamFrame {
    enum class Kind {
        Incomplete,  // more bytes are needed
        Message,     // the first length bytes are one message
        Unframable,  // no usable Content-Length, or past the size limit
    };
    Kind kind = Kind::Incomplete;
    size_t length = 0;     // head and body [bytes], for Message
    size_t bodyBytes = 0;  // the body's share of length [bytes], for Message
};

// The largest message framed, head and body each (libre's own limit on what a
// connection buffers).
inline constexpr size_t kStreamMessageMaxBytes = 65536;

// buffered: the connection's bytes not yet framed, starting at a message (the
// CR LF keep-alives between messages already taken off).
StreamFrame nextStreamFrame(std::string_view buffered);

// What goes on a connection in place of message, one whole message as the stack
// writes it, when rewrite changes it: the new text only when it is again exactly
// one message that frames with the same body (its Content-Length right whatever
// the header block became); nothing when the message is not exactly one frame,
// when rewrite gives nothing, or when its text would not frame so: the message
// then leaves as it is, and the connection's framing never breaks.
using MessageRewrite = std::function<std::optional<std::string>(std::string_view message)>;
std::optional<std::string> rewriteStreamMessage(std::string_view message,
                                                const MessageRewrite& rewrite);

}  // namespace halvero::sip
