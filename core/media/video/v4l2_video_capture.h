#pragma once
// A camera as the capture object's source: the camera layer's V4L2 source with the
// engine's rules for the size, bit count and frame rate asked of it. The camera is
// found by name in the program's one camera enumeration (an empty name takes the
// first camera).
//
// Thread: Open and Close are called by the owner; frames arrive on the camera
// layer's streaming thread. Close returns after the last frame callback returned,
// also when the device has stalled.

#include <memory>

#include "platform/video/v4l2_camera_source.h"
#include "platform/video/v4l2_system.h"
#include "platform/video/video_capture_source.h"

class CV4l2VideoCapture : public IVideoCapture {
public:
  struct Request {
    int widthPixels = 320;
    int heightPixels = 240;
    int bitCount = 24;
    double framesPerSecond = 15.0;
  };
  // The size the width alone gives (the requested height is not used), the bit count
  // (12 and 24 stay, others become 24) and the rate (5 to 30 stay, others become 15).
  static Request Normalise(int sizePixels, int bitCount, double framesPerSecond);

  explicit CV4l2VideoCapture(std::shared_ptr<halvero::video::V4l2System> system =
                                 halvero::video::SystemV4l2Instance());
  ~CV4l2VideoCapture() override;

  int Open(const char* deviceName, int sizePixels, int bitCount, double framesPerSecond) override;
  void Close() override;
  void SetFrameCallback(void* owner, VideoCaptureFrameCallback callback) override;

  const Request& Opened() const { return request_; }

private:
  halvero::video::V4l2CameraSource source_;
  Request request_;
  void* owner_ = nullptr;                         // set before Open
  VideoCaptureFrameCallback callback_ = nullptr;  // set before Open
};
