/*
 * Takes RGB24 frames from one source and drives them through a fixed chain to screen, hook and
 * packet sink. Open picks and starts the source; its thread then enters through FrameTrampoline,
 * and OnFrame works on the frame in place, so each step sees what earlier steps left in the
 * buffer. Encoded data leaves in two ways: RTP types use route_, while other types return one
 * whole frame that OnFrame passes to sink_ itself. Call SetEncoderType after Open, because it
 * opens the encoder at the size Open stored.
 */
#include "core/media/video/video_capture.h"

#include <cstring>

#include "core/media/video/codec/video_encoder.h"
#include "core/media/video/v4l2_video_capture.h"
#include "core/media/video/video_codec_type.h"
#include "core/media/video/video_device_info.h"
#include "core/media/video/virtual_video_capture.h"

CVideoCapture::CVideoCapture(std::shared_ptr<halvero::video::V4l2System> cameras,
                             const OrvaLib::IMonotonicClock& clock)
    : cameras_(std::move(cameras)), clock_(clock), encodeBuffer_(kEncodeBufferBytes, 0), avi_(clock) {
  // This size stands until Open stores another, so a preview set up before that is built for 176 x
  // 144.
  format_ = MakeRgb24Header(176, 144);
  wholeFrameHeader_.kind = kVideoPacketKind;
  wholeFrameHeader_.marker = 1;
  wholeFrameHeader_.sequence = 1;
  wholeFrameHeader_.timestamp = 0;
}

CVideoCapture::~CVideoCapture() {
  Close();
  OrvaLib::CAutoMutex guard(&lock_);
  preview_.Release();
}

void CVideoCapture::FrameTrampoline(void* owner, uint8_t* frame, int lengthBytes) {
  static_cast<CVideoCapture*>(owner)->OnFrame(frame, lengthBytes);
}

// The old source is closed before the arguments are checked, so a refused call also leaves the
// capture closed. A negative height is accepted and stored as its absolute value.
int CVideoCapture::Open(const char* deviceName, const BitmapInfoHeader* format, int reverseSending,
                        int framesPerSecond) {
  std::lock_guard control(controlLock_);
  CloseLocked();
  if (format == nullptr || format->width <= 0 || format->height == 0) return 0;
  const bool isVirtual = deviceName != nullptr && std::strcmp(deviceName, kVirtualCameraName) == 0;
  int width = format->width;
  int height = format->height < 0 ? -format->height : format->height;
  if (!isVirtual) {
    // The camera delivers the size its width gives; frames must match the capture size.
    const auto request = CV4l2VideoCapture::Normalise(VideoCaptureSize(width, height), format->bitCount,
                                                      framesPerSecond);
    width = request.widthPixels;
    height = request.heightPixels;
  }
  if (width > 0xffff || height > 0xffff) return 0;
  {
    // The new size must be stored before the source starts, since OnFrame drops frames whose
    // length does not match format_.
    OrvaLib::CAutoMutex guard(&lock_);
    format_ = *format;
    format_.width = width;
    format_.height = height;
    format_.sizeImage = static_cast<uint32_t>(Rgb24FrameBytes(width, height));
  }
  if (isVirtual) {
    source_ = std::make_unique<CVirtualVideoCapture>(clock_);
  } else {
    source_ = std::make_unique<CV4l2VideoCapture>(cameras_);
  }
  source_->SetFrameCallback(this, &CVideoCapture::FrameTrampoline);
  bool localView = false;
  {
    OrvaLib::CAutoMutex guard(&lock_);
    localView = reverseLocalView_;
  }
  // CloseLocked emptied the turn buffers, so both setters run again here to allocate them for the
  // new sizeImage. The sending flag comes from the argument; the local view flag carries over from
  // the previous session.
  ReverseSending(reverseSending);
  ReverseLocalView(localView ? 1 : 0);
  if (source_->Open(deviceName != nullptr ? deviceName : "", VideoCaptureSize(width, height), format->bitCount,
                    static_cast<double>(framesPerSecond)) != 1) {
    source_->Close();
    source_.reset();
    return 0;
  }
  return 1;
}

