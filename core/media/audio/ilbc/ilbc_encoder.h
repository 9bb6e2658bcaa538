// iLBC (RFC 3951) encoder of our own: narrowband speech at 8000 Hz, 16-bit mono, in
// frames of 20 ms (160 samples -> 38 bytes, 15.2 kbit/s) or 30 ms (240 samples ->
// 50 bytes, 13.33 kbit/s). Decoding is left to libavcodec's ilbc decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace OrvaLib {

// Thread: not locked; one thread at a time per object (the owning codec serialises).
class IlbcEncoder {
public:
    // frameMs: 20 or 30; any other value gives an encoder whose encode() fails.
    explicit IlbcEncoder(int frameMs);
    ~IlbcEncoder();
    IlbcEncoder(const IlbcEncoder&) = delete;
    IlbcEncoder& operator=(const IlbcEncoder&) = delete;

    // Encodes frameSamples() samples from pcm into frameBytes() bytes at frame.
    // The encoder keeps state between frames (high-pass filter, LPC history), so
    // frames must be fed in order; the first frame of an encoder carries silence, which
    // keeps decoders that start without LSF history stable. False (nothing written)
    // for an invalid mode.
    bool encode(const int16_t* pcm, uint8_t* frame);

    int frameMs() const { return frameMs_; }
    size_t frameSamples() const;  // 160 or 240 (0 for an invalid mode)
    size_t frameBytes() const;    // 38 or 50 (0 for an invalid mode)

private:
    struct State;
    int frameMs_;
    std::unique_ptr<State> state_;
};

}  // namespace OrvaLib
