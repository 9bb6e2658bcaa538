// Progress bodies straight from the network: the reader stays within its bound and
// whatever it takes writes back to the same status.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sip/sipfrag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace halvero::sip;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto status = readSipfrag(text);
    if (!status) return 0;
    if (status->statusCode < 100 || status->statusCode > 699) __builtin_trap();
    if (status->reason.size() > kSipfragReasonBytes) __builtin_trap();
    if (readSipfrag(writeSipfrag(status->statusCode, status->reason)) != status) __builtin_trap();
    return 0;
}
