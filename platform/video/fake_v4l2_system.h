#pragma once
// A V4L2 device for tests, behind the system-call seam: cameras described by a table
// (node number, name bytes, pixel formats, sizes, picture, controls) answer the ioctls,
// mmap and poll the camera layer uses, as a driver would. Faults are switches: a busy
// camera, one that stalls, frames with a bad length, a node that is not a camera.
//
// Thread: every call may come from any thread; one lock guards the whole fake. Poll
// waits on a condition variable (never longer than its timeout), so frames come when a
// buffer is queued and the camera's frame interval has passed.

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/video/v4l2_system.h"

namespace halvero::video {

struct FakeControl {
  std::uint32_t id = 0;
  std::string name;
  std::uint32_t type = V4L2_CTRL_TYPE_INTEGER;
  std::int32_t minimum = 0;
  std::int32_t maximum = 255;
  std::int32_t step = 1;
  std::int32_t defaultValue = 128;
  std::uint32_t flags = 0;
  std::int32_t value = 128;
  // Menu item names by index from minimum; an empty name is a gap the driver does not name.
  std::vector<std::string> menu;
};

// The colour (B, G, R) of pixel x, y of a width x height picture, top row first.
using FakePicture = std::function<void(int x, int y, int width, int height, std::uint8_t bgr[3])>;

struct FakeCamera {
  int node = 0;
  // The card name's bytes; 32 bytes or more fill the field without a terminating NUL.
  std::string name = "Fake Camera";
  bool capture = true;  // false: a node of the same driver that does not capture (metadata)
  std::vector<std::uint32_t> pixelFormats = {V4L2_PIX_FMT_YUYV};
  // The sizes the driver has; a request for another gets the nearest. Empty: any size.
  std::vector<std::pair<int, int>> sizes;
  int rowPaddingBytes = 0;  // added to each uncompressed row's stride
  FakePicture picture;      // default: one colour per quadrant (see QuadrantColour)
  bool busy = false;        // another program streams: S_FMT and REQBUFS answer EBUSY
  bool stalled = false;     // streams, but never fills a buffer
  int shortFrames = 0;      // the first N frames say they hold fewer bytes than a frame needs
  int oversizedFrames = 0;  // the next N say they hold more bytes than their buffer
  int frameIntervalMs = 5;
  std::vector<FakeControl> controls;
};

// A capture camera with the defaults above and these formats.
FakeCamera FakeCameraAt(int node, std::string name, std::vector<std::uint32_t> pixelFormats = {V4L2_PIX_FMT_YUYV});
// A control of a V4L2 control type (integer, boolean, menu, button) with its V4L2 flags.
FakeControl FakeControlOf(std::uint32_t id, std::string name, std::int32_t minimum, std::int32_t maximum,
                               std::int32_t step, std::int32_t defaultValue, std::int32_t value,
                               std::uint32_t type = V4L2_CTRL_TYPE_INTEGER, std::uint32_t flags = 0);

// A webcam's usual controls, one of each kind and state: brightness 0-255 (value 40,
// default 128); contrast -10-10 in steps of 5 (0); automatic white balance (a switch, on);
// gain (read-only, 7); power line frequency (a menu 0-2 whose item 1 has no name, value 0,
// default 2); exposure time 1-5000 (inactive, 156; its name is 40 bytes long); pan reset
// (a button); hue (disabled).
std::vector<FakeControl> FakeWebcamControls();

class FakeV4l2System : public V4l2System {
 public:
  // Quadrant colours of the default picture: top-left red, top-right green, bottom-left
  // blue, bottom-right white.
  static void QuadrantColour(int x, int y, int width, int height, std::uint8_t bgr[3]);

  explicit FakeV4l2System(std::vector<FakeCamera> cameras = {});
  ~FakeV4l2System() override;

  void AddCamera(FakeCamera camera);
  // Switches a camera's stall on or off while it streams.
  void SetStalled(int node, bool stalled);

  // What the layer left behind and did, for tests.
  int OpenDescriptors() const;
  int MappedBuffers() const;
  int FramesDelivered(int node) const;
  int ControlWrites(int node) const;
  std::int32_t ControlValue(int node, std::uint32_t id) const;
  // The last frame interval asked for, as frames per second (0 when none).
  double RequestedFramesPerSecond(int node) const;
  // The format the camera was last set to.
  v4l2_pix_format CurrentFormat(int node) const;

  std::vector<int> ListNodes() const override;
  int Open(const std::string& path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  void* Mmap(std::size_t lengthBytes, int protection, int flags, int fd, off_t offset) override;
  int Munmap(void* address, std::size_t lengthBytes) override;
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;

 private:
  struct Buffer {
    std::vector<std::uint8_t> memory;
    bool queued = false;
    bool mapped = false;
  };
  struct Node {
    FakeCamera camera;
    v4l2_pix_format format{};
    std::vector<std::uint8_t> frame;  // one frame in the current format
    std::vector<Buffer> buffers;
    int bufferOwner = -1;  // the descriptor that asked for the buffers
    bool streaming = false;
    std::chrono::steady_clock::time_point nextFrame{};
    int delivered = 0;
    int controlWrites = 0;
    double framesPerSecond = 0.0;
  };

  Node* NodeOf(int fd);
  const Node* NodeNumbered(int node) const;
  Node* NodeNumbered(int node);
  int Fail(int error);
  void ApplyFormat(Node& node, v4l2_pix_format& format) const;
  void Render(Node& node);
  bool FrameReady(const Node& node, std::chrono::steady_clock::time_point now) const;
  int Control(Node& node, unsigned long request, void* argument);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, Node> nodes_;         // by node number
  std::map<int, int> descriptors_;    // fd -> node number
  int nextDescriptor_ = 1000;
};

}  // namespace halvero::video
