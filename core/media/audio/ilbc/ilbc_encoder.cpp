#include "core/media/audio/ilbc/ilbc_encoder.h"

namespace OrvaLib {

struct IlbcEncoder::State {};

IlbcEncoder::IlbcEncoder(int frameMs)
    : frameMs_(frameMs == 20 || frameMs == 30 ? frameMs : 0), state_(std::make_unique<State>()) {}

IlbcEncoder::~IlbcEncoder() = default;

size_t IlbcEncoder::frameSamples() const { return frameMs_ == 20 ? 160 : frameMs_ == 30 ? 240 : 0; }

size_t IlbcEncoder::frameBytes() const { return frameMs_ == 20 ? 38 : frameMs_ == 30 ? 50 : 0; }

bool IlbcEncoder::encode(const int16_t* pcm, uint8_t* frame) {
    (void)pcm;
    (void)frame;
    return false;  // the coding stages are not wired in yet
}

}  // namespace OrvaLib
