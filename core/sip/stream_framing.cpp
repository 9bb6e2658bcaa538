/*
 * Finds where one SIP message ends in bytes buffered from a stream, and lets a callback rewrite a
 * message without changing its body. nextStreamFrame returns a default StreamFrame while the
 * message is incomplete, Message with its lengths once it is whole, and Unframable when no end can
 * be determined. rewriteStreamMessage runs it on the text before and after the callback to compare
 * the two.
 */
#include "core/sip/stream_framing.h"

#include <strings.h>

#include "core/sip/sip_token.h"

namespace halvero::sip {
namespace {

bool isContentLength(std::string_view name) {
    return (name.size() == 14 && strncasecmp(name.data(), "Content-Length", 14) == 0) ||
           (name.size() == 1 && (name[0] == 'l' || name[0] == 'L'));
}

}  // namespace

StreamFrame nextStreamFrame(std::string_view buffered) {
    // The head ends at the first empty line, lines ending in CR LF or LF alone.
    size_t headEnd = std::string_view::npos;
    for (size_t at = buffered.find('\n'); at != std::string_view::npos;
         at = buffered.find('\n', at + 1)) {
        // The size checks matter when the buffer stops in the middle of the empty line: nothing
        // matches yet, and a later call with more bytes finds it.
        if (at + 1 < buffered.size() && buffered[at + 1] == '\n') {
            headEnd = at + 2;
            break;
        }
        if (at + 2 < buffered.size() && buffered[at + 1] == '\r' && buffered[at + 2] == '\n') {
            headEnd = at + 3;
            break;
        }
    }
    if (headEnd == std::string_view::npos) {
        // Waiting for the end of the head stops at this limit, so a peer cannot make the buffer
        // grow forever.
        return buffered.size() > kStreamMessageMaxBytes
                   ? StreamFrame{StreamFrame::Kind::Unframable, 0}
                   : StreamFrame{};
    }
    if (headEnd > kStreamMessageMaxBytes)
        return {StreamFrame::Kind::Unframable, 0};

    bool found = false;
    size_t bodyBytes = 0;
    std::string_view head = buffered.substr(0, headEnd);
    // Skipped because a request line has colons in its URI and is not a header.
    head.remove_prefix(head.find('\n') + 1);  // the start line
    while (!head.empty()) {
        const size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        // The head ends in LF, so each find above succeeds and end + 1 never passes the end.
        head.remove_prefix(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isContentLength(trimBlanks(line.substr(0, colon))))
            continue;
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        // A second Content-Length is refused even when it repeats the same value. Six digits keep
        // the sum at 999999 at most, so it cannot overflow.
        if (found || value.empty() || value.size() > 6)
            return {StreamFrame::Kind::Unframable, 0};
        for (char c : value) {
            if (c < '0' || c > '9')
                return {StreamFrame::Kind::Unframable, 0};
            bodyBytes = bodyBytes * 10 + size_t(c - '0');
        }
        found = true;
    }
    // On a stream nothing but Content-Length tells where the body ends, so a message without it
    // cannot be framed.
    if (!found || bodyBytes > kStreamMessageMaxBytes)
        return {StreamFrame::Kind::Unframable, 0};
    if (buffered.size() < headEnd + bodyBytes)
        return {};
    return {StreamFrame::Kind::Message, headEnd + bodyBytes, bodyBytes};
}

std::optional<std::string> rewriteStreamMessage(std::string_view message,
                                                const MessageRewrite& rewrite) {
    const StreamFrame before = nextStreamFrame(message);
    // The input must be exactly one whole message, with no bytes left over.
    if (before.kind != StreamFrame::Kind::Message || before.length != message.size() || !rewrite)
        return std::nullopt;
    std::optional<std::string> rewritten = rewrite(message);
    if (!rewritten)
        return std::nullopt;
    const StreamFrame after = nextStreamFrame(*rewritten);
    // Only the head may change. With 300 bytes before, 340 after and a body of 100, the bytes from
    // 240 on must equal the old ones from 200 on; otherwise the rewrite is discarded.
    if (after.kind != StreamFrame::Kind::Message || after.length != rewritten->size() ||
        after.bodyBytes != before.bodyBytes ||
        std::string_view(*rewritten).substr(after.length - after.bodyBytes) !=
            message.substr(before.length - before.bodyBytes))
        return std::nullopt;
    return rewritten;
}

}  // namespace halvero::sip
