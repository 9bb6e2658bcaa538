#pragma once
// Gathers a stream's fragments, of whatever length the sound server hands over, into the
// engine's whole blocks: the tail of a fragment waits for the next one, and a hole (a
// stretch the server has no sound for) counts as silence of its length, so the block
// count keeps time with the device.
//
// Thread: one thread at a time (the stream's own).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace halvero::audio {

class FragmentBlocks {
 public:
  // Drops any partial block.
  void reset(std::size_t blockBytes) {
    block_.assign(blockBytes, 0);
    filledBytes_ = 0;
  }
  // data null: a hole of lengthBytes. onBlock(std::uint8_t* block, std::size_t blockBytes)
  // is called for every block the fragment completes; the block may be changed in place
  // and is reused after the call.
  template <typename OnBlock>
  void add(const void* data, std::size_t lengthBytes, OnBlock&& onBlock) {
    if (block_.empty()) return;
    const auto* from = static_cast<const std::uint8_t*>(data);
    for (std::size_t taken = 0; taken < lengthBytes;) {
      const std::size_t part = std::min(block_.size() - filledBytes_, lengthBytes - taken);
      if (from != nullptr) std::memcpy(block_.data() + filledBytes_, from + taken, part);
      else std::memset(block_.data() + filledBytes_, 0, part);
      filledBytes_ += part;
      taken += part;
      if (filledBytes_ < block_.size()) continue;
      filledBytes_ = 0;
      onBlock(block_.data(), block_.size());
    }
  }
  // Bytes of the next block already gathered.
  std::size_t pendingBytes() const { return filledBytes_; }

 private:
  std::vector<std::uint8_t> block_;
  std::size_t filledBytes_ = 0;
};

}  // namespace halvero::audio
