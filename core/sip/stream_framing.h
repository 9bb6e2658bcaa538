// Where one SIP message ends in the bytes of a TCP or TLS connection (RFC 3261
// 18.3: the header ends at the first empty line, the body is Content-Length
// bytes long).
#pragma once

#include <cstddef>
#include <string_view>

namespace halvero::sip {

struct StreamFrame {
    enum class Kind {
        Incomplete,  // more bytes are needed
        Message,     // the first length bytes are one message
        Unframable,  // no usable Content-Length, or past the size limit
    };
    Kind kind = Kind::Incomplete;
    size_t length = 0;
};

// The largest message framed, head and body each (libre's own limit on what a
// connection buffers).
inline constexpr size_t kStreamMessageMaxBytes = 65536;

// buffered: the connection's bytes not yet framed, starting at a message (the
// CR LF keep-alives between messages already taken off).
StreamFrame nextStreamFrame(std::string_view buffered);

}  // namespace halvero::sip
