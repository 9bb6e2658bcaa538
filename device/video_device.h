#pragma once
// The camera half of a device library handle: the camera list (the program's one camera
// enumeration, so an index here is the index the core's video engine opens) and a live
// preview of one camera inside the host's window. The preview is a child window of the
// host's window at the given rectangle, made on an X connection of our own; frames are
// converted and scaled to the rectangle on the camera's streaming thread and drawn by the
// window renderer there. A host window that vanishes only makes drawing fail: X errors
// of our connections never end the process.
//
// Thread: the handle's owner thread calls everything; frames are drawn on the camera's
// streaming thread. StopPreview returns after the last frame was drawn and the child
// window is gone.

#include <memory>
#include <string>

#include "platform/video/camera_enumerator.h"
#include "platform/video/v4l2_camera_source.h"
#include "platform/video/video_render.h"

class CVideoRenderX11;
typedef struct _XDisplay Display;

class VideoDevice {
 public:
  static constexpr int kStopped = 0;
  static constexpr int kRunning = 2;
  // Longest camera name handed out, with its terminating zero.
  static constexpr int kNameBytes = 80;

  // displayName: the X server the host's windows are on; empty takes $DISPLAY.
  VideoDevice(std::shared_ptr<halvero::video::V4l2System> cameras, std::string displayName);
  virtual ~VideoDevice();
  VideoDevice(const VideoDevice&) = delete;
  VideoDevice& operator=(const VideoDevice&) = delete;

  // The number of cameras; -1 when there is none.
  int DeviceNums() const;
  // The index-th camera's name cut to the buffer (at most 79 bytes); false, the buffer
  // untouched, for a buffer under 512 bytes or no such camera.
  bool DeviceName(int index, char* buffer, int bufferLength) const;

  // Shows the index-th camera in a child of owner at the rectangle (owner's client
  // coordinates); a running preview is stopped first. False, nothing left running, when
  // the camera, the X server or the owner window is not there or the size is not
  // positive.
  bool StartPreview(NativeWindow owner, int index, int left, int top, int width, int height);
  void StopPreview();
  int State() const { return state_; }
  // The preview's child window (0 when stopped), for tests.
  unsigned long PreviewWindow() const { return child_; }

 private:
  void DrawFrame(const std::uint8_t* frame);

  halvero::video::CameraEnumerator cameras_;
  std::string displayName_;
  Display* display_ = nullptr;  // our connection; owns the child window
  unsigned long child_ = 0;
  std::unique_ptr<CVideoRenderX11> renderer_;  // drawn with on the streaming thread only
  halvero::video::V4l2CameraSource source_;
  int width_ = 0;
  int height_ = 0;
  int state_ = kStopped;
};
