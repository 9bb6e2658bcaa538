#include "core/media/video/read_avi_file.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <string>

#include <utility>

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "core/media/video/rgb24_resampler.h"

namespace {

constexpr int kMaxSidePixels = 4096;
constexpr double kMaxFramesPerSecond = 1000;
constexpr uint64_t kStallJumpMs = 300;
// libswscale's converters work in blocks of pixels and may write (and read) past a row's
// last pixel; its rows get this much room.
constexpr int kSwsAlignPixels = 32;
constexpr size_t kSwsSlackBytes = 256;

int SwsStrideBytes(int widthPixels) { return (widthPixels + kSwsAlignPixels - 1) / kSwsAlignPixels * kSwsAlignPixels * 3; }

bool EndsWithAvi(const char* path) {
  size_t length = std::strlen(path);
  return length >= 4 && strcasecmp(path + length - 4, ".avi") == 0;
}

// The refusal goes through av_log, which the core routes into its log.
int Refuse(const char* path, const char* why) {
  av_log(nullptr, AV_LOG_WARNING, "AVI file \"%s\" not played: %s\n", path, why);
  return 0;
}

}  // namespace

CReadAVIFile::Resources::~Resources() {
  if (converter != nullptr) sws_freeContext(converter);
}

void CReadAVIFile::Resources::Swap(CReadAVIFile& source) {
  reader.swap(source.reader_);
  readBuffer.swap(source.readBuffer_);
  picture.swap(source.picture_);
  converted.swap(source.converted_);
  std::swap(converter, source.converter_);
}

CReadAVIFile::CReadAVIFile(const OrvaLib::IMonotonicClock& clock) : clock_(clock) {}

CReadAVIFile::~CReadAVIFile() { Close(); }

void CReadAVIFile::CloseLocked(Resources& old) {
  old.Swap(*this);
  lastFrameMs_ = 0;
  havePicture_ = false;
}

void CReadAVIFile::Close() {
  Resources old;  // freed after the lock is released
  std::lock_guard guard(lock_);
  CloseLocked(old);
}

int CReadAVIFile::Open(const char* path, int loop) {
  {
    Resources old;
    {
      std::lock_guard guard(lock_);
      CloseLocked(old);
      loop_ = loop;
    }
  }
  if (path == nullptr) return 0;
  if (!EndsWithAvi(path)) return Refuse(path, "the name does not end in .avi");
  // Parsed outside the lock: building the index of a large file takes a while, and the
  // capture thread must not wait for it.
  AviReaderPtr reader(AviReader_open(path, true));
  if (!reader) return Refuse(path, AviReader_errorMessage(AviReader_errorCode()));
  int width = AviReader_width(reader.get());
  int height = AviReader_height(reader.get());
  double rate = AviReader_frameRate(reader.get());
  std::string compressor = AviReader_compressor(reader.get());
  bool yuv = strncasecmp(compressor.c_str(), "IYUV", 4) == 0 || strncasecmp(compressor.c_str(), "I420", 4) == 0;
  // libavformat writes uncompressed pictures with no code at all where older writers put
  // "DIB "; its default is a top-down picture with a negative height.
  bool dib = strncasecmp(compressor.c_str(), "DIB ", 4) == 0 || compressor == std::string(4, '\0');
  if (!dib && !yuv) return Refuse(path, "the picture is neither uncompressed BGR nor I420");
  const bool topDown = dib && height < 0 && height >= -kMaxSidePixels;
  if (topDown) height = -height;
  if (width < 1 || width > kMaxSidePixels || height < 1 || height > kMaxSidePixels)
    return Refuse(path, "the picture size is outside 1..4096");
  if (!std::isfinite(rate) || rate <= 0 || rate > kMaxFramesPerSecond)
    return Refuse(path, "the frame rate is outside 0..1000 frames per second");
  if (yuv && (width % 2 != 0 || height % 2 != 0)) return Refuse(path, "an I420 picture of odd size");
  const size_t pictureBytes = static_cast<size_t>(width) * height * 3;
  Resources fresh;
  if (yuv) {
    fresh.converter = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGR24, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    if (fresh.converter == nullptr) return Refuse(path, "no I420 converter");
    fresh.converted.assign(static_cast<size_t>(SwsStrideBytes(width)) * height + kSwsSlackBytes, 0);
  }
  // The slack past the picture is never filled by a read (readFrame gets the picture's
  // length as its capacity); it is room for the converter's reads past the planes.
  fresh.readBuffer.assign(pictureBytes + kSwsSlackBytes, 0);
  fresh.picture.assign(pictureBytes, 0);
  fresh.reader = std::move(reader);
  std::lock_guard guard(lock_);
  // In with the new file; fresh takes what a concurrent open may have put in, and frees
  // it after the lock.
  CloseLocked(fresh);
  loop_ = loop;
  readCapacityBytes_ = pictureBytes;
  frameCount_ = AviReader_frameCount(reader_.get());
  width_ = width;
  height_ = height;
  framesPerSecond_ = rate;
  yuv_ = yuv;
  topDown_ = topDown;
  ended_ = false;
  return 1;
}

