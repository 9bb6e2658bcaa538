/*
 * Composes incoming local and remote frames into one picture and writes it, with the sound, to an
 * AVI file in steps of 200 ms. Frames drive the picture writing: an arrival updates mix_, then
 * WriteFrames adds what is due. Sound blocks only start the clock and are appended at once. Names
 * given to SetPathName count from the next Enable, its mode immediately. The record lock must be
 * re-entrant, since FrameArrived calls WriteFrames while holding it.
 */
#include "core/media/video/video_record.h"

#include <unistd.h>

#include "core/media/common/numbered_file.h"
#include "core/media/video/video_frame_callbacks.h"

WaveFormatEx VideoRecordSoundFormat() {
  WaveFormatEx format;
  format.formatTag = 1;
  format.channels = 1;
  format.samplesPerSecond = 8000;
  format.averageBytesPerSecond = 16000;
  format.blockAlignBytes = 2;
  format.bitsPerSample = 16;
  return format;
}

BitmapInfoHeader VideoRecordVideoFormat() {
  return MakeRgb24Header(kVideoRecordWidthPixels, kVideoRecordHeightPixels);
}

AviCompressOptions VideoRecordCompressOptions() { return AviCompressOptions{AviFourCc("msvc"), -1}; }

// The clock is kept by reference and must outlive the recorder. mix_ keeps its default layout,
// whose 352 x 288 has to stay equal to the record size.
CVideoRecord::CVideoRecord(const OrvaLib::IMonotonicClock& clock, AviWriterFactory writers)
    : clock_(clock), writers_(std::move(writers)) {}

CVideoRecord::~CVideoRecord() { Enable(0); }

int CVideoRecord::Enable(int on) {
  OrvaLib::CAutoMutex guard(&lock_);
  // The open file is finished before the next one starts, so it stays a whole file.
  if (writer_) {
    writer_->Close();
    writer_.reset();
  }
  path_.clear();
  if (on == 0) return 1;

  OrvaLib::NumberedFile file = OrvaLib::CreateNumberedFile(folder_, fileName_, ".avi", kVideoRecordPathMaxBytes);
  if (file.fd < 0) return 0;
  const WaveFormatEx sound = VideoRecordSoundFormat();
  writer_ = writers_ ? writers_(file.fd, &sound) : nullptr;
  if (!writer_) {
    // Made just now, exclusively: a start that failed leaves nothing behind.
    ::unlink(file.path.c_str());
    return 0;
  }
  const BitmapInfoHeader format = VideoRecordVideoFormat();
  const AviCompressOptions options = VideoRecordCompressOptions();
  writer_->SetVideoFormat(format, &options);
  path_ = std::move(file.path);
  // The clock waits for the first sound or picture, so the time between Enable and that moment is
  // not filled.
  clockStarted_ = false;
  lastWriteMs_ = 0;
  firstFrame_ = true;
  return 1;
}

void CVideoRecord::SetPathName(const char* folder, const char* fileName, int recordMode) {
  OrvaLib::CAutoMutex guard(&lock_);
  folder_ = folder != nullptr ? folder : "";
  fileName_ = fileName != nullptr ? fileName : "";
  recordMode_ = recordMode;
}

void CVideoRecord::PutLocalFrame(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels) {
  // Composes even while nothing is recorded, so a new file can start from the latest pictures.
  // Outside the mode for both sides, local and remote frames each fill the whole picture, and the
  // last one shows.
  if (recordMode_.load() == kVideoRecordBoth) {
    mix_.PutSmallPicture(frame, lengthBytes, widthPixels, heightPixels);
  } else {
    mix_.PutWholePicture(frame, lengthBytes, widthPixels, heightPixels);
  }
  FrameArrived(&Counts::localFrames);
}

void CVideoRecord::PutRemoteFrame(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels) {
  if (recordMode_.load() == kVideoRecordBoth) {
    mix_.PutBigPicture(frame, lengthBytes, widthPixels, heightPixels);
  } else {
    mix_.PutWholePicture(frame, lengthBytes, widthPixels, heightPixels);
  }
  FrameArrived(&Counts::remoteFrames);
}

void CVideoRecord::FrameArrived(int Counts::*kind) {
  OrvaLib::CAutoMutex guard(&lock_);
  if (writer_) ++(counts_.*kind);
  WriteFrames();
}

void CVideoRecord::WriteFrames() {
  OrvaLib::CAutoMutex guard(&lock_);
  if (!writer_) return;
  const uint64_t nowMs = clock_.NowMs();
  if (!clockStarted_) {
    clockStarted_ = true;
    lastWriteMs_ = nowMs;
  }
  // Reads lastWriteMs_ afresh at each call, after it has been advanced, and gives 0 instead of an
  // unsigned wrap when the clock is not ahead.
  auto behindMs = [&] { return nowMs > lastWriteMs_ ? nowMs - lastWriteMs_ : 0; };
  const int pictureBytes = static_cast<int>(Rgb24FrameBytes(kVideoRecordWidthPixels, kVideoRecordHeightPixels));

  // Black fills the lead of sound before the first picture, down to 400 ms or less.
  if (firstFrame_) {
    firstFrame_ = false;
    if (behindMs() > kVideoRecordLeadMs) {
      // Rounds up: 1000 ms behind gives (600 + 199) / 200 = 3 black frames and leaves 400 ms. The
      // rest is over 200 ms, so the first picture is written in the same call.
      const uint64_t blackFrames = (behindMs() - kVideoRecordLeadMs + kVideoRecordFrameMs - 1) / kVideoRecordFrameMs;
      lastWriteMs_ += blackFrames * kVideoRecordFrameMs;
      black_.assign(static_cast<size_t>(pictureBytes), 0);
      writer_->AddVideoFrame(black_.data(), pictureBytes, static_cast<int>(blackFrames));
      black_ = {};
    }
  }
  // One frame for every whole 200 ms step the file is behind, all of this picture.
  if (behindMs() > kVideoRecordFrameMs) {
    // Amounts to (behind - 1) / 200: 400 ms gives 1 frame, 401 ms gives 2, and 1 to 200 ms stay
    // open for the next call.
    const uint64_t frames = (behindMs() - kVideoRecordFrameMs + kVideoRecordFrameMs - 1) / kVideoRecordFrameMs;
    lastWriteMs_ += frames * kVideoRecordFrameMs;
    mix_.CopyPicture(picture_);
    writer_->AddVideoFrame(picture_.data(), static_cast<int>(picture_.size()), static_cast<int>(frames));
  }
}

void CVideoRecord::WriteAudio(const void* pcm, int lengthBytes) {
  OrvaLib::CAutoMutex guard(&lock_);
  if (!writer_) return;
  // firstFrame_ stays set here, so the first picture can still measure how long the sound has led.
  if (!clockStarted_) {
    clockStarted_ = true;
    lastWriteMs_ = clock_.NowMs();
  }
  if (writer_->AddAudio(pcm, lengthBytes) == kAviWriterOk) counts_.audioBytes += lengthBytes;
}

bool CVideoRecord::IsEnabled() {
  OrvaLib::CAutoMutex guard(&lock_);
  return writer_ != nullptr;
}

std::string CVideoRecord::PathName() {
  OrvaLib::CAutoMutex guard(&lock_);
  return path_;
}

CVideoRecord::Counts CVideoRecord::Received() {
  OrvaLib::CAutoMutex guard(&lock_);
  // Enable does not reset the counts, so they run on across recordings.
  return counts_;
}
