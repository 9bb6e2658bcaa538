#pragma once
// The video engine as the video adapter calls it: the engine's flat operations behind
// one table, so that the adapter's rules (sizes, call order, locking) can be checked on
// a recording engine, and so that a process may hold more than one engine in tests.
//
// Thread: the same as the engine's functions (video_engine.h).

#include <cstdint>
#include <memory>

#include "core/media/video/video_device_info.h"
#include "core/media/video/video_frame_callbacks.h"
#include "core/media/video/video_packet_header.h"
#include "platform/video/bitmap_info_header.h"
#include "platform/video/video_render.h"

namespace halvero::media {

class VideoEngineCalls {
 public:
  virtual ~VideoEngineCalls() = default;

  virtual int getCaptureDevices(VideoDeviceInfo* list, int capacity) = 0;
  virtual int openCapture(const char* deviceName, const BitmapInfoHeader* format, int reverseSending,
                          int framesPerSecond) = 0;
  // Joins the capture thread: never called with a lock the packet sink takes.
  virtual int closeCapture() = 0;
  virtual int setEncoderType(int type) = 0;
  virtual int setEncoderQuality(int value, float quality) = 0;
  virtual void setEncodedPacketSink(void* user, VideoPacketSink sink) = 0;
  virtual int setLocalPreview(int on, NativeWindow window, int left, int top, int right, int bottom) = 0;
  virtual void reverseSending(int flag) = 0;
  virtual void reverseLocalView(int flag) = 0;
  virtual int setPlayAVIFileToRemote(int on, const char* path, int loop) = 0;
  virtual int setRemoteView(NativeWindow window, const BitmapInfoHeader* format, int left, int top, int right,
                            int bottom) = 0;
  virtual int stopPlay() = 0;
  virtual int setMixDisplay(int on, NativeWindow window, const BitmapInfoHeader* localFormat, int left, int top,
                            int right, int bottom, int localIsSmall) = 0;
  virtual int setDecoderType(int type) = 0;
  virtual void putReceivedPacket(const std::uint8_t* payload, const VideoPacketHeader* header, int left, int top,
                                 int right, int bottom, int reverse) = 0;
  virtual void setRecordPathName(const char* folder, const char* fileName, int recordMode) = 0;
  virtual void enableRecording(bool on) = 0;
  virtual void recordAudio(const void* pcm, int lengthBytes) = 0;
  virtual void setVideoStreamCallback(int streamMode, int user, VideoStreamCallback callback) = 0;
};

// The process's engine (the Video_* functions). The engine is destroyed when the last
// of these goes, so its threads end while the process still runs.
std::unique_ptr<VideoEngineCalls> processVideoEngine();

}  // namespace halvero::media
