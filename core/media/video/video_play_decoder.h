#pragma once
// What the play object needs of its decoder: the decoder manager of the codecs in the
// engine, a scripted decoder in tests.
//
// Thread: called by the play object under its play lock. Lock order: the play lock,
// then the decoder's locks; the size listener is called back inside Decode.

#include <cstdint>
#include <memory>

#include "core/media/video/codec/video_decoder_mgr.h"
#include "core/media/video/video_frame_callbacks.h"
#include "platform/video/bitmap_info_header.h"

class IVideoPlayDecoder {
public:
  virtual ~IVideoPlayDecoder() = default;
  virtual int Open(const BitmapInfoHeader* format, const BitmapInfoHeader* second, int type) = 0;
  // The bytes of RGB24 written (the output format's image size for a shown frame).
  virtual int Decode(const uint8_t* payload, int length, uint8_t* output, int* lengthInOut, int marker) = 0;
  virtual void Close() = 0;
};

// The engine's decoder: the codecs' decoder manager, reporting size changes to the
// listener.
class CVideoPlayDecoderMgr : public IVideoPlayDecoder {
public:
  explicit CVideoPlayDecoderMgr(IVideoFrameSizeListener* listener) : manager_(listener) {}
  int Open(const BitmapInfoHeader* format, const BitmapInfoHeader* second, int type) override {
    return manager_.Open(format, second, type);
  }
  int Decode(const uint8_t* payload, int length, uint8_t* output, int* lengthInOut, int marker) override {
    return manager_.Decode(payload, length, output, lengthInOut, marker);
  }
  void Close() override { manager_.Close(); }

private:
  CVideoDecoderMgr manager_;
};
