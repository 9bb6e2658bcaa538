// The RGB24 resampler against a plain reference, and the picture composer's layouts
// and inset placement.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/media/video/rgb24_resampler.h"
#include "core/media/video/video_mix.h"

namespace {

// The area each source sample covers of each target sample, as a fraction of the
// target: the same definition as the resampler's, in doubles.
std::vector<std::vector<double>> AxisWeights(int n, int m) {
  std::vector<std::vector<double>> weights(m, std::vector<double>(n, 0.0));
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) {
      const double from = std::max<double>(double(i) * m, double(j) * n);
      const double to = std::min<double>(double(i + 1) * m, double(j + 1) * n);
      if (to > from) weights[j][i] = (to - from) / n;
    }
  }
  return weights;
}

std::vector<uint8_t> ReferenceResample(const std::vector<uint8_t>& source, int sw, int sh, int tw, int th) {
  const auto wx = AxisWeights(sw, tw);
  const auto wy = AxisWeights(sh, th);
  std::vector<uint8_t> target(static_cast<size_t>(tw) * th * 3);
  for (int y = 0; y < th; ++y) {
    for (int x = 0; x < tw; ++x) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int sy = 0; sy < sh; ++sy) {
          if (wy[y][sy] == 0) continue;
          for (int sx = 0; sx < sw; ++sx) {
            if (wx[x][sx] == 0) continue;
            sum += wx[x][sx] * wy[y][sy] * source[(static_cast<size_t>(sy) * sw + sx) * 3 + c];
          }
        }
        target[(static_cast<size_t>(y) * tw + x) * 3 + c] = static_cast<uint8_t>(std::min(255.0, sum));
      }
    }
  }
  return target;
}

std::vector<uint8_t> NoisePicture(int width, int height, unsigned seed) {
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3);
  for (auto& byte : picture) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  return picture;
}

TEST(Rgb24Resampler, MatchesThePlainReferenceOnEveryAxisMix) {
  // Odd and even widths; each axis shrinks or grows on its own.
  const struct { int sw, sh, tw, th; } rows[] = {
      {176, 144, 56, 48},    // both shrink (the inset)
      {56, 48, 176, 144},    // both grow
      {33, 17, 7, 40},       // x shrinks, y grows
      {7, 40, 33, 17},       // x grows, y shrinks
      {31, 29, 31, 11},      // x equal, y shrinks
      {5, 3, 5, 3},          // equal: a copy
      {1, 1, 9, 7},
      {9, 7, 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.sw << "x" << row.sh << " -> " << row.tw << "x" << row.th);
    const auto source = NoisePicture(row.sw, row.sh, row.sw * 131 + row.th);
    // Exact-size buffers, so the address sanitizer sees any byte past a row or picture.
    std::vector<uint8_t> target(static_cast<size_t>(row.tw) * row.th * 3);
    ASSERT_TRUE(Rgb24Resample(source.data(), row.sw, row.sh, target.data(), row.tw, row.th));
    const auto expected = ReferenceResample(source, row.sw, row.sh, row.tw, row.th);
    int worst = 0;
    for (size_t i = 0; i < target.size(); ++i) {
      // Fixed-point weights truncate, so the result may only be a little darker.
      const int difference = int(expected[i]) - int(target[i]);
      EXPECT_GE(difference, 0) << "byte " << i;
      worst = std::max(worst, difference);
    }
    EXPECT_LE(worst, 3);
  }
}

TEST(Rgb24Resampler, RefusesPicturesOfNoSize) {
  std::vector<uint8_t> pixel(3, 9);
  std::vector<uint8_t> out(3, 0);
  EXPECT_FALSE(Rgb24Resample(pixel.data(), 0, 1, out.data(), 1, 1));
  EXPECT_FALSE(Rgb24Resample(pixel.data(), 1, 1, out.data(), 1, -1));
  EXPECT_FALSE(Rgb24Resample(nullptr, 1, 1, out.data(), 1, 1));
  EXPECT_EQ(out[0], 0);
}

