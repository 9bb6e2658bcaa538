/*
 * Takes a received packet through order check and decoding into one RGB24 buffer, then hands the
 * frame to the callback and draws it, alone or composed with the local picture. Open sizes the
 * buffer and the renderer but leaves the decoder closed; SetDecoderType opens it afterwards for
 * the new format. Operations call one another while holding lock_ (Open calls Close, Decode can
 * lead back to OnFrameSizeChanged and StartMix), so the lock must be re-entrant.
 */
#include "core/media/video/video_play.h"

#include <cstring>

namespace {

// The cap bounds a frame at 4096 x 4096 x 3 = 50331648 bytes, so its size fits the int lengths
// used for decoding and composing.
bool UsableSize(int64_t widthPixels, int64_t heightPixels) {
  return widthPixels > 0 && heightPixels > 0 && widthPixels <= CVideoPlay::kMaxPictureSidePixels &&
         heightPixels <= CVideoPlay::kMaxPictureSidePixels;
}

}  // namespace

CVideoPlay::CVideoPlay(DecoderFactory decoderFactory) {
  decoder_ = decoderFactory ? decoderFactory(this) : std::make_unique<CVideoPlayDecoderMgr>(this);
  outputFormat_ = MakeRgb24Header(176, 144);
  outputFormatCopy_ = outputFormat_;
  renderFormat_ = outputFormat_;
}

CVideoPlay::~CVideoPlay() {
  Close();
  StopMix();
}

int CVideoPlay::Open(NativeWindow window, const BitmapInfoHeader* format, int left, int top, int right,
                     int bottom) {
  OrvaLib::CAutoMutex guard(&lock_);
  // A refused format therefore leaves the view closed and frame_ empty. The callback, the composer
  // and lastSequence_ survive, as Close does not touch them.
  Close();
  if (format == nullptr) return 0;
  const int height = format->height < 0 ? -format->height : format->height;
  if (!UsableSize(format->width, height)) return 0;
  window_ = window;
  renderFormat_ = MakeRgb24Header(format->width, format->height);
  outputFormat_ = renderFormat_;
  outputFormatCopy_ = renderFormat_;
  // Sized before the renderer is tried: if Init fails, PutPacket still has a buffer to decode into
  // and the callback still gets frames.
  frame_.assign(renderFormat_.sizeImage, 0);
  rowScratch_.assign(static_cast<size_t>(renderFormat_.width) * 3, 0);
  if (remote_.Init(window, &renderFormat_, kVideoRenderKindWindow) != 1) return 0;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  opened_ = true;
  return 1;
}

int CVideoPlay::Close() {
  OrvaLib::CAutoMutex guard(&lock_);
  if (opened_) {
    opened_ = false;
    remote_.Release();
  }
  decoder_->Close();
  frame_.clear();
  frame_.shrink_to_fit();
  return 1;
}

int CVideoPlay::SetDecoderType(int type) {
  OrvaLib::CAutoMutex guard(&lock_);
  decoder_->Close();
  decoderType_ = type;
  return decoder_->Open(&outputFormat_, &outputFormatCopy_, type) == 1 ? 1 : 0;
}

// Swaps rows from the outside in through rowScratch_: with 144 rows, row 0 changes places with row
// 143, and row 71 with row 72. An odd middle row stays where it is. Rows are taken as width x 3
// bytes, without padding.
void CVideoPlay::TurnUpsideDownLocked() {
  const size_t rowBytes = static_cast<size_t>(outputFormat_.width) * 3;
  const int height = outputFormat_.height < 0 ? -outputFormat_.height : outputFormat_.height;
  if (rowScratch_.size() < rowBytes || frame_.size() < rowBytes * height) return;
  for (int r = 0; r < height / 2; ++r) {
    uint8_t* upper = &frame_[rowBytes * r];
    uint8_t* lower = &frame_[rowBytes * (height - 1 - r)];
    std::memcpy(rowScratch_.data(), upper, rowBytes);
    std::memcpy(upper, lower, rowBytes);
    std::memcpy(lower, rowScratch_.data(), rowBytes);
  }
}

void CVideoPlay::DrawLocked(const uint8_t* picture) {
  remote_.Draw(picture, left_, top_, right_, bottom_);
}

void CVideoPlay::PutPacket(const uint8_t* payload, const VideoPacketHeader* header, int left, int top, int right,
                           int bottom, int reverse) {
  if (header == nullptr) return;
  OrvaLib::CAutoMutex guard(&lock_);
  // The sum is made unsigned so that 2147483647 is followed by -2147483648 without signed
  // overflow. After 7, a 9 without syncFlag is dropped and lastSequence_ stays 7, so later packets
  // are dropped too until 8 or one with syncFlag set arrives.
  if (header->syncFlag == 0 && header->sequence != static_cast<int32_t>(static_cast<uint32_t>(lastSequence_) + 1)) {
    return;
  }
  lastSequence_ = header->sequence;
  // Taken before Decode, which may change outputFormat_ through OnFrameSizeChanged; the test below
  // compares the result with both the old and the new size.
  const int imageBytes = static_cast<int>(outputFormat_.sizeImage);
  if (frame_.empty() || frame_.size() != outputFormat_.sizeImage) return;
  int lengthInOut = imageBytes;
  const int decoded = decoder_->Decode(payload, header->length, frame_.data(), &lengthInOut, header->marker);
  // A size change inside Decode replaced the buffer and the format: this frame is not shown.
  if (decoded != imageBytes || decoded != static_cast<int>(outputFormat_.sizeImage)) return;
  if (reverse != 0) TurnUpsideDownLocked();
  // Only a complete frame moves the rectangle, which PutSmallPicture reuses for its own drawing.
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  if (hook_ != nullptr) {
    const uint8_t* before = frame_.data();
    hook_(hookUser_, frame_.data(), imageBytes, outputFormat_.width,
          outputFormat_.height < 0 ? -outputFormat_.height : outputFormat_.height);
    // The hook may have re-entered the engine on this thread and closed the view.
    if (frame_.data() != before || frame_.size() != static_cast<size_t>(imageBytes)) return;
  }
  if (!opened_ || window_ == 0) return;
  if (mixOn_ && mix_ != nullptr) {
    const int height = outputFormat_.height < 0 ? -outputFormat_.height : outputFormat_.height;
    if (localIsSmall_) {
      mix_->PutBigPicture(frame_.data(), imageBytes, outputFormat_.width, height);
    } else {
      mix_->PutSmallPicture(frame_.data(), imageBytes, outputFormat_.width, height);
    }
    int composedBytes = 0;
    DrawLocked(mix_->GetPicture(&composedBytes));
  } else {
    DrawLocked(frame_.data());
  }
}

