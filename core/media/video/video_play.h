#pragma once
// The play object: turns received packets into frames and shows them in the remote
// view, alone or with the local picture inset (picture-in-picture).
//
// Thread: PutPacket and OnFrameSizeChanged run on the video channel's receiver thread,
// PutSmallPicture on the capture thread, the other operations on the adapter's
// threads. The play lock serialises all of them, so nothing decodes into or draws with
// a buffer or renderer another thread is replacing; the remote frame hook runs under
// it too and is replaced only when no call through the old one runs.
// Lock order: the play lock, then the decoder's locks, the composer's lock and the
// hook's callees (the record lock, the host's stream callback). The hook must not
// call into the capture object.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/media/common/auto_mutex.h"
#include "core/media/video/video_frame_callbacks.h"
#include "core/media/video/video_mix.h"
#include "core/media/video/video_packet_header.h"
#include "core/media/video/video_play_decoder.h"
#include "core/media/video/video_render_mgr.h"

class CVideoPlay : public IVideoFrameSizeListener {
public:
  // Pictures a peer may announce: at most this on each axis.
  static constexpr int kMaxPictureSidePixels = 4096;

  using DecoderFactory = std::function<std::unique_ptr<IVideoPlayDecoder>(IVideoFrameSizeListener*)>;
  // Empty factory: the codecs' decoder manager.
  explicit CVideoPlay(DecoderFactory decoderFactory = {});
  virtual ~CVideoPlay();
  CVideoPlay(const CVideoPlay&) = delete;
  CVideoPlay& operator=(const CVideoPlay&) = delete;

  // Closes, then prepares the view for frames of the format (24-bit) in the window. 0
  // when the renderer does not initialise (then frames are decoded but not shown) or
  // the format is unusable.
  int Open(NativeWindow window, const BitmapInfoHeader* format, int left, int top, int right, int bottom);
  // Releases the view, closes the decoder and frees the frame buffer. 1.
  int Close();
  // Recreates the decoder for the current output format. 1/0.
  int SetDecoderType(int type);
  // One received packet: order check, decode, optional upside-down turn, remote frame
  // hook, then display in the rectangle.
  void PutPacket(const uint8_t* payload, const VideoPacketHeader* header, int left, int top, int right, int bottom,
                 int reverse);
  // From the decoder: frames now come at this size. Sizes of no area or beyond the cap
  // are refused (frames at that size are then dropped as of the wrong size).
  void OnFrameSizeChanged(int widthPixels, int heightPixels) override;
  // Picture-in-picture on: the inset takes a third of each side of the output picture
  // (multiples of 4) in the lower right corner. The composer's layout answer.
  int StartMix(int localWidth, int localHeight, int localIsSmall);
  void StopMix();
  // A local frame from the capture thread, shown in the composed picture.
  void PutSmallPicture(const uint8_t* frame, int lengthBytes);
  void SetFrameCallback(int user, VideoFrameCallback callback);

  // For tests and the engine's owner.
  BitmapInfoHeader OutputFormat();
  bool IsOpened();
  bool IsMixing();
  // The composer's layout (W, H, w, h, x, y); zeros without a composer.
  void MixLayout(int layout[6]);

private:
  void DrawLocked(const uint8_t* picture);
  void TurnUpsideDownLocked();

  OrvaLib::CriticalSection lock_;
  CVideoRenderMgr remote_;                 // guarded by lock_
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;  // guarded by lock_
  bool mixOn_ = false;                     // guarded by lock_
  bool localIsSmall_ = false;              // guarded by lock_
  int localWidth_ = 0, localHeight_ = 0;   // guarded by lock_
  std::unique_ptr<CVideoMix> mix_;         // guarded by lock_
  std::unique_ptr<IVideoPlayDecoder> decoder_;  // guarded by lock_
  BitmapInfoHeader renderFormat_;          // guarded by lock_
  BitmapInfoHeader outputFormat_;          // guarded by lock_
  BitmapInfoHeader outputFormatCopy_;      // guarded by lock_
  NativeWindow window_ = 0;                // guarded by lock_
  int decoderType_ = 3;                    // guarded by lock_
  std::vector<uint8_t> frame_;             // guarded by lock_; the output format's image size
  bool opened_ = false;                    // guarded by lock_
  int32_t lastSequence_ = 0;               // guarded by lock_
  std::vector<uint8_t> rowScratch_;        // guarded by lock_; one row
  int hookUser_ = 0;                       // guarded by lock_
  VideoFrameCallback hook_ = nullptr;      // guarded by lock_
};
