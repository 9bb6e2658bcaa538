// Message-summary bodies straight from the network.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sip/message_summary.h"

// Runs parseMessageSummary on each libFuzzer input and checks no result, so only crashes surface.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The view borrows the bytes, bounded by size; no terminating NUL is promised.
    halvero::sip::parseMessageSummary(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
