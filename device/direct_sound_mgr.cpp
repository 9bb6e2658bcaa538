#include "device/direct_sound_mgr.h"

#include <cstring>

#include "device/device_text.h"

namespace OrvaAudioPlayback {

using halvero::audio::AudioDirection;

namespace {

// Rows past the listed devices keep the default device's empty backend id.
int FillTable(const std::vector<halvero::audio::AudioDeviceEntry>& devices, AudioDeviceTableEntry* table,
              const std::string& defaultBackendId) {
  int count = 0;
  for (int row = 0; row < CDirectSoundMgr::kTableEntries; ++row) {
    table[row].index = row;
    table[row].backendId = defaultBackendId;
  }
  for (const auto& device : devices) {
    if (count == CDirectSoundMgr::kTableEntries) break;
    // A long name is cut rather than skipped: skipping would shift every later index away
    // from the device lists' numbering.
    CopyTextBounded(device.name, table[count].description, kDescriptionChars);
    table[count].backendId = device.backendId;
    ++count;
  }
  return count;
}

}  // namespace

CDirectSoundMgr::CDirectSoundMgr(const halvero::audio::AudioDeviceEnumerator& devices,
                                 std::unique_ptr<halvero::audio::CaptureStream> capture,
                                 std::unique_ptr<halvero::audio::PlaybackStream> playback,
                                 std::string defaultBackendId)
    : cap_(std::move(capture)), play_(std::move(playback), kQueueBlocks) {
  captureCount_ = FillTable(devices.devices(AudioDirection::capture), captureTable_, defaultBackendId);
  playbackCount_ = FillTable(devices.devices(AudioDirection::playback), playbackTable_, defaultBackendId);
}

CDirectSoundMgr::~CDirectSoundMgr() { Stop(); }

void CDirectSoundMgr::OnCapturedData(const char* data, int length) { play_.Queue(data, length); }

int CDirectSoundMgr::Start(int captureIndex, int playbackIndex) {
  Stop();
  if (captureIndex < 0 || captureIndex >= kTableEntries || playbackIndex < 0 || playbackIndex >= kTableEntries) {
    return 0;
  }
  if (!cap_.Start(&captureTable_[captureIndex], kSampleRateHz, kBlockMs, this)) return 0;
  if (!play_.Start(&playbackTable_[playbackIndex])) {
    cap_.Stop();
    return 0;
  }
  return 1;
}

void CDirectSoundMgr::Stop() {
  // The capture first: once it has stopped nothing is queued any more.
  cap_.Stop();
  play_.Stop();
}

}  // namespace OrvaAudioPlayback
