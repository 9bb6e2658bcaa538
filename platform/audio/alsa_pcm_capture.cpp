/*
 * Runs the capture loop: read a block, note what the device still holds, hand the block to the
 * sink, then pace the thread.
 */
#include "platform/audio/alsa_pcm_capture.h"

namespace halvero::audio {

bool AlsaPcmCapture::open(const std::string& backendId, const AudioStreamFormat& format,
                          CaptureSink& sink) {
  // The old thread must end before sink_ changes, since it calls through it.
  close();
  sink_ = &sink;
  return pcm_.open(backendId, SND_PCM_STREAM_CAPTURE, format, 0, [this] { run(); });
}

void AlsaPcmCapture::close() { pcm_.close(); }

void AlsaPcmCapture::run() {
  while (true) {
    if (!AlsaPcmStream::goesOn(pcm_.moveBlock([this] { sink_->onCaptureLost(); }), *sink_)) return;
    pcm_.noteLatency();
    sink_->onCaptured(pcm_.block(), pcm_.blockBytes());
    pcm_.keepRealTime();
  }
}

}  // namespace halvero::audio
