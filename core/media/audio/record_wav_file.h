#pragma once
// The call recorder: a WAV file (16-bit PCM, mono, 8000 Hz) or an Ogg Vorbis file
// (quality 0.4), named <folder>/<base name>.wav or .ogg, or "<base name>(n)" with the
// first free n. Files are created exclusively, so a recording never replaces a file,
// and two recorders racing for a name each get their own. The kind of a recording is
// fixed when its file opens; a format set meanwhile applies to the next file.
//
// Thread: Write comes from the capture path (capture or playback thread), the rest from
// the owner's thread. lock_ is held by every operation throughout, so a file is never
// written while it is being opened or closed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/media/audio/audio_recorder.h"
#include "core/media/audio/ogg_vorbis_writer.h"
#include "core/media/audio/riff_file.h"

namespace OrvaLib {

inline constexpr int kRecordNameMaxChars = 259;   // longer folders or base names are ignored
inline constexpr int kRecordPathMaxBytes = 256;   // a whole path, with its terminating zero
inline constexpr int kRecordOggBlockSamples = 960;
inline constexpr float kRecordOggQuality = 0.4f;

class CRecordWavFile : public IAudioRecorder {
public:
  CRecordWavFile() = default;
  ~CRecordWavFile() override;
  CRecordWavFile(const CRecordWavFile&) = delete;
  CRecordWavFile& operator=(const CRecordWavFile&) = delete;

  void SetPathName(const char* folder, const char* baseName, int format) override;
  int Enable(int on) override;
  void Write(const uint8_t* pcm, int lengthBytes) override;
  void Close() override;

private:
  bool OpenLocked();
  void CloseLocked();

  std::mutex lock_;
  std::unique_ptr<OggVorbisWriter> ogg_;  // guarded by lock_; set while an Ogg file is open
  std::vector<float> samples_;            // guarded by lock_; made when an Ogg file opens
  RIFFFile wav_;                          // guarded by lock_; open while a WAV file is open
  int requested_ = 0;                     // guarded by lock_
  int format_ = AUDIO_RECORD_WAV;         // guarded by lock_
  std::string folder_;                    // guarded by lock_
  std::string baseName_;                  // guarded by lock_
};

}  // namespace OrvaLib
