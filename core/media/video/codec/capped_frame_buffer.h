// The frame under assembly in a depacketiser: it grows to a cap; a frame that outgrows
// it is dropped, and assembly resumes after the next marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvero::video {

class CappedFrameBuffer {
public:
    explicit CappedFrameBuffer(std::size_t capBytes) : capBytes_(capBytes) {}

    // Called at the start of each packet: a frame finished by the previous one is let go.
    void BeginPacket() {
        if (done_) {
            bytes_.clear();
            done_ = false;
        }
    }
    // False once the frame has outgrown the cap (nothing more is kept until EndFrame).
    bool Append(const std::uint8_t* data, std::size_t sizeBytes) {
        if (overflowed_ || bytes_.size() + sizeBytes > capBytes_) {
            overflowed_ = true;
            return false;
        }
        bytes_.insert(bytes_.end(), data, data + sizeBytes);
        return true;
    }
    // At the marker: true when a whole, non-empty frame is ready in bytes().
    bool EndFrame() {
        const bool good = !overflowed_ && !bytes_.empty();
        overflowed_ = false;
        if (!good) bytes_.clear();
        done_ = good;
        return good;
    }
    void Reset() {
        bytes_.clear();
        done_ = false;
        overflowed_ = false;
    }

    bool overflowed() const { return overflowed_; }
    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // For undoing a partial unit and merging partial bytes; only while not overflowed.
    std::vector<std::uint8_t>& mutableBytes() { return bytes_; }

private:
    std::size_t capBytes_;
    std::vector<std::uint8_t> bytes_;
    bool done_ = false;
    bool overflowed_ = false;
};

}  // namespace halvero::video
