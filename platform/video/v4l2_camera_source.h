#pragma once
// A V4L2 camera as a source of bottom-up BGR24 frames of a requested size. Open picks the
// camera's pixel format (BGR24, then RGB24, YUYV and MJPEG; the requested size exactly
// when some format has it, else the first format the driver takes at a size of its own,
// which is then scaled), asks for the frame rate, maps the driver's buffers and starts a
// streaming thread that converts each filled buffer and hands it to the frame sink.
//
// Thread: Open and Close are called by the owner's thread; the sink is called on the
// streaming thread. Close always returns promptly, also when the device stops delivering
// (the thread never blocks longer than one poll interval), and returns only after the
// last call into the sink has returned; it must not be called from the sink.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/camera_enumerator.h"
#include "platform/video/frame_converter.h"
#include "platform/video/v4l2_system.h"

namespace halvero::video {

struct CaptureRequest {
  int widthPixels = 320;
  int heightPixels = 240;
  double framesPerSecond = 15.0;  // asked of the driver; <= 0 leaves its rate
};

// One frame: width x height x 3 bytes of bottom-up BGR24, valid during the call only; the
// sink may change it in place.
using FrameSink = std::function<void(std::uint8_t* frame, std::size_t lengthBytes)>;

class V4l2CameraSource {
 public:
  // How long the streaming thread waits for a frame before it looks at the stop flag.
  static constexpr int kPollIntervalMs = 50;
  // Driver buffers asked for.
  static constexpr int kBufferCount = 4;

  explicit V4l2CameraSource(std::shared_ptr<V4l2System> system = SystemV4l2Instance());
  ~V4l2CameraSource();
  V4l2CameraSource(const V4l2CameraSource&) = delete;
  V4l2CameraSource& operator=(const V4l2CameraSource&) = delete;

  // Closes first when open. False, with nothing left open, when the camera cannot be
  // opened, has no format we convert, is busy, or will not stream.
  bool Open(const CameraInfo& camera, const CaptureRequest& request, FrameSink sink);
  // The camera of that name in the shared enumeration (empty: the first camera).
  bool Open(const std::string& name, const CaptureRequest& request, FrameSink sink);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // The format the driver delivers, valid while open.
  const CameraFrameFormat& DeviceFormat() const { return deviceFormat_; }
  // Frames refused before conversion (short, flagged bad, or not decoding) since Open.
  std::uint64_t DroppedFrames() const { return dropped_.load(); }

 private:
  struct MappedBuffer {
    void* address = nullptr;
    std::size_t lengthBytes = 0;
  };

  bool Negotiate(const CaptureRequest& request);
  bool MapBuffers();
  void SetFrameRate(double framesPerSecond);
  // Switches on the automatic picture controls the camera has (white balance, exposure,
  // gain, hue, brightness); those it lacks or will not take are left alone.
  void SetAutomaticControls();
  void Stream();
  void Release();

  std::shared_ptr<V4l2System> system_;
  int fd_ = -1;
  CameraFrameFormat deviceFormat_;
  FrameConverter converter_;          // used by the streaming thread while it runs
  std::vector<std::uint8_t> output_;  // likewise
  std::vector<MappedBuffer> buffers_;
  FrameSink sink_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
};

}  // namespace halvero::video
