/*
 * Fills each block the device asks for from the source and tells the source where the block before
 * it is heard; while the pacer drives, paced asks instead and the sound goes nowhere. Both paths
 * use line_, written_ and source_ without a lock: the keeper's enterDeviceBlock and
 * leaveDeviceBlock bracket the device's turn, and a stalled device is covered only outside them.
 */
#include "platform/audio/device_clock_playback.h"

#include <cstring>


namespace halvero::audio {

DeviceClockPlayback::DeviceClockPlayback(std::unique_ptr<PlaybackStream> device, TimeSource now,
                                         std::chrono::milliseconds reopenEvery, DefaultDevice defaultDevice)
    : device_(std::move(device)),
      now_(std::move(now)),
      defaultDevice_(std::move(defaultDevice)),
      keeper_(reopenEvery, "audio: the playback device was lost; received sound is discarded until it is back") {}

DeviceClockPlayback::~DeviceClockPlayback() { close(); }

bool DeviceClockPlayback::open(const std::string& backendId, const AudioStreamFormat& format,
                               PlaybackSource& source) {
  close();
  if (!format.valid()) return false;
  format_ = format;
  line_.reset(format);
  written_ = false;
  discarded_.assign(static_cast<std::size_t>(format.blockBytes()), 0);
  source_ = &source;
  // Set before keeper_.open, whose pacer thread reads the limit; 20 ms blocks make it 100,000 us.
  keeper_.coverStalls(std::chrono::microseconds(kStallBlocks * format.blockUs()));
  keeper_.open(format.blockUs(),
               deviceOpening(device_.get(), backendId, format, static_cast<PlaybackSource&>(*this),
                             [this] { paced(); }, [this] { handOver(); }, defaultDevice_),
               notOpenText(backendId, "playback", "received sound is discarded"));
  return true;
}

void DeviceClockPlayback::close() {
  keeper_.close();
  source_ = nullptr;
}

std::int64_t DeviceClockPlayback::latencyUs() const {
  return device_ && keeper_.deviceDrives() ? device_->latencyUs() : 0;
}

void DeviceClockPlayback::onPlayback(std::uint8_t* data, int lengthBytes) {
  // The size is checked first, so a refused block has not entered the keeper and needs no
  // leaveDeviceBlock.
  if (lengthBytes != format_.blockBytes() || !keeper_.enterDeviceBlock()) {
    std::memset(data, 0, static_cast<std::size_t>(lengthBytes));
    return;
  }
  // Called when the device has room for a block: what it has queued ends with the block
  // written last, which is on entry, so that block's first sample is heard one block
  // before the queue's end.
  BlockPlace heard;
  // At 1,000,000 us with 60,000 of latency and 20 ms blocks, the last block is heard from
  // 1,040,000. The first request has no earlier block to place, so the count stays.
  if (written_) heard = line_.place(now_() + device_->latencyUs() - format_.blockUs());
  written_ = true;
  source_->onPlaybackAt(data, lengthBytes, heard);
  keeper_.leaveDeviceBlock();
}

void DeviceClockPlayback::onPlaybackGap() {
  if (keeper_.deviceDrives()) line_.soundLost();
}

void DeviceClockPlayback::onDeviceLost() { keeper_.deviceLost(); }

void DeviceClockPlayback::paced() {
  // The sound on entry was never played.
  const BlockPlace heard = line_.putIn(0);
  source_->onPlaybackAt(discarded_.data(), static_cast<int>(discarded_.size()), heard);
}

void DeviceClockPlayback::handOver() {
  // Runs for a reopened device, which holds no block of ours yet; a stall that ends skips it and
  // keeps the line and written_.
  line_.newDevice();
  written_ = false;
}

}  // namespace halvero::audio
