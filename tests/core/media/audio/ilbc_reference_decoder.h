#pragma once
// libavcodec's iLBC decoder, an implementation independent of our encoder, used to
// judge the frames the encoder writes.

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class IlbcReferenceDecoder {
public:
    explicit IlbcReferenceDecoder(int frameMs);
    ~IlbcReferenceDecoder();
    IlbcReferenceDecoder(const IlbcReferenceDecoder&) = delete;
    IlbcReferenceDecoder& operator=(const IlbcReferenceDecoder&) = delete;

    bool ready() const { return context_ != nullptr; }
    // Appends the frame's samples to pcm; false when the decoder rejects the frame.
    bool decode(const uint8_t* frame, size_t bytes, std::vector<int16_t>& pcm);

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};