void CVideoPlay::OnFrameSizeChanged(int widthPixels, int heightPixels) {
  OrvaLib::CAutoMutex guard(&lock_);
  if (!UsableSize(widthPixels, heightPixels)) return;
  renderFormat_.width = widthPixels;
  renderFormat_.height = heightPixels;
  // At 24 bits, 352 x 288 gives 352 x 24 x 288 / 8 = 304128 bytes. PutPacket decodes only while
  // frame_ has exactly this size.
  renderFormat_.sizeImage =
      static_cast<uint32_t>(int64_t{widthPixels} * renderFormat_.bitCount * heightPixels / 8);
  frame_.assign(renderFormat_.sizeImage, 0);
  rowScratch_.assign(static_cast<size_t>(widthPixels) * 3, 0);
  outputFormat_ = renderFormat_;
  outputFormatCopy_ = renderFormat_;
  if (remote_.Init(window_, &renderFormat_, kVideoRenderKindWindow) == 1) {
    // The layout derives from outputFormat_, so the composer is rebuilt only after the new size is
    // stored; the pictures in the old composer are not carried over.
    if (mixOn_ && mix_ != nullptr) StartMix(localWidth_, localHeight_, localIsSmall_ ? 1 : 0);
    opened_ = true;
  } else {
    opened_ = false;
  }
}

int CVideoPlay::StartMix(int localWidth, int localHeight, int localIsSmall) {
  OrvaLib::CAutoMutex guard(&lock_);
  StopMix();
  mixOn_ = true;
  localWidth_ = localWidth;
  localHeight_ = localHeight;
  localIsSmall_ = localIsSmall != 0;
  mix_ = std::make_unique<CVideoMix>();
  const int width = outputFormat_.width;
  const int height = outputFormat_.height < 0 ? -outputFormat_.height : outputFormat_.height;
  // A third, rounded down to a multiple of 4: 352 x 288 gives 117, then 116, by 96, placed at
  // (236, 192). A side below 12 gives 0, which SetLayout refuses.
  const int smallWidth = width / 3 / 4 * 4;
  const int smallHeight = height / 3 / 4 * 4;
  return mix_->SetLayout(width, height, smallWidth, smallHeight, width - smallWidth, height - smallHeight);
}

void CVideoPlay::StopMix() {
  OrvaLib::CAutoMutex guard(&lock_);
  mixOn_ = false;
  mix_.reset();
}

void CVideoPlay::PutSmallPicture(const uint8_t* frame, int lengthBytes) {
  OrvaLib::CAutoMutex guard(&lock_);
  if (!opened_ || mix_ == nullptr || !mixOn_ || frame == nullptr) return;
  // The frame must have exactly the size given to StartMix. Drawing right after composing lets the
  // local picture move between remote frames.
  if (int64_t{lengthBytes} != Rgb24FrameBytes(localWidth_, localHeight_) || lengthBytes <= 0) return;
  if (localIsSmall_) {
    mix_->PutSmallPicture(frame, lengthBytes, localWidth_, localHeight_);
  } else {
    mix_->PutBigPicture(frame, lengthBytes, localWidth_, localHeight_);
  }
  int composedBytes = 0;
  DrawLocked(mix_->GetPicture(&composedBytes));
}

void CVideoPlay::SetFrameCallback(int user, VideoFrameCallback callback) {
  OrvaLib::CAutoMutex guard(&lock_);
  hookUser_ = user;
  hook_ = callback;
}

BitmapInfoHeader CVideoPlay::OutputFormat() {
  OrvaLib::CAutoMutex guard(&lock_);
  return outputFormat_;
}

bool CVideoPlay::IsOpened() {
  OrvaLib::CAutoMutex guard(&lock_);
  return opened_;
}

bool CVideoPlay::IsMixing() {
  OrvaLib::CAutoMutex guard(&lock_);
  return mixOn_ && mix_ != nullptr;
}

void CVideoPlay::MixLayout(int layout[6]) {
  OrvaLib::CAutoMutex guard(&lock_);
  if (mix_ == nullptr) {
    for (int i = 0; i < 6; ++i) layout[i] = 0;
    return;
  }
  layout[0] = mix_->BigWidth();
  layout[1] = mix_->BigHeight();
  layout[2] = mix_->SmallWidth();
  layout[3] = mix_->SmallHeight();
  layout[4] = mix_->SmallX();
  layout[5] = mix_->SmallY();
}