long CReadAVIFile::CatchUp(uint64_t nowMs) {
  const double periodMs = 1000.0 / framesPerSecond_;
  long n = 0;
  do {
    const long next = AviReader_nextFrameLength(reader_.get());
    if (next > static_cast<long>(readCapacityBytes_)) {
      // Too long for the picture: passed over unread, so the file goes on past it.
      AviReader_readFrame(reader_.get(), nullptr, 0, nullptr);
      n = kFrameDoesNotFit;
    } else {
      n = AviReader_readFrame(reader_.get(), readBuffer_.data(), readCapacityBytes_, nullptr);
    }
    if (lastFrameMs_ == 0 || nowMs - lastFrameMs_ > kStallJumpMs) {
      lastFrameMs_ = nowMs;
    } else {
      lastFrameMs_ += static_cast<uint64_t>(periodMs);
    }
  } while (static_cast<double>(nowMs - lastFrameMs_) > periodMs);
  return n;
}

bool CReadAVIFile::TakeFrame(long lengthBytes) {
  const size_t width = static_cast<size_t>(width_);
  const size_t height = static_cast<size_t>(height_);
  const size_t rowBytes = width * 3;
  if (!yuv_) {
    if (static_cast<size_t>(lengthBytes) != picture_.size()) return false;
    if (!topDown_) {
      std::memcpy(picture_.data(), readBuffer_.data(), picture_.size());
      return true;
    }
    for (size_t row = 0; row < height; ++row)
      std::memcpy(picture_.data() + rowBytes * (height - 1 - row), readBuffer_.data() + rowBytes * row, rowBytes);
    return true;
  }
  if (static_cast<size_t>(lengthBytes) != width * height * 3 / 2) return false;
  const uint8_t* planes[3] = {readBuffer_.data(), readBuffer_.data() + width * height,
                              readBuffer_.data() + width * height * 5 / 4};
  const int strides[3] = {width_, width_ / 2, width_ / 2};
  uint8_t* out[1] = {converted_.data()};
  const int outStride[1] = {SwsStrideBytes(width_)};
  sws_scale(converter_, planes, strides, 0, height_, out, outStride);
  for (size_t row = 0; row < height; ++row) {
    std::memcpy(picture_.data() + rowBytes * (height - 1 - row), converted_.data() + static_cast<size_t>(outStride[0]) * row,
                rowBytes);
  }
  return true;
}

int CReadAVIFile::ReadFrame(uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels) {
  std::lock_guard guard(lock_);
  if (!reader_ || ended_ || frame == nullptr || widthPixels < 1 || heightPixels < 1) return 0;
  const int64_t wanted = int64_t{widthPixels} * heightPixels * 3;
  if (lengthBytes < wanted) return 0;
  const uint64_t nowMs = clock_.NowMs();
  if (static_cast<double>(nowMs - lastFrameMs_) > 1000.0 / framesPerSecond_) {
    long n = CatchUp(nowMs);
    if (n == -1) {
      if (loop_ != 1) {
        ended_ = true;
        return 0;
      }
      AviReader_rewind(reader_.get());
    } else if (n == kFrameDoesNotFit) {
      havePicture_ = false;
    } else if (n > 0) {
      havePicture_ = TakeFrame(n);
    }
  }
  // No good picture yet, or the current one did not fit: the camera's frame goes out.
  if (!havePicture_) return 0;
  if (widthPixels == width_ && heightPixels == height_) {
    std::memcpy(frame, picture_.data(), picture_.size());
  } else {
    Rgb24Resample(picture_.data(), width_, height_, frame, widthPixels, heightPixels);
  }
  return static_cast<int>(wanted);
}