// The caller holds controlLock_. Closing an open source also closes the encoder, and Open does not
// start it again, so SetEncoderType has to be repeated after a reopen.
void CVideoCapture::CloseLocked() {
  if (source_ != nullptr) {
    // The capture lock is not held here: the source's thread may be waiting for it,
    // and Close waits for that thread.
    source_->Close();
    source_.reset();
    encoder_.Close();
    encoderOpen_ = false;
  }
  OrvaLib::CAutoMutex guard(&lock_);
  if (previewOn_) preview_.Release();
  // The turn flags stay set, but an empty buffer fails the size test in OnFrame, which then leaves
  // frames unturned.
  sendTurn_.clear();
  localTurn_.clear();
}

int CVideoCapture::Close() {
  std::lock_guard control(controlLock_);
  CloseLocked();
  return 1;
}

// The running encoder is closed first in every case, so a failed change leaves encoding stopped.
int CVideoCapture::SetEncoderType(int type) {
  std::lock_guard control(controlLock_);
  encoder_.Close();
  encoderOpen_ = false;
  encoderType_ = type;
  if (type == kVideoCodecNone) return 1;
  // No encoder runs now, so the packet sink changes between two encodes.
  if (IsRtpVideoCodec(type)) {
    // RTP types use the sink registered at this moment, so SetEncodedPacketSink has to come first.
    // Whole-frame types look the sink up for each frame instead.
    void* user = nullptr;
    VideoPacketSink sink = nullptr;
    sink_.Get(&user, &sink);
    route_.SetSink(user, sink);
    rtpSinkSet_ = sink != nullptr;
  } else {
    route_.SetSink(nullptr, nullptr);
    rtpSinkSet_ = false;
  }
  const BitmapInfoHeader format = CaptureFormat();
  if (encoder_.Open(&format, type) != 1) return 0;
  // Set only after encoderType_ and the route are in place, because OnFrame starts encoding as
  // soon as it reads true.
  encoderOpen_ = true;
  // A quality chosen while no encoder was open was only stored, so it is applied to the new one
  // here.
  encoder_.SetQuality(0, 0, qualityValue_, quality_, 0, 0);
  return 1;
}

int CVideoCapture::SetEncoderQuality(int value, float quality) {
  std::lock_guard control(controlLock_);
  qualityValue_ = value;
  quality_ = quality;
  return encoder_.SetQuality(0, 0, value, quality, 0, 0);
}

void CVideoCapture::SetEncodedPacketSink(void* user, VideoPacketSink sink) { sink_.Set(user, sink); }

void CVideoCapture::SetFrameCallback(int user, VideoFrameCallback callback) { hook_.Set(user, callback); }

int CVideoCapture::SetLocalPreview(int on, NativeWindow window, int left, int top, int right, int bottom) {
  OrvaLib::CAutoMutex guard(&lock_);
  if (on == 0 || window == 0) {
    previewOn_ = false;
    preview_.Release();
    return 1;
  }
  // Cleared before Init so that a failed Init leaves the preview off. The lock keeps OnFrame from
  // drawing while the renderer is replaced.
  previewOn_ = false;
  preview_.Release();
  previewLeft_ = left;
  previewTop_ = top;
  previewRight_ = right;
  previewBottom_ = bottom;
  const BitmapInfoHeader header = MakeRgb24Header(format_.width, format_.height);
  if (preview_.Init(window, &header, kVideoRenderKindWindow) != 1) return 0;
  previewOn_ = true;
  return 1;
}

void CVideoCapture::ReverseLocalView(int flag) {
  OrvaLib::CAutoMutex guard(&lock_);
  reverseLocalView_ = flag != 0;
  if (reverseLocalView_) localTurn_.assign(format_.sizeImage, 0);
}

