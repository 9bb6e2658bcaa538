// Raw datagrams as the UDP transports receive them, before libre.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sip/version_refusal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvero::sip::refuseForeignVersion(std::string_view(reinterpret_cast<const char*>(data), size),
                                       "192.0.2.4", 5060, "0123456789abcdef");
    return 0;
}
