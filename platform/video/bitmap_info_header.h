#pragma once
// The picture format that crosses the video interfaces: the 40-byte header of a
// bottom-up device-independent bitmap. Every picture the engine handles is RGB24:
// 3 bytes per pixel in the order blue, green, red; rows of width x 3 bytes stored
// bottom row first; a frame of w x h is exactly w x h x 3 bytes.

#include <cstdint>

struct BitmapInfoHeader {
  uint32_t size = 40;         // of this header [bytes]
  int32_t width = 0;          // [pixels]
  int32_t height = 0;         // [pixels]; positive: bottom row first
  uint16_t planes = 1;
  uint16_t bitCount = 24;     // [bits per pixel]
  uint32_t compression = 0;   // 0: uncompressed; otherwise a FOURCC
  uint32_t sizeImage = 0;     // [bytes]
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40, "the header is 40 bytes on every platform");

inline constexpr uint32_t kBitmapCompressionNone = 0;
inline constexpr int kRgb24BytesPerPixel = 3;

// An uncompressed 24-bit header of the given size; the image size is
// width x |height| x 3 bytes.
BitmapInfoHeader MakeRgb24Header(int widthPixels, int heightPixels);

// width x |height| x 3 in 64 bits; 0 for a negative width.
int64_t Rgb24FrameBytes(int widthPixels, int heightPixels);
