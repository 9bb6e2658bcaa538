// Refer-To values straight from the network: whatever the reader takes can go into an
// INVITE without starting a header of the sender's choosing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sip/refer_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace halvero::sip;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto target = readReferTo(text);
    if (!target) return 0;
    for (const std::string* part : {&target->uri, &target->target, &target->replaces})
        if (part->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) __builtin_trap();
    if (target->target.find('?') != std::string::npos) __builtin_trap();
    return 0;
}
