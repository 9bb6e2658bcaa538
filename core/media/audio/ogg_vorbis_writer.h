#pragma once
// Writes one mono 8000 Hz Ogg Vorbis stream (variable bit rate at a quality). The
// identification header has a page of its own, the comment and setup headers follow,
// then the audio; Close ends the stream with an end-of-stream page. After a failed write
// the file is cut back to its last whole page and nothing more is written.
//
// Thread: one caller at a time; the recorder locks.

#include <memory>

namespace OrvaLib {

class OggVorbisWriter {
public:
  // Takes fd (a new, empty file open for writing) and owns it from here, also on failure.
  // Null when the encoder cannot be set up or the headers cannot be written.
  static std::unique_ptr<OggVorbisWriter> Open(int fd, float quality, int serialNumber);
  ~OggVorbisWriter();
  OggVorbisWriter(const OggVorbisWriter&) = delete;
  OggVorbisWriter& operator=(const OggVorbisWriter&) = delete;

  // Samples in [-1, 1); any count. False once the file refused a write.
  bool Write(const float* samples, int count);
  // Ends the stream and closes the file (also done by the destructor).
  void Close();

private:
  struct State;
  explicit OggVorbisWriter(std::unique_ptr<State> state);
  bool Drain();
  bool WritePage(const void* header, long headerBytes, const void* body, long bodyBytes);

  std::unique_ptr<State> state_;
};

}  // namespace OrvaLib
