/*
 * Records 16-bit PCM blocks into a numbered file, as WAV or Ogg Vorbis. SetPathName stores the
 * name and format, Enable closes the current file and may open the next, and Write passes each
 * block to whichever writer is open. The methods ending in Locked expect the caller to hold lock_,
 * which is not recursive.
 */
#include "core/media/audio/record_wav_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "core/media/audio/audio_block.h"
#include "core/media/common/numbered_file.h"

namespace OrvaLib {

namespace {
const halvero::audio::WavFormat kRecordFormat{
    1, 1, kEngineSampleRateHz, kEngineSampleRateHz * 2, 2, 16};

// Reads at most 260 characters: 259 pass, 260 do not, and null is refused.
bool Fits(const char* text) {
  return text != nullptr && ::strnlen(text, kRecordNameMaxChars + 1) <= kRecordNameMaxChars;
}
}  // namespace

CRecordWavFile::~CRecordWavFile() { Close(); }

void CRecordWavFile::SetPathName(const char* folder, const char* baseName, int format) {
  if (!Fits(folder) || !Fits(baseName)) return;
  std::lock_guard guard(lock_);
  folder_ = folder;
  baseName_ = baseName;
  format_ = format;
}

// Enabling during a recording ends that file and starts another. The result is 1 even when no file
// could be opened.
int CRecordWavFile::Enable(int on) {
  std::lock_guard guard(lock_);
  CloseLocked();
  requested_ = on;
  if (on != 0) OpenLocked();
  return 1;
}

void CRecordWavFile::Close() {
  std::lock_guard guard(lock_);
  CloseLocked();
}

bool CRecordWavFile::OpenLocked() {
  const char* extension = format_ == AUDIO_RECORD_WAV ? ".wav" : ".ogg";
  const NumberedFile file = CreateNumberedFile(folder_, baseName_, extension, kRecordPathMaxBytes);
  if (file.fd < 0) return false;
  const int fd = file.fd;
  const std::string& path = file.path;
  bool opened = false;
  if (format_ == AUDIO_RECORD_WAV) {
    // Both writers take over fd and close it on failure, so only the name is left to remove here.
    opened = wav_.Open(fd, path.c_str(), &kRecordFormat, kRiffModeWrite);
  } else {
    ogg_ = OggVorbisWriter::Open(fd, kRecordOggQuality, std::rand());
    if (ogg_) {
      try {
        samples_.assign(kRecordOggBlockSamples, 0.0f);
        opened = true;
      } catch (const std::bad_alloc&) {
        ogg_.reset();
      }
    }
  }
  // The file is ours (made just now, exclusively): a start that failed leaves nothing.
  if (!opened) ::unlink(path.c_str());
  return opened;
}

void CRecordWavFile::CloseLocked() {
  if (wav_.IsOpen()) wav_.Close();
  if (ogg_) {
    ogg_->Close();
    ogg_.reset();
    samples_ = {};
  }
}

void CRecordWavFile::Write(const uint8_t* pcm, int lengthBytes) {
  if (pcm == nullptr || lengthBytes <= 0) return;
  std::lock_guard guard(lock_);
  if (wav_.IsOpen()) {
    wav_.Write(pcm, lengthBytes);
    return;
  }
  if (!ogg_) return;
  // Every sample of a block goes in, in pieces the float buffer holds.
  const int samples = lengthBytes / 2;
  // A block of 4000 bytes is 2000 samples, written as 960, 960 and 80.
  for (int done = 0; done < samples;) {
    const int count = std::min(samples - done, kRecordOggBlockSamples);
    for (int i = 0; i < count; ++i) {
      int16_t sample;
      // Copied bytewise because pcm need not be aligned for int16_t.
      std::memcpy(&sample, pcm + 2 * (done + i), 2);
      samples_[static_cast<size_t>(i)] = static_cast<float>(sample) / 32768.0f;
    }
    // After a failure the rest of the block is dropped, and later blocks are refused by the writer
    // until the file is closed.
    if (!ogg_->Write(samples_.data(), count)) return;
    done += count;
  }
}

}  // namespace OrvaLib
