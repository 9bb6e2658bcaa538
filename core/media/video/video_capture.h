#pragma once
// The capture object: owns the camera source (a V4L2 camera or the virtual test
// camera), the local preview, the picture turns and the encoder, and carries every
// captured frame to them: AVI picture, frame hook, preview, upside-down turn for
// sending, encoding.
//
// Thread: OnFrame runs on the source's thread; every other operation on the adapter's
// threads. Open, Close and the encoder's set-up are serialised by the control lock,
// which the capture thread never takes. The capture lock guards the capture format,
// the turn flags and buffers and the preview; it is not held while the AVI picture is
// read, the frame hook runs or the encoder encodes. The frame hook and the packet sink
// are records replaced only when no call through the old one runs.
// Lock order: control lock, then capture lock; the capture lock is never held while
// the encoder manager's lock is taken.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/media/common/auto_mutex.h"
#include "core/media/common/monotonic_clock.h"
#include "core/media/video/callback_record.h"
#include "core/media/video/codec/video_encoder_mgr.h"
#include "core/media/video/read_avi_file.h"
#include "core/media/video/video_frame_callbacks.h"
#include "core/media/video/video_packet_header.h"
#include "core/media/video/video_render_mgr.h"
#include "platform/video/v4l2_system.h"
#include "platform/video/video_capture_source.h"

class CVideoCapture {
public:
  static constexpr int kEncodeBufferBytes = 819200;
  static constexpr int kEncodeOffsetBytes = 64;  // encoders write from here on

  explicit CVideoCapture(std::shared_ptr<halvero::video::V4l2System> cameras = halvero::video::SystemV4l2Instance(),
                         const OrvaLib::IMonotonicClock& clock = OrvaLib::SteadyMonotonicClock());
  virtual ~CVideoCapture();
  CVideoCapture(const CVideoCapture&) = delete;
  CVideoCapture& operator=(const CVideoCapture&) = delete;

  // Closes first, then opens the named camera ("Halvero Virtual Camera": the virtual
  // one) at the format's size. 1/0.
  int Open(const char* deviceName, const BitmapInfoHeader* format, int reverseSending, int framesPerSecond);
  // Closes the source and the encoder, releases the preview's renderer. 1.
  int Close();
  // -1 stops encoding (1); otherwise opens the encoder of that type for the capture
  // format. 1/0.
  int SetEncoderType(int type);
  // Stores the quality and hands it to the encoder; the encoder's answer, 0 without one.
  int SetEncoderQuality(int value, float quality);
  void SetEncodedPacketSink(void* user, VideoPacketSink sink);
  void SetFrameCallback(int user, VideoFrameCallback callback);
  // On: the preview of every frame in the window's rectangle; 1 when it runs. Off (or
  // no window): stops it, 1.
  int SetLocalPreview(int on, NativeWindow window, int left, int top, int right, int bottom);
  void ReverseLocalView(int flag);
  void ReverseSending(int flag);
  // On: the file's picture replaces the camera's; the file's open result. Off: 1.
  int SetPlayAVIFile(int on, const char* path, int loop);
  // One frame from the source. Frames of another length than the capture size's are
  // dropped.
  void OnFrame(uint8_t* frame, int lengthBytes);

  bool IsOpen();
  BitmapInfoHeader CaptureFormat();

private:
  static void FrameTrampoline(void* owner, uint8_t* frame, int lengthBytes);
  void CloseLocked();
  static void TurnRows(const uint8_t* from, uint8_t* to, int widthPixels, int heightPixels);

  std::shared_ptr<halvero::video::V4l2System> cameras_;
  const OrvaLib::IMonotonicClock& clock_;

  std::recursive_mutex controlLock_;
  std::unique_ptr<IVideoCapture> source_;  // guarded by controlLock_
  int qualityValue_ = 10;                  // guarded by controlLock_
  float quality_ = 33.0f;                  // guarded by controlLock_

  OrvaLib::CriticalSection lock_;          // the capture lock
  CVideoRenderMgr preview_;                // guarded by lock_
  int previewLeft_ = 0, previewTop_ = 0, previewRight_ = 0, previewBottom_ = 0;  // guarded by lock_
  bool previewOn_ = false;                 // guarded by lock_
  bool reverseSending_ = false;            // guarded by lock_
  bool reverseLocalView_ = false;          // guarded by lock_
  std::vector<uint8_t> sendTurn_;          // guarded by lock_
  std::vector<uint8_t> localTurn_;         // guarded by lock_
  BitmapInfoHeader format_;                // guarded by lock_

  CVideoPacketRoute route_;  // this capture's packets: the sink when an RTP type encodes
  CVideoEncoderMgr encoder_{&route_};
  std::atomic<bool> encoderOpen_{false};
  std::atomic<int> encoderType_{-1};
  std::atomic<bool> rtpSinkSet_{false};
  std::vector<uint8_t> encodeBuffer_;      // capture thread only
  VideoPacketHeader wholeFrameHeader_;     // capture thread only

  CCallbackRecord<void*, VideoPacketSink> sink_;
  CCallbackRecord<int, VideoFrameCallback> hook_;

  CReadAVIFile avi_;
  std::atomic<bool> aviPlay_{false};
  std::atomic<bool> aviLoop_{false};
};
