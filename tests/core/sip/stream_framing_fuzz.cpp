// The bytes of a TCP or TLS connection as they arrive, before libre.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sip/stream_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const halvero::sip::StreamFrame frame = halvero::sip::nextStreamFrame(bytes);
    if (frame.kind == halvero::sip::StreamFrame::Kind::Message &&
        (frame.length == 0 || frame.length > size))
        __builtin_trap();
    return 0;
}
