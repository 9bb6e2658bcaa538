/*
 * Computes the size of a 24-bit frame and fills a matching header; the sign of the height does not
 * count, so 640 x -480 gives 921600 bytes.
 */
#include "platform/video/bitmap_info_header.h"

#include <cstdlib>

int64_t Rgb24FrameBytes(int widthPixels, int heightPixels) {
  if (widthPixels < 0) return 0;
  // Widened before multiplying, so the product is not formed in int.
  return static_cast<int64_t>(widthPixels) * std::llabs(static_cast<long long>(heightPixels)) *
         kRgb24BytesPerPixel;
}

BitmapInfoHeader MakeRgb24Header(int widthPixels, int heightPixels) {
  BitmapInfoHeader header;
  header.width = widthPixels;
  header.height = heightPixels;
  header.planes = 1;
  header.bitCount = 24;
  header.compression = kBitmapCompressionNone;
  header.sizeImage = static_cast<uint32_t>(Rgb24FrameBytes(widthPixels, heightPixels));
  return header;
}
