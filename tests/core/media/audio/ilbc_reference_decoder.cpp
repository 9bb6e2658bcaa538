/*
 * Wraps one libavcodec context for 8 kHz mono iLBC: the constructor sets it up, and each decode
 * call sends one packet and drains the resulting samples.
 */
#include "core/media/audio/ilbc_reference_decoder.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

IlbcReferenceDecoder::IlbcReferenceDecoder(int frameMs) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ILBC);
    if (codec == nullptr) return;
    context_ = avcodec_alloc_context3(codec);
    if (context_ == nullptr) return;
    // Must be set before avcodec_open2, as the decoder picks its mode from it: 38 bytes is a 20 ms
    // frame, 50 a 30 ms one; a frameMs other than 20 gets 50.
    context_->block_align = frameMs == 20 ? 38 : 50;
    context_->sample_rate = 8000;
    av_channel_layout_default(&context_->ch_layout, 1);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (frame_ == nullptr || packet_ == nullptr || avcodec_open2(context_, codec, nullptr) < 0) {
        // Nulls context_, so ready() and decode() report the failure; the destructor frees the
        // rest.
        avcodec_free_context(&context_);
    }
}

IlbcReferenceDecoder::~IlbcReferenceDecoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

bool IlbcReferenceDecoder::decode(const uint8_t* frame, size_t bytes, std::vector<int16_t>& pcm) {
    if (context_ == nullptr) return false;
    if (av_new_packet(packet_, static_cast<int>(bytes)) < 0) return false;
    std::copy(frame, frame + bytes, packet_->data);
    const int sent = avcodec_send_packet(context_, packet_);
    // Unreferenced before the check, so a refused packet does not leak its payload.
    av_packet_unref(packet_);
    if (sent < 0) return false;
    bool got = false;
    while (avcodec_receive_frame(context_, frame_) == 0) {
        const auto* samples = reinterpret_cast<const int16_t*>(frame_->data[0]);
        pcm.insert(pcm.end(), samples, samples + frame_->nb_samples);
        av_frame_unref(frame_);
        got = true;
    }
    // False too when the packet was accepted but gave no samples.
    return got;
}
