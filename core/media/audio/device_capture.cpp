#include "core/media/audio/device_capture.h"

#include <cstring>

namespace OrvaLib {

using halvero::audio::AudioDirection;

CDeviceCapture::CDeviceCapture(std::unique_ptr<halvero::audio::CaptureStream> stream,
                               std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices,
                               const IMonotonicClock& clock)
    : CDeviceEndpoint(std::move(stream), std::move(devices), AudioDirection::capture, clock) {}

CDeviceCapture::~CDeviceCapture() { Close(); }

int CDeviceCapture::Open(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
                         CAudioCaptureDataHandler* handler) {
  return OpenStream(device, sampleRateHz, msPerBuffer, handler,
                    static_cast<halvero::audio::CaptureSink&>(*this));
}

void CDeviceCapture::Close() { CloseStream(); }

int CDeviceCapture::SetInputFile(const char* path, int on, int endMode) {
  auto file = std::make_unique<halvero::audio::WavFileReader>();
  const bool opened = on != 0 && path != nullptr && file->open(path);
  {
    std::lock_guard lock(fileLock_);
    std::swap(file_, file);
    fileInput_ = opened;
    endMode_ = endMode;
  }
  // The file that was in use closes here, outside the lock.
  return on == 0 || opened ? 1 : 0;
}

void CDeviceCapture::onCaptured(uint8_t* data, int lengthBytes) { Deliver(data, lengthBytes, nullptr); }

void CDeviceCapture::onCapturedAt(uint8_t* data, int lengthBytes, const halvero::audio::BlockPlace& captured) {
  Deliver(data, lengthBytes, &captured);
}

void CDeviceCapture::Deliver(uint8_t* data, int lengthBytes, const halvero::audio::BlockPlace* captured) {
  if (handler_ == nullptr || lengthBytes != blockBytes_) return;
  ApplyInputFile(data, lengthBytes);
  AudioBlock block = captured != nullptr ? stamp_.NextAt(data, lengthBytes, *captured) : stamp_.Next(data, lengthBytes);
  handler_->OnCaptureData(&block);
}

void CDeviceCapture::ApplyInputFile(uint8_t* data, int lengthBytes) {
  std::lock_guard lock(fileLock_);
  // After end mode 2 file input stays on with no file: the microphone goes through.
  if (!fileInput_ || !file_->isOpen()) return;
  int filled = file_->read(data, lengthBytes);
  if (filled == lengthBytes) return;
  switch (endMode_) {
    case WAVE_FILE_END_REWIND: {
      // Loop the file without a gap; a file without audio leaves silence.
      while (filled < lengthBytes && file_->rewind()) {
        int got = file_->read(data + filled, lengthBytes - filled);
        if (got == 0) break;
        filled += got;
      }
      std::memset(data + filled, 0, static_cast<size_t>(lengthBytes - filled));
      break;
    }
    case WAVE_FILE_END_STOP:
      // The bytes read stay; the rest of the block holds what the device captured.
      file_->close();
      fileInput_ = false;
      break;
    default:
      file_->close();
      std::memset(data, 0, static_cast<size_t>(lengthBytes));
      break;
  }
}

}  // namespace OrvaLib
