#pragma once
// A bottom-up BGR24 test picture whose four quadrants (as seen) have four colours, so
// a drawing shows whether it is upright, not mirrored and stretched to the rectangle.

#include <cstdint>
#include <vector>

namespace halvero::test {

// As seen on screen: top-left red, top-right green, bottom-left blue, bottom-right white.
inline constexpr uint32_t kQuadrantTopLeft = 0xff0000;
inline constexpr uint32_t kQuadrantTopRight = 0x00ff00;
inline constexpr uint32_t kQuadrantBottomLeft = 0x0000ff;
inline constexpr uint32_t kQuadrantBottomRight = 0xffffff;

inline std::vector<uint8_t> FourQuadrantPicture(int width, int height) {
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3);
  for (int storedRow = 0; storedRow < height; ++storedRow) {
    const int seenRow = height - 1 - storedRow;  // bottom-up storage
    for (int x = 0; x < width; ++x) {
      const bool top = seenRow < height / 2;
      const bool left = x < width / 2;
      const uint32_t rgb = top ? (left ? kQuadrantTopLeft : kQuadrantTopRight)
                               : (left ? kQuadrantBottomLeft : kQuadrantBottomRight);
      uint8_t* pixel = &picture[(static_cast<size_t>(storedRow) * width + x) * 3];
      pixel[0] = rgb & 0xff;
      pixel[1] = rgb >> 8 & 0xff;
      pixel[2] = rgb >> 16 & 0xff;
    }
  }
  return picture;
}

}  // namespace halvero::test
