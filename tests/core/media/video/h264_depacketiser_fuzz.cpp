// Received H.264 payloads straight from the network into the depacketiser. The input is
// cut into packets: each starts with a length byte whose top bit is the marker.

#include <cstddef>
#include <cstdint>

#include "core/media/video/codec/h264_depacketiser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A small cap, so the overflow path is reached too.
    halvero::video::H264Depacketiser depacketiser(4096);
    size_t at = 0;
    while (at < size) {
        const bool marker = (data[at] & 0x80) != 0;
        size_t length = data[at] & 0x7F;
        ++at;
        if (length > size - at) length = size - at;
        if (depacketiser.Put(length == 0 ? nullptr : data + at, length, marker) && depacketiser.frame().empty())
            __builtin_trap();
        at += length;
    }
    return 0;
}
