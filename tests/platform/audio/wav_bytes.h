/*
 * Lays out a RIFF/WAVE file in memory, by default mono 16-bit PCM at 8000 Hz with no samples. The
 * chained setters only store values, in any order, while extra chunks pile up in call order.
 * build() turns that state into bytes without changing it, so one builder can give several files.
 * Nothing is checked, so a stated value may contradict the bytes that follow it.
 */
#pragma once
// Builds WAV file bytes for tests, with knobs for each way a header can be wrong.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace halvero::test {

class WavBytes {
 public:
  WavBytes& magic(const char* m) { magic_ = m; return *this; }
  WavBytes& form(const char* f) { form_ = f; return *this; }
  WavBytes& tag(uint16_t t) { tag_ = t; return *this; }
  WavBytes& channels(uint16_t c) { channels_ = c; return *this; }
  WavBytes& rate(uint32_t r) { rate_ = r; return *this; }
  WavBytes& bits(uint16_t b) { bits_ = b; return *this; }
  WavBytes& fmtSize(uint32_t s) { fmtSize_ = s; return *this; }
  WavBytes& dataFirst() { dataFirst_ = true; return *this; }
  WavBytes& dataSize(uint32_t s) { dataSize_ = s; haveDataSize_ = true; return *this; }
  // A chunk between "fmt " and "data"; `actual` bytes of body follow a header stating `size`.
  WavBytes& extraChunk(const char* id, uint32_t size, int actual = -1) {
    // `id` must have at least four readable characters; exactly four are taken.
    extra_.insert(extra_.end(), id, id + 4);
    put32(extra_, size);
    // Without `actual` the body is padded to an even length: a size of 3 gets 4 bytes.
    extra_.resize(extra_.size() + (actual >= 0 ? actual : size + (size & 1)), 0);
    return *this;
  }
  WavBytes& pcm(std::vector<int16_t> samples) { samples_ = std::move(samples); return *this; }
  WavBytes& trailer(const std::string& bytes) { trailer_ = bytes; return *this; }

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> fmt{'f', 'm', 't', ' '};
    put32(fmt, fmtSize_);
    put16(fmt, tag_);
    put16(fmt, channels_);
    put32(fmt, rate_);
    put32(fmt, rate_ * channels_ * bits_ / 8);
    put16(fmt, static_cast<uint16_t>(channels_ * bits_ / 8));
    put16(fmt, bits_);
    // Cuts or zero-fills the body to the stated size: 14 drops the bits field, 18 adds two zero
    // bytes.
    fmt.resize(8 + fmtSize_, 0);
    std::vector<uint8_t> data{'d', 'a', 't', 'a'};
    // An override changes only the stated size; the samples are still all written.
    put32(data, haveDataSize_ ? dataSize_ : static_cast<uint32_t>(samples_.size() * 2));
    for (int16_t s : samples_) put16(data, static_cast<uint16_t>(s));
    std::vector<uint8_t> out(magic_.begin(), magic_.end());
    // Placeholder for the RIFF size, known only once everything is appended.
    put32(out, 0);
    out.insert(out.end(), form_.begin(), form_.end());
    if (dataFirst_) {
      out.insert(out.end(), data.begin(), data.end());
      out.insert(out.end(), fmt.begin(), fmt.end());
    } else {
      out.insert(out.end(), fmt.begin(), fmt.end());
      out.insert(out.end(), extra_.begin(), extra_.end());
      out.insert(out.end(), data.begin(), data.end());
    }
    out.insert(out.end(), trailer_.begin(), trailer_.end());
    // Counts all after the first 8 bytes, trailer included: 36 for the default 44-byte file.
    uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riff, 4);
    return out;
  }

 private:
  static void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  }
  static void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  }

  std::string magic_ = "RIFF", form_ = "WAVE";
  uint16_t tag_ = 1, channels_ = 1, bits_ = 16;
  uint32_t rate_ = 8000, fmtSize_ = 16;
  // haveDataSize_ lets a stated size of 0 count as an override.
  bool dataFirst_ = false, haveDataSize_ = false;
  uint32_t dataSize_ = 0;
  std::vector<uint8_t> extra_;
  std::vector<int16_t> samples_;
  std::string trailer_;
};

}  // namespace halvero::test
