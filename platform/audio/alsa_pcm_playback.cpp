#include "platform/audio/alsa_pcm_playback.h"

namespace halvero::audio {

namespace {
constexpr int kQueuedBlocks = 2;
}

bool AlsaPcmPlayback::open(const std::string& backendId, const AudioStreamFormat& format,
                           PlaybackSource& source) {
  close();
  source_ = &source;
  return pcm_.open(backendId, SND_PCM_STREAM_PLAYBACK, format, kQueuedBlocks, [this] { run(); });
}

void AlsaPcmPlayback::close() { pcm_.close(); }

void AlsaPcmPlayback::run() {
  while (true) {
    // Read as the source is asked: what is queued now ends with the block written last.
    pcm_.noteLatency();
    source_->onPlayback(pcm_.block(), pcm_.blockBytes());
    // An underrun: the rest of this block is played later than the blocks before said.
    if (!AlsaPcmStream::goesOn(pcm_.moveBlock([this] { source_->onPlaybackGap(); }), *source_)) return;
    pcm_.keepRealTime();
  }
}

}  // namespace halvero::audio