TEST(VideoMix, LayoutsOutsideTheBigPictureAreRefused) {
  const struct { int W, H, w, h, x, y, accepted; } rows[] = {
      {352, 288, 116, 96, 236, 192, 1},
      {176, 144, 56, 48, 120, 96, 1},
      {352, 288, 352, 96, 0, 192, 0},   // inset as wide as the picture
      {352, 288, 116, 288, 0, 0, 0},    // as high
      {352, 288, 116, 96, 237, 192, 0}, // past the right edge
      {352, 288, 116, 96, 236, 193, 0}, // past the bottom
      {352, 288, 0, 96, 0, 0, 0},       // no width
      {352, 288, 116, -4, 0, 0, 0},
      {-352, 288, 116, 96, 0, 0, 0},
      {352, 288, 116, 96, -1, 0, 0},
  };
  for (const auto& row : rows) {
    CVideoMix mix;
    EXPECT_EQ(mix.SetLayout(row.W, row.H, row.w, row.h, row.x, row.y), row.accepted)
        << row.W << "x" << row.H << " " << row.w << "x" << row.h << " at " << row.x << "," << row.y;
    if (!row.accepted) {
      EXPECT_EQ(mix.BigWidth(), 352);
      EXPECT_EQ(mix.SmallWidth(), 128);
      EXPECT_EQ(mix.SmallX(), 224);
    }
  }
}

// The colour of the seen pixel (x, y from the top-left) of a bottom-up picture.
uint32_t SeenPixel(const uint8_t* picture, int width, int height, int x, int y) {
  const uint8_t* pixel = picture + (static_cast<size_t>(height - 1 - y) * width + x) * 3;
  return uint32_t{pixel[2]} << 16 | uint32_t{pixel[1]} << 8 | pixel[0];
}

std::vector<uint8_t> Solid(int width, int height, uint32_t rgb) {
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < picture.size(); i += 3) {
    picture[i] = rgb & 0xff;
    picture[i + 1] = rgb >> 8 & 0xff;
    picture[i + 2] = rgb >> 16 & 0xff;
  }
  return picture;
}

TEST(VideoMix, InsetLandsWithItsTopLeftCornerAtTheGivenPlace) {
  CVideoMix mix;
  ASSERT_EQ(mix.SetLayout(40, 30, 12, 9, 20, 4), 1);
  int length = 0;
  const uint8_t* picture = mix.GetPicture(&length);
  ASSERT_EQ(length, 40 * 30 * 3);
  EXPECT_EQ(SeenPixel(picture, 40, 30, 0, 0), 0xcdcdcdu) << "grey before any picture";

  // A small picture whose top row is red and the rest blue shows where its top is.
  auto small = Solid(12, 9, 0x0000ff);
  for (int x = 0; x < 12; ++x) {
    uint8_t* pixel = &small[(static_cast<size_t>(8) * 12 + x) * 3];  // stored last = seen top
    pixel[0] = 0;
    pixel[2] = 0xff;
  }
  mix.PutSmallPicture(small.data(), static_cast<int>(small.size()), 12, 9);
  const auto big = Solid(40, 30, 0x00ff00);
  mix.PutBigPicture(big.data(), static_cast<int>(big.size()), 40, 30);
  picture = mix.GetPicture(&length);
  EXPECT_EQ(SeenPixel(picture, 40, 30, 20, 4), 0xff0000u) << "inset's top-left";
  EXPECT_EQ(SeenPixel(picture, 40, 30, 31, 12), 0x0000ffu) << "inset's bottom-right";
  EXPECT_EQ(SeenPixel(picture, 40, 30, 19, 4), 0x00ff00u);
  EXPECT_EQ(SeenPixel(picture, 40, 30, 20, 3), 0x00ff00u);
  EXPECT_EQ(SeenPixel(picture, 40, 30, 32, 12), 0x00ff00u);
  EXPECT_EQ(SeenPixel(picture, 40, 30, 20, 13), 0x00ff00u);

  // A whole picture covers the inset; a frame of the wrong length changes nothing.
  mix.PutWholePicture(big.data(), static_cast<int>(big.size()), 40, 30);
  EXPECT_EQ(SeenPixel(picture, 40, 30, 20, 4), 0x00ff00u);
  mix.PutSmallPicture(small.data(), static_cast<int>(small.size()) - 3, 12, 9);
  EXPECT_EQ(SeenPixel(picture, 40, 30, 20, 4), 0x00ff00u);
}

}  // namespace
