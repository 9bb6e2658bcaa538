#include "platform/audio/paced_playback.h"

#include <cstring>

namespace halvero::audio {

PacedPlayback::PacedPlayback(std::unique_ptr<PlaybackStream> device) : device_(std::move(device)) {}

PacedPlayback::~PacedPlayback() { close(); }

bool PacedPlayback::open(const std::string& backendId, const AudioStreamFormat& format,
                         PlaybackSource& source) {
  close();
  if (!format.valid()) return false;
  ring_.reset(format, kPacedPlaybackRingBlocks);
  index_ = 0;
  writes_ = 0;
  gap_ = false;
  writeLead_ = kNoWriteYet;
  source_ = &source;
  deviceOpen_ = openPacedDevice(device_.get(), backendId, format, static_cast<PlaybackSource&>(*this), "playback",
                                "received sound is discarded");
  paced_.start(format.blockMs, [this] { step(); }, true);
  return true;
}

void PacedPlayback::close() {
  paced_.stop();
  if (deviceOpen_) device_->close();
  deviceOpen_ = false;
  source_ = nullptr;
}

void PacedPlayback::step() {
  ring_.trim();
  // On entry the block holds what was filled one period ago; its time comes from the
  // device's reports on the blocks written so far.
  BlockPlace heard;
  const std::int64_t writeLead = writeLead_.load();
  if (index_ > 0 && writeLead != kNoWriteYet) {
    // The device plays the ring in order: a block is written as many writes after the
    // one it took last as it was filled after it.
    const std::int64_t write = index_ - 1 + writeLead;
    if (const auto time = ring_.timeline.at(write)) heard = BlockPlace{*time, write * static_cast<std::int64_t>(ring_.current.size() / 2)};
  }
  source_->onPlaybackAt(ring_.current.data(), static_cast<int>(ring_.current.size()), heard);
  ring_.blocks.push(ring_.current.data(), index_);
  ++index_;
}

void PacedPlayback::onPlaybackGap() { gap_ = true; }

void PacedPlayback::onPlayback(std::uint8_t* data, int lengthBytes) {
  if (lengthBytes != static_cast<int>(ring_.current.size())) {
    std::memset(data, 0, static_cast<size_t>(lengthBytes));
    return;
  }
  // Called right after the device took the block given last time: what it has queued
  // now ends with that block, so the block's first sample is heard one period before.
  // The line runs over the device's own write count, silence included: the ring's
  // drops and the device's underruns leave it straight.
  if (writes_ > 0) {
    const std::int64_t measuredUs = steadyNowUs() + device_->latencyUs() - ring_.periodUs;
    if (gap_) {
      // The device played silence of its own: counted as the writes that fit in the time
      // the line says it lasted, so every write after it stands where it is heard.
      gap_ = false;
      if (const auto expectedUs = ring_.timeline.at(writes_ - 1)) {
        const std::int64_t lateUs = measuredUs - *expectedUs;
        if (lateUs > ring_.periodUs / 2) writes_ += (lateUs + ring_.periodUs / 2) / ring_.periodUs;
      }
    }
    ring_.timeline.observe(writes_ - 1, measuredUs);
  }
  std::int64_t index = -1;
  if (ring_.blocks.pop(data, &index)) {
    writeLead_ = writes_ - index;
  } else {
    std::memset(data, 0, static_cast<size_t>(lengthBytes));
  }
  ++writes_;
}

}  // namespace halvero::audio
