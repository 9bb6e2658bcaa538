/*
 * Copies the nearest source pixel for each surface pixel, flipping the row order and widening
 * three bytes to four, with 64-bit products so that large sizes do not overflow.
 */
#include "platform/video/rgb24_stretch.h"

#include <cstring>
#include <vector>

void StretchRgb24ToXrgb32(const uint8_t* picture, int pictureWidth, int pictureHeight,
                          uint8_t* surface, int surfaceWidth, int surfaceHeight,
                          int surfaceStrideBytes) {
  if (picture == nullptr || surface == nullptr || pictureWidth <= 0 || pictureHeight <= 0 ||
      surfaceWidth <= 0 || surfaceHeight <= 0) {
    return;
  }
  const int64_t pictureRowBytes = int64_t{pictureWidth} * 3;
  // Byte offset of the source pixel for each column, worked out once for all rows: a picture 2
  // wide on a surface 4 wide gives 0, 0, 3, 3.
  std::vector<int> sourceByte(static_cast<size_t>(surfaceWidth));
  for (int x = 0; x < surfaceWidth; ++x) {
    sourceByte[x] = static_cast<int>(int64_t{x} * pictureWidth / surfaceWidth) * 3;
  }
  for (int y = 0; y < surfaceHeight; ++y) {
    // Surface row y (from the top) shows picture row sy from the top, which the
    // bottom-up picture stores as row pictureHeight - 1 - sy.
    const int sy = static_cast<int>(int64_t{y} * pictureHeight / surfaceHeight);
    const uint8_t* row = picture + (pictureHeight - 1 - sy) * pictureRowBytes;
    uint8_t* out = surface + int64_t{y} * surfaceStrideBytes;
    for (int x = 0; x < surfaceWidth; ++x) {
      const uint8_t* pixel = row + sourceByte[x];
      const uint32_t value = uint32_t{pixel[2]} << 16 | uint32_t{pixel[1]} << 8 | pixel[0];
      // memcpy writes the value in native byte order without requiring an aligned surface.
      std::memcpy(out + x * 4, &value, 4);
    }
  }
}
