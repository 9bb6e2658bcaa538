// Outgoing messages as the stack writes them, run through the host's header
// tables; and received messages read for a header value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sip/feature_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace halvero::sip;
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    static const HeaderTable add{{"X-Account", "1"}, {"i", "fixed@x"}, {"Content-Length", "7"}};
    static const HeaderTable modify{{"User-Agent", "Fuzz/1"}, {"Contact", "<sip:a@b>"}};
    const std::string once = rewriteHeaders(message, add, modify);
    // Applying the tables again changes nothing: a retransmission leaves the same.
    if (rewriteHeaders(once, add, modify) != once)
        std::abort();
    char value[32];
    copyHeaderValue(message, "Call-ID", value, sizeof(value));
    copyHeaderValue(message, "X-Account", value, sizeof(value));
    return 0;
}
