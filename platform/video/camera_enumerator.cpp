/*
 * Finds usable cameras by opening each video node for a moment and asking for its capabilities.
 * Cameras probes the nodes in the order ListNodes gives and keeps those that pass. Camera and Find
 * both choose from a fresh call of it, so a position and a name refer to the same order.
 */
#include "platform/video/camera_enumerator.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <cstring>

namespace halvero::video {

std::string BoundedText(const unsigned char* field, std::size_t capacity) {
  // The search stops at capacity, so a full field without a NUL gives exactly capacity bytes.
  const void* end = std::memchr(field, 0, capacity);
  const std::size_t length = end ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - field) : capacity;
  return std::string(reinterpret_cast<const char*>(field), length);
}

CameraEnumerator::CameraEnumerator() : system_(SystemV4l2Instance()) {}
CameraEnumerator::CameraEnumerator(std::shared_ptr<V4l2System> system) : system_(std::move(system)) {}

namespace {

std::optional<CameraInfo> Probe(V4l2System& system, int node) {
  const std::string path = V4l2System::NodePath(node);
  const int fd = system.Open(path, O_RDWR | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  v4l2_capability capability{};
  const int result = IoctlRetry(system, fd, VIDIOC_QUERYCAP, &capability);
  // Closed before the result is examined, so no return below can leave the descriptor open.
  system.Close(fd);
  if (result != 0) return std::nullopt;
  // A multi-node driver lists its metadata and output nodes too; what this node itself
  // does is in device_caps when the driver fills it.
  const std::uint32_t caps =
      (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return std::nullopt;
  CameraInfo info;
  info.node = node;
  info.path = path;
  info.name = BoundedText(capability.card, sizeof capability.card);
  if (info.name.empty()) return std::nullopt;
  return info;
}

}  // namespace

std::vector<CameraInfo> CameraEnumerator::Cameras() const {
  std::vector<CameraInfo> cameras;
  for (const int node : system_->ListNodes()) {
    if (auto info = Probe(*system_, node)) cameras.push_back(std::move(*info));
  }
  return cameras;
}

std::optional<CameraInfo> CameraEnumerator::Camera(int index) const {
  // A position holds only for the nodes present now: unplugging the first camera moves the second
  // to index 0.
  const auto cameras = Cameras();
  if (index < 0 || static_cast<std::size_t>(index) >= cameras.size()) return std::nullopt;
  return cameras[static_cast<std::size_t>(index)];
}

std::optional<CameraInfo> CameraEnumerator::Find(const std::string& name) const {
  // The loop keeps the temporary list alive, and the match is copied out of it.
  for (auto& camera : Cameras()) {
    if (name.empty() || camera.name == name) return camera;
  }
  return std::nullopt;
}

}  // namespace halvero::video
