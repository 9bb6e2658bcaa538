// Outgoing messages as the stack writes them, run through the host's header
// tables, on a datagram and on a stream (where the rewritten message must frame as
// the original did); and received messages read for a header value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/sip/feature_headers.h"
#include "core/sip/stream_framing.h"

namespace {

using namespace halvero::sip;

// One whole framed message whose head has CR LF line ends only and no folded line:
// what the stack writes, and what the rewrite must keep framing.
bool plainWholeFrame(std::string_view message) {
    const StreamFrame frame = nextStreamFrame(message);
    if (frame.kind != StreamFrame::Kind::Message || frame.length != message.size())
        return false;
    const std::string_view head = message.substr(0, frame.length - frame.bodyBytes);
    for (size_t at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1)) {
        if (at == 0 || head[at - 1] != '\r')
            return false;
        if (at + 1 < head.size() && (head[at + 1] == ' ' || head[at + 1] == '\t'))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    static const HeaderTable add{{"X-Account", "1"}, {"i", "fixed@x"}, {"Content-Length", "7"}};
    static const HeaderTable modify{{"User-Agent", "Fuzz/1"}, {"Contact", "<sip:a@b>"}};
    const std::string once = rewriteHeaders(message, add, modify);
    // Applying the tables again changes nothing: a retransmission leaves the same.
    if (rewriteHeaders(once, add, modify) != once)
        std::abort();

    const std::optional<std::string> onStream =
        rewriteStreamMessage(message, [](std::string_view text) {
            return std::optional<std::string>(rewriteHeaders(text, add, modify));
        });
    if (onStream) {
        const StreamFrame frame = nextStreamFrame(*onStream);
        if (frame.kind != StreamFrame::Kind::Message || frame.length != onStream->size())
            std::abort();
    } else if (size < kStreamMessageMaxBytes / 2 && plainWholeFrame(message)) {
        std::abort();  // a message as the stack writes it left without the host's headers
    }

    char value[32];
    copyHeaderValue(message, "Call-ID", value, sizeof(value));
    copyHeaderValue(message, "X-Account", value, sizeof(value));
    return 0;
}
