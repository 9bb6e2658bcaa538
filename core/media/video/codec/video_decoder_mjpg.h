// Motion JPEG from cameras: one whole JPEG picture per Decode, converted from its own
// pixel format (4:2:0, 4:2:2, ...) to RGB24 at the opened size.
#pragma once

#include "core/media/video/codec/video_decoder_av.h"

class CVideoDecoderMJPG : public CVideoDecoderAv {
public:
    CVideoDecoderMJPG();
    int Decode(const std::uint8_t* payload, int length, std::uint8_t* output, int* lengthInOut, int marker) override;
    // Opens for the given size; 1/0.
    int OpenSize(int widthPixels, int heightPixels);
};
