#pragma once
// The loopback sound test: the chosen microphone heard through the chosen speaker a few
// blocks later. Its device tables come from the program's one sound device enumeration,
// so an index means the device of the same index in the device lists; an index past the
// listed devices (below the table's ten rows) opens the sound system's default device.
//
// Thread: Start and Stop on the owner's thread (the host's GUI thread); OnCapturedData on
// the capture stream's thread. Stop (and the destructor) stop the capture, then the
// playback, and return after both threads have ended.

#include <memory>

#include "device/audio_device_table_entry.h"
#include "device/direct_sound_cap.h"
#include "device/direct_sound_play.h"
#include "platform/audio/audio_device_enumerator.h"

namespace OrvaAudioPlayback {

class CDirectSoundMgr : public CAudioCaptureDataHandler {
 public:
  static constexpr int kTableEntries = 10;
  static constexpr int kSampleRateHz = CDirectSoundPlay::kSampleRateHz;
  static constexpr int kBlockMs = CDirectSoundPlay::kBlockMs;
  // Most blocks between microphone and speaker: 300 ms.
  static constexpr std::size_t kQueueBlocks = 5;

  // The tables are read from the enumeration now; the streams are the sound system's
  // (defaultBackendId is what opens its default device).
  CDirectSoundMgr(const halvero::audio::AudioDeviceEnumerator& devices,
                  std::unique_ptr<halvero::audio::CaptureStream> capture,
                  std::unique_ptr<halvero::audio::PlaybackStream> playback, std::string defaultBackendId);
  ~CDirectSoundMgr() override;
  CDirectSoundMgr(const CDirectSoundMgr&) = delete;
  CDirectSoundMgr& operator=(const CDirectSoundMgr&) = delete;

  void OnCapturedData(const char* data, int length) override;

  // 1 when both the capture and the playback run; otherwise whichever started is stopped
  // again and 0. Indexes outside 0 ... 9 start nothing.
  int Start(int captureIndex, int playbackIndex);
  void Stop();

  int CaptureDeviceCount() const { return captureCount_; }
  int PlaybackDeviceCount() const { return playbackCount_; }
  const AudioDeviceTableEntry& CaptureDevice(int row) const { return captureTable_[row]; }
  const AudioDeviceTableEntry& PlaybackDevice(int row) const { return playbackTable_[row]; }
  const CDirectSoundPlay& Playback() const { return play_; }

 private:
  CDirectSoundCap cap_;
  CDirectSoundPlay play_;
  int captureCount_ = 0;
  int playbackCount_ = 0;
  AudioDeviceTableEntry captureTable_[kTableEntries];
  AudioDeviceTableEntry playbackTable_[kTableEntries];
};

}  // namespace OrvaAudioPlayback
