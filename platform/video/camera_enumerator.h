#pragma once
// The one camera enumeration of the program: the video engine and the device library both
// number cameras through it, so a camera the user picked in the device library is the one
// the engine opens. A camera is a V4L2 node that captures video and streams it; nodes are
// numbered in ascending node-number order (/dev/video0 before /dev/video2), and a node
// whose driver gives no name is not a camera here (it could not be chosen by name).
//
// Thread: const operations may be called from any thread; the lists are read again on
// every call, so a camera plugged in later shows up.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/v4l2_system.h"

namespace halvero::video {

struct CameraInfo {
  int node = -1;        // N of /dev/videoN
  std::string path;     // "/dev/videoN"
  std::string name;     // the driver's card name (at most 32 bytes, never past the field)
};

class CameraEnumerator {
 public:
  // The system's cameras.
  CameraEnumerator();
  explicit CameraEnumerator(std::shared_ptr<V4l2System> system);

  std::vector<CameraInfo> Cameras() const;
  // The camera at a position of Cameras(); nothing when out of range.
  std::optional<CameraInfo> Camera(int index) const;
  // An empty name gives the first camera; otherwise the first whose name equals it.
  std::optional<CameraInfo> Find(const std::string& name) const;

  const std::shared_ptr<V4l2System>& System() const { return system_; }

 private:
  std::shared_ptr<V4l2System> system_;
};

// The text of a fixed-size driver field that need not end in a NUL: at most `capacity`
// bytes, up to the first NUL.
std::string BoundedText(const unsigned char* field, std::size_t capacity);

}  // namespace halvero::video
