#pragma once
// The picture composer: a big picture with a small picture inset, used for the
// picture-in-picture view and for recordings that show both sides. Pictures are RGB24
// (bottom-up); the inset's place is counted from the big picture's top-left corner.
//
// Thread: every operation may come from any thread; the composer's lock guards its
// buffers. GetPicture takes no lock: a drawer may show a picture being composed.
// Lock order: the owner's lock (the play lock, the record lock), then this one.

#include <cstdint>
#include <vector>

#include "core/media/common/auto_mutex.h"

class CVideoMix {
public:
  // Light grey: what a buffer shows before any picture reached it.
  static constexpr uint8_t kBlankByte = 205;

  CVideoMix();
  virtual ~CVideoMix() = default;
  CVideoMix(const CVideoMix&) = delete;
  CVideoMix& operator=(const CVideoMix&) = delete;

  // 0 and nothing changes unless every size is positive, the inset is smaller than the
  // big picture on both axes and lies inside it (x, y >= 0, x + w <= W, y + h <= H).
  // A changed size reallocates that buffer (grey); a kept size keeps its picture.
  int SetLayout(int bigWidth, int bigHeight, int smallWidth, int smallHeight, int x, int y);
  // Each ignores a frame whose length is not width x height x 3 (or of no size).
  // Scales the frame into the big picture, then pastes the inset over it.
  void PutBigPicture(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels);
  // Scales the frame into the inset, then pastes the inset into the big picture.
  void PutSmallPicture(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels);
  // Scales the frame into the big picture; no inset.
  void PutWholePicture(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels);
  // The big picture and its length (W x H x 3).
  const uint8_t* GetPicture(int* lengthBytes) const;
  // A copy of the big picture taken under the lock, so a picture being composed on
  // another thread is never copied half-way.
  void CopyPicture(std::vector<uint8_t>& picture) const;

  int BigWidth() const { return bigWidth_; }
  int BigHeight() const { return bigHeight_; }
  int SmallWidth() const { return smallWidth_; }
  int SmallHeight() const { return smallHeight_; }
  int SmallX() const { return smallX_; }
  int SmallY() const { return smallY_; }

private:
  static bool FrameFits(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels);
  static void ScaleInto(const uint8_t* frame, int widthPixels, int heightPixels, std::vector<uint8_t>& buffer,
                        int bufferWidth, int bufferHeight);
  void PasteSmall();

  mutable OrvaLib::CriticalSection lock_;
  int bigWidth_ = 352;
  int bigHeight_ = 288;
  int smallWidth_ = 128;
  int smallHeight_ = 96;
  int smallX_ = 224;  // the lower right corner
  int smallY_ = 192;
  std::vector<uint8_t> big_;    // guarded by lock_ (read without it by GetPicture)
  std::vector<uint8_t> small_;  // guarded by lock_
};
