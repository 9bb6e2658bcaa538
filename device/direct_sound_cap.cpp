/*
 * Passes blocks from a capture stream to a handler, keeping the handler set for as long as the
 * stream is open.
 */
#include "device/direct_sound_cap.h"

namespace OrvaAudioPlayback {

CDirectSoundCap::CDirectSoundCap(std::unique_ptr<halvero::audio::CaptureStream> stream)
    : stream_(std::move(stream)) {}

CDirectSoundCap::~CDirectSoundCap() { Stop(); }

bool CDirectSoundCap::Start(const AudioDeviceTableEntry* entry, int sampleRateHz, int msPerBlock,
                            CAudioCaptureDataHandler* handler) {
  Stop();
  const halvero::audio::AudioStreamFormat format{sampleRateHz, msPerBlock};
  if (!entry || !handler || !stream_ || !format.valid()) return false;
  handler_ = handler;
  blockBytes_ = format.blockBytes();
  // Handler and block size are set first, as the capture thread may deliver before open returns.
  running_ = stream_->open(entry->backendId, format, *this);
  if (!running_) handler_ = nullptr;
  return running_;
}

void CDirectSoundCap::Stop() {
  if (!running_) return;
  // close comes before the handler is cleared, because onCaptured uses it unchecked.
  stream_->close();
  running_ = false;
  handler_ = nullptr;
}

void CDirectSoundCap::onCaptured(std::uint8_t* data, int lengthBytes) {
  // At 8000 Hz and 60 ms only blocks of exactly 960 bytes pass.
  if (lengthBytes != blockBytes_) return;
  handler_->OnCapturedData(reinterpret_cast<const char*>(data), lengthBytes);
}

}  // namespace OrvaAudioPlayback
