#pragma once
// Turns one camera frame (BGR24, RGB24, packed YUYV 4:2:2 or MJPEG, top row first as V4L2
// delivers it) into a bottom-up BGR24 picture of a chosen size, the layout everything after
// the camera expects. Pixel formats go through libswscale, MJPEG through libavcodec's
// decoder first. A frame shorter than its format needs, or one that does not decode to the
// negotiated size, is refused before anything reads it.
//
// Thread: one thread at a time (the owner configures, the streaming thread converts).

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace halvero::video {

struct CameraFrameFormat {
  std::uint32_t pixelFormat = 0;  // V4L2 fourcc (V4L2_PIX_FMT_*)
  int widthPixels = 0;
  int heightPixels = 0;
  int bytesPerLine = 0;  // row stride of uncompressed formats; unused for MJPEG
};

class FrameConverter {
 public:
  // Largest width or height accepted, on either side.
  static constexpr int kMaxSidePixels = 8192;

  FrameConverter();
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  static bool Supported(std::uint32_t pixelFormat);
  // Bytes one uncompressed frame of the format must have (the last row need not be padded
  // to the stride); 0 for MJPEG, whose length is only known once it decodes.
  static std::size_t RequiredBytes(const CameraFrameFormat& format);

  // Prepares for frames of `source`, converted to outputWidth x outputHeight. False for an
  // unsupported pixel format, sizes out of range, a stride shorter than a row, or a
  // decoder that does not open.
  bool Configure(const CameraFrameFormat& source, int outputWidthPixels, int outputHeightPixels);
  // width x height x 3 of the output.
  std::size_t OutputBytes() const;
  // Converts one frame into output (at least OutputBytes() long). False, and output
  // untouched, when the frame is too short, does not decode, or decodes to another size.
  bool Convert(const std::uint8_t* frame, std::size_t lengthBytes, std::uint8_t* output);

 private:
  bool ConvertPacked(const std::uint8_t* frame, std::size_t lengthBytes, std::uint8_t* output);
  bool ConvertMjpeg(const std::uint8_t* frame, std::size_t lengthBytes, std::uint8_t* output);
  void Release();

  CameraFrameFormat source_;
  int outputWidth_ = 0;
  int outputHeight_ = 0;
  SwsContext* scaler_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<std::uint8_t> padded_;  // MJPEG data with the padding the decoder reads past its end
};

}  // namespace halvero::video