void CVideoCapture::ReverseSending(int flag) {
  OrvaLib::CAutoMutex guard(&lock_);
  reverseSending_ = flag != 0;
  if (reverseSending_) sendTurn_.assign(format_.sizeImage, 0);
}

int CVideoCapture::SetPlayAVIFile(int on, const char* path, int loop) {
  aviPlay_ = on != 0;
  aviLoop_ = loop != 0;
  if (on != 0) return avi_.Open(path, loop);
  avi_.Close();
  return 1;
}

// Reverses the row order without mirroring the rows. At 176 x 144 a row is 528 bytes, and row 0
// moves to row 143, at offset 75504. The two buffers must not overlap.
void CVideoCapture::TurnRows(const uint8_t* from, uint8_t* to, int widthPixels, int heightPixels) {
  const size_t rowBytes = static_cast<size_t>(widthPixels) * 3;
  for (int r = 0; r < heightPixels; ++r) {
    std::memcpy(to + rowBytes * (heightPixels - 1 - r), from + rowBytes * r, rowBytes);
  }
}

void CVideoCapture::OnFrame(uint8_t* frame, int lengthBytes) {
  int width = 0;
  int height = 0;
  {
    OrvaLib::CAutoMutex guard(&lock_);
    width = format_.width;
    height = format_.height;
  }
  // A 640 x 480 capture accepts exactly 921600 bytes. This check is what lets the later steps copy
  // by width and height.
  if (frame == nullptr || int64_t{lengthBytes} != Rgb24FrameBytes(width, height) || lengthBytes <= 0) return;
  if (aviPlay_) avi_.ReadFrame(frame, lengthBytes, width, height);
  hook_.Call(frame, lengthBytes, width, height);
  {
    OrvaLib::CAutoMutex guard(&lock_);
    const size_t bytes = static_cast<size_t>(lengthBytes);
    if (previewOn_) {
      if (reverseLocalView_ && localTurn_.size() == bytes) {
        TurnRows(frame, localTurn_.data(), width, height);
        preview_.Draw(localTurn_.data(), previewLeft_, previewTop_, previewRight_, previewBottom_);
      } else {
        preview_.Draw(frame, previewLeft_, previewTop_, previewRight_, previewBottom_);
      }
    }
    // Turned only after the hook and the preview have had the frame, so the encoder alone gets
    // this turn. The rows go through sendTurn_ because TurnRows cannot work in place.
    if (reverseSending_ && sendTurn_.size() == bytes) {
      TurnRows(frame, sendTurn_.data(), width, height);
      std::memcpy(frame, sendTurn_.data(), bytes);
    }
  }
  if (!encoderOpen_) return;
  uint8_t keyFrame = 0;
  uint8_t* output = encodeBuffer_.data() + kEncodeOffsetBytes;
  const int encoded = encoder_.Encode(frame, output, kEncodeBufferBytes - kEncodeOffsetBytes, &keyFrame);
  const int type = encoderType_;
  // With an RTP type the packets have already gone through route_, so no whole frame is sent as
  // well.
  if (encoded <= 0 || IsRtpVideoCodec(type) || rtpSinkSet_) return;
  // A whole frame whose size the header's 16-bit length cannot carry is not sent.
  if (encoded > 0xffff) return;
  // Advanced only past the size check, so an oversized frame leaves no gap. The first frame sent
  // carries sequence 2 and timestamp 9000, the next 3 and 18000.
  wholeFrameHeader_.sequence += 1;
  wholeFrameHeader_.timestamp += 9000;
  wholeFrameHeader_.length = static_cast<uint16_t>(encoded);
  wholeFrameHeader_.syncFlag = keyFrame;
  const VideoPacketHeader header = wholeFrameHeader_;
  sink_.Call(static_cast<const uint8_t*>(output), &header);
}

bool CVideoCapture::IsOpen() {
  std::lock_guard control(controlLock_);
  return source_ != nullptr;
}

BitmapInfoHeader CVideoCapture::CaptureFormat() {
  OrvaLib::CAutoMutex guard(&lock_);
  return format_;
}
