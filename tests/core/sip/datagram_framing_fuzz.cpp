// A UDP datagram as it arrives, before libre.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sip/datagram_framing.h"

// Traps when the framing keeps more bytes than arrived, or none of a nonempty datagram; an empty
// one must give 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const size_t kept = halvero::sip::datagramMessageLength(datagram);
    if (kept > size || (size > 0 && kept == 0))
        __builtin_trap();
    return 0;
}
