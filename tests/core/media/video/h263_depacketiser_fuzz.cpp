// Received H.263 payloads (RFC 2190 or RFC 4629, by the first byte's low bit) straight
// from the network into the depacketiser. The rest is cut into packets: each starts with
// a length byte whose top bit is the marker.

#include <cstddef>
#include <cstdint>

#include "core/media/video/codec/h263_depacketiser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using halvero::video::H263PayloadFormat;
    if (size < 1) return 0;
    halvero::video::H263Depacketiser depacketiser(
        (data[0] & 1) != 0 ? H263PayloadFormat::kRfc4629 : H263PayloadFormat::kRfc2190, 4096);
    size_t at = 1;
    while (at < size) {
        const bool marker = (data[at] & 0x80) != 0;
        size_t length = data[at] & 0x7F;
        ++at;
        if (length > size - at) length = size - at;
        if (depacketiser.Put(length == 0 ? nullptr : data + at, length, marker) &&
            (depacketiser.frame().empty() || depacketiser.frame().size() > 4096))
            __builtin_trap();
        at += length;
    }
    return 0;
}
