// INFO DTMF bodies straight from the network.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sip/dtmf_relay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int tone = halvero::sip::parseDtmfRelay(std::string_view(reinterpret_cast<const char*>(data), size));
    if (tone < -1 || tone > 11) __builtin_trap();
    return 0;
}
