// Test pictures for the video codec tests (and a size listener that records): RGB24 (blue, green, red), top row first; the
// top half red, the bottom half blue, and a green square that moves with the frame
// number, so a stale or upside-down picture shows.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/media/video/video_frame_callbacks.h"

namespace halvero::test {

struct Rgb {
    int r, g, b;
};

inline constexpr Rgb kTopColour{220, 30, 30};
inline constexpr Rgb kBottomColour{30, 30, 220};
inline constexpr Rgb kSquareColour{30, 220, 30};
inline constexpr int kSquarePixels = 32;

inline int SquareLeft(int width, int frameNumber) { return (frameNumber * 16) % (width - kSquarePixels); }

inline std::vector<std::uint8_t> TestPicture(int width, int height, int frameNumber) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 3);
    const int squareLeft = SquareLeft(width, frameNumber);
    const int squareTop = height / 2 - kSquarePixels / 2;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Rgb c = y < height / 2 ? kTopColour : kBottomColour;
            if (x >= squareLeft && x < squareLeft + kSquarePixels && y >= squareTop && y < squareTop + kSquarePixels)
                c = kSquareColour;
            std::uint8_t* p = &frame[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(c.b);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.r);
        }
    }
    return frame;
}

inline Rgb PixelAt(const std::uint8_t* frame, int width, int x, int y) {
    const std::uint8_t* p = frame + (static_cast<std::size_t>(y) * width + x) * 3;
    return {p[2], p[1], p[0]};
}

inline bool Near(Rgb a, Rgb b, int tolerance = 45) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The picture's three marks where they should be for that frame number.
inline bool LooksLike(const std::uint8_t* frame, int width, int height, int frameNumber) {
    return Near(PixelAt(frame, width, width / 2, height / 8), kTopColour) &&
           Near(PixelAt(frame, width, width / 2, height * 7 / 8), kBottomColour) &&
           Near(PixelAt(frame, width, SquareLeft(width, frameNumber) + kSquarePixels / 2, height / 2), kSquareColour);
}

// Keeps every size a decoder reports.
class RecordingSizeListener : public IVideoFrameSizeListener {
public:
    void OnFrameSizeChanged(int width, int height) override { sizes.push_back({width, height}); }
    std::vector<std::pair<int, int>> sizes;
};

}  // namespace halvero::test
