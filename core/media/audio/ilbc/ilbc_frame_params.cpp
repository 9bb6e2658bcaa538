/*
 * Holds the bit allocation of the two frame modes and serialises one set of quantised parameters
 * by it. Packing walks the same field list three times, once per protection class, and each pass
 * sends only the slice of a value that belongs to that class. One writer runs through all passes,
 * so the classes follow each other without padding.
 */
#include "core/media/audio/ilbc/ilbc_frame_params.h"

#include <cstring>

namespace OrvaLib::ilbc {
namespace {

constexpr ClassBits b(int c1, int c2, int c3) {
    return ClassBits{{static_cast<uint8_t>(c1), static_cast<uint8_t>(c2), static_cast<uint8_t>(c3)}};
}
constexpr ClassBits kNone = b(0, 0, 0);

// The fields take 303 bits: 29 for LSF, position and scale, 171 for 57 state samples, 33 for the
// rest of the start block and 70 for two subframes. The closing bit makes 304, which is 38 bytes,
// so a changed width must be balanced elsewhere.
const FrameLayout kLayout20ms = {
    20, 38, 1, 57, 2,
    {b(6, 0, 0), b(7, 0, 0), b(7, 0, 0), kNone, kNone, kNone},
    b(2, 0, 0), b(1, 0, 0), b(6, 0, 0), b(0, 1, 2),
    {b(6, 0, 1), b(0, 0, 7), b(0, 0, 7)},
    {b(2, 0, 3), b(1, 1, 2), b(0, 0, 3)},
    {{b(7, 0, 1), b(0, 0, 7), b(0, 0, 7)},
     {b(0, 0, 8), b(0, 0, 8), b(0, 0, 8)},
     {kNone, kNone, kNone},
     {kNone, kNone, kNone}},
    {{b(1, 2, 2), b(1, 1, 2), b(0, 0, 3)},
     {b(1, 1, 3), b(0, 2, 2), b(0, 0, 3)},
     {kNone, kNone, kNone},
     {kNone, kNone, kNone}},
};

// Here the fields take 399 bits, and the closing bit makes 400, which is 50 bytes.
const FrameLayout kLayout30ms = {
    30, 50, 2, 58, 4,
    {b(6, 0, 0), b(7, 0, 0), b(7, 0, 0), b(6, 0, 0), b(7, 0, 0), b(7, 0, 0)},
    b(3, 0, 0), b(1, 0, 0), b(6, 0, 0), b(0, 1, 2),
    {b(4, 2, 1), b(0, 0, 7), b(0, 0, 7)},
    {b(1, 1, 3), b(1, 1, 2), b(0, 0, 3)},
    {{b(6, 1, 1), b(0, 0, 7), b(0, 0, 7)},
     {b(0, 7, 1), b(0, 0, 8), b(0, 0, 8)},
     {b(0, 7, 1), b(0, 0, 8), b(0, 0, 8)},
     {b(0, 7, 1), b(0, 0, 8), b(0, 0, 8)}},
    {{b(1, 2, 2), b(1, 2, 1), b(0, 0, 3)},
     {b(0, 2, 3), b(0, 2, 2), b(0, 0, 3)},
     {b(0, 1, 4), b(0, 1, 3), b(0, 0, 3)},
     {b(0, 1, 4), b(0, 1, 3), b(0, 0, 3)}},
};

// Most significant bit first, as the frame is read.
class BitWriter {
public:
    // Clearing comes first because put() only sets bits and skips zeros.
    BitWriter(uint8_t* out, size_t bytes) : out_(out), bytes_(bytes) { std::memset(out, 0, bytes); }

    void put(unsigned value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (pos_ / 8 >= bytes_) return;  // layouts fill the frame exactly; never reached
            if ((value >> i) & 1u) out_[pos_ / 8] |= static_cast<uint8_t>(0x80u >> (pos_ % 8));
            ++pos_;
        }
    }

private:
    uint8_t* out_;
    size_t bytes_;
    size_t pos_ = 0;
};

}  // namespace

const FrameLayout* frameLayout(int frameMs) {
    if (frameMs == 20) return &kLayout20ms;
    if (frameMs == 30) return &kLayout30ms;
    return nullptr;
}

void packFrame(const FrameLayout& layout, const FrameParams& params, uint8_t* frame) {
    BitWriter writer(frame, static_cast<size_t>(layout.frameBytes));
    for (int cls = 0; cls < 3; ++cls) {
        forEachField(layout, params, [&](int value, const ClassBits& bits) {
            if (bits.bits[cls] == 0) return;
            int below = 0;  // bits of this value that later classes carry
            for (int later = cls + 1; later < 3; ++later) below += bits.bits[later];
            const unsigned v = static_cast<unsigned>(value) & ((1u << bits.total()) - 1u);
            // A state sample of 5 (binary 101) with widths 0, 1, 2 is skipped in the first pass,
            // sends 1 in the second, where below is 2, and 01 in the third.
            writer.put((v >> below) & ((1u << bits.bits[cls]) - 1u), bits.bits[cls]);
        });
    }
    writer.put(0, 1);
}

}  // namespace OrvaLib::ilbc
