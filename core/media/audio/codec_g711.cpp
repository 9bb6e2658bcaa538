#include "core/media/audio/codec_g711.h"

#include <array>
#include <cstring>

namespace OrvaLib {

namespace {

constexpr int kEncodeEntries = 1 << 14;

// The G.711 reference u-law compression of a 16-bit sample: the 14-bit magnitude is
// clipped at 8159 and biased by 33 (0x84 >> 2); a biased value past the last segment
// (8159 + 33) codes as the largest magnitude.
uint8_t MuLawCode(int x) {
  int magnitude = x < 0 ? ((~x) >> 2) : (x >> 2);
  if (magnitude > 8159) magnitude = 8159;
  magnitude += 0x21;
  if (magnitude > 0x1FFF) magnitude = 0x1FFF;
  int segment = 1;
  for (int i = magnitude >> 6; i != 0; i >>= 1) ++segment;
  const int high = 0x8 - segment;
  const int low = 0xF - ((magnitude >> segment) & 0xF);
  int code = (high << 4) | low;
  if (x >= 0) code |= 0x80;
  return static_cast<uint8_t>(code);
}

// ITU-T G.191 alaw_compress, except that a negative sample is coded by its plain
// magnitude (not its ones' complement). The 12-bit magnitude is capped at 2047 so that
// -32768 codes as the largest negative value instead of overflowing into the sign bit.
uint8_t ALawCode(int x) {
  int magnitude = (x < 0 ? -x : x) >> 4;
  if (magnitude > 2047) magnitude = 2047;
  if (magnitude > 15) {
    int exponent = 1;
    while (magnitude > 16 + 15) {
      magnitude >>= 1;
      ++exponent;
    }
    magnitude -= 16;
    magnitude += exponent << 4;
  }
  if (x >= 0) magnitude |= 0x80;
  return static_cast<uint8_t>(magnitude ^ 0x55);
}

// ITU-T G.191 ulaw_expand.
int16_t MuLawSample(uint8_t code) {
  const int sign = code < 0x80 ? -1 : 1;
  const int inverted = ~code & 0xFF;
  const int exponent = (inverted >> 4) & 0x7;
  const int mantissa = inverted & 0xF;
  const int step = 4 << (exponent + 1);
  return static_cast<int16_t>(sign * ((0x80 << exponent) + step * mantissa + step / 2 - 4 * 33));
}

// ITU-T G.191 alaw_expand.
int16_t ALawSample(uint8_t code) {
  const int ix = (code ^ 0x55) & 0x7F;
  const int exponent = ix >> 4;
  int mantissa = ix & 0xF;
  if (exponent > 0) mantissa += 16;
  mantissa = (mantissa << 4) + 0x8;
  if (exponent > 1) mantissa <<= exponent - 1;
  return static_cast<int16_t>(code > 127 ? mantissa : -mantissa);
}

// Entry i codes the signed 14-bit value of i times 4.
template <uint8_t (*Code)(int)>
std::array<uint8_t, kEncodeEntries> MakeEncodeTable() {
  std::array<uint8_t, kEncodeEntries> table{};
  for (int i = 0; i < kEncodeEntries; ++i) {
    const int value14 = i < kEncodeEntries / 2 ? i : i - kEncodeEntries;
    table[i] = Code(value14 * 4);
  }
  return table;
}

template <int16_t (*Sample)(uint8_t)>
std::array<int16_t, 256> MakeDecodeTable() {
  std::array<int16_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = Sample(static_cast<uint8_t>(i));
  return table;
}

const std::array<uint8_t, kEncodeEntries>& MuEncodeTable() {
  static const auto table = MakeEncodeTable<MuLawCode>();
  return table;
}
const std::array<uint8_t, kEncodeEntries>& AEncodeTable() {
  static const auto table = MakeEncodeTable<ALawCode>();
  return table;
}
const std::array<int16_t, 256>& MuDecodeTable() {
  static const auto table = MakeDecodeTable<MuLawSample>();
  return table;
}
const std::array<int16_t, 256>& ADecodeTable() {
  static const auto table = MakeDecodeTable<ALawSample>();
  return table;
}

int TableIndex(int16_t sample) { return (sample >> 2) & 0x3FFF; }

} // namespace

CCodecG711::CCodecG711(Law law)
    : encodeTable_(law == Law::kMu ? MuEncodeTable().data() : AEncodeTable().data()),
      decodeTable_(law == Law::kMu ? MuDecodeTable().data() : ADecodeTable().data()) {}

int CCodecG711::SetMode(int) { return 0; }

int CCodecG711::Encode(const uint8_t* pcm, unsigned pcmBytes, uint8_t* out, unsigned* capacityBytes) {
  if (capacityBytes == nullptr) return 0;
  const unsigned samples = pcmBytes / 2;
  if (*capacityBytes < samples || (samples > 0 && (pcm == nullptr || out == nullptr))) {
    *capacityBytes = 0;
    return 0;
  }
  for (unsigned i = 0; i < samples; ++i) {
    int16_t s;
    std::memcpy(&s, pcm + 2 * i, 2);
    out[i] = encodeTable_[TableIndex(s)];
  }
  *capacityBytes = samples;
  return 1;
}

int CCodecG711::Decode(const uint8_t* frames, unsigned bytes, uint8_t* pcmOut, unsigned* capacityBytes) {
  if (capacityBytes == nullptr) return 0;
  if (*capacityBytes / 2 < bytes || (bytes > 0 && (frames == nullptr || pcmOut == nullptr))) {
    *capacityBytes = 0;
    return 0;
  }
  for (unsigned i = 0; i < bytes; ++i) {
    const int16_t s = decodeTable_[frames[i]];
    std::memcpy(pcmOut + 2 * i, &s, 2);
  }
  *capacityBytes = 2 * bytes;
  return 1;
}

uint8_t CCodecG711::EncodeSample(Law law, int16_t sample) {
  return (law == Law::kMu ? MuEncodeTable() : AEncodeTable())[TableIndex(sample)];
}

int16_t CCodecG711::DecodeSample(Law law, uint8_t code) {
  return (law == Law::kMu ? MuDecodeTable() : ADecodeTable())[code];
}

} // namespace OrvaLib
