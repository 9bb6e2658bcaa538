/*
 * Simulates V4L2 cameras in memory behind the calls of V4l2System. A descriptor leads to a node
 * number, and the node holds the format, buffers and stream state. VIDIOC_S_FMT renders one
 * picture in the chosen layout; once buffers are requested and queued and the stream is on, each
 * dequeue copies that picture into a queued buffer. One mutex guards this state, and a condition
 * variable wakes Poll when a change may alter its answer. Failures set errno, as the system calls
 * do.
 */
#include "platform/video/fake_v4l2_system.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/media/common/av_codec_lock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace halvero::video {

namespace {

// Buffer 3 has offset 3 * 16777216 = 50331648, which Mmap divides back to 3. With at most 8
// buffers the largest offset, 117440512, fits in 32 bits.
constexpr int kBufferOffsetStep = 1 << 24;  // mmap offset of buffer k: k * step
constexpr int kMaxBuffers = 8;

// Limited before narrowing: 255.6 rounds to 256 and becomes 255, where a bare cast would wrap to
// 0.
std::uint8_t Clip(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// Studio-range BT.601, as capture drivers deliver YUYV.
void StudioYuv(const std::uint8_t* bgr, double& y, double& u, double& v) {
  const double b = bgr[0], g = bgr[1], r = bgr[2];
  // The luma weights add up to 219, so black gives 16 and white 235; the weights of u and v each
  // add up to 0, so greys stay at 128.
  y = 16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
  u = 128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
  v = 128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
}

// Full-range BT.601, as JPEG stores it.
void FullYuv(const std::uint8_t* bgr, double& y, double& u, double& v) {
  const double b = bgr[0], g = bgr[1], r = bgr[2];
  // Pure red gives y = 76.245, u = 84.97 and v = 255.5; the last rounds to 256, which is why
  // callers pass the results through Clip.
  y = 0.299 * r + 0.587 * g + 0.114 * b;
  u = 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b;
  v = 128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b;
}

// Encodes one picture with the MJPEG encoder of libavcodec. An empty result means that the encoder
// is missing or a step failed.
std::vector<std::uint8_t> EncodeJpeg(const std::vector<std::uint8_t>& bgr, int width, int height) {
  std::vector<std::uint8_t> jpeg;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return jpeg;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (context && frame && packet) {
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    context->time_base = {1, 25};
    // With this flag the encoder works at a fixed quality taken from global_quality, which is in
    // lambda units; hence the quantiser 2 is scaled by FF_QP2LAMBDA.
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * 2;
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->quality = context->global_quality;
    // av_frame_get_buffer sizes the planes from the width, height and format set above, so those
    // must come first.
    if (AvCodecLock::Open(context, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          double luma, u, v;
          FullYuv(&bgr[(static_cast<std::size_t>(y) * width + x) * 3], luma, u, v);
          frame->data[0][y * frame->linesize[0] + x] = Clip(luma);
          // 4:2:0 keeps one u and one v for each 2 x 2 block, taken here from its top left pixel.
          // Rows are addressed through linesize, which may be larger than the row itself.
          if (y % 2 == 0 && x % 2 == 0) {
            frame->data[1][(y / 2) * frame->linesize[1] + x / 2] = Clip(u);
            frame->data[2][(y / 2) * frame->linesize[2] + x / 2] = Clip(v);
          }
        }
      }
      if (avcodec_send_frame(context, frame) == 0 && avcodec_receive_packet(context, packet) == 0) {
        // Copied out, because the packet's data goes away when the packet is freed below.
        jpeg.assign(packet->data, packet->data + packet->size);
      }
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  AvCodecLock::Free(&context);
  return jpeg;
}

// 0 marks a format without a fixed pixel size, such as MJPEG; ApplyFormat then reports no row
// length.
int BytesPerPixel(std::uint32_t pixelFormat) {
  switch (pixelFormat) {
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24: return 3;
    case V4L2_PIX_FMT_YUYV: return 2;
    default: return 0;
  }
}

}  // namespace

FakeCamera FakeCameraAt(int node, std::string name, std::vector<std::uint32_t> pixelFormats) {
  FakeCamera camera;
  camera.node = node;
  camera.name = std::move(name);
  camera.pixelFormats = std::move(pixelFormats);
  return camera;
}

FakeControl FakeControlOf(std::uint32_t id, std::string name, std::int32_t minimum, std::int32_t maximum,
                               std::int32_t step, std::int32_t defaultValue, std::int32_t value, std::uint32_t type,
                               std::uint32_t flags) {
  FakeControl control;
  control.id = id;
  control.name = std::move(name);
  control.type = type;
  control.minimum = minimum;
  control.maximum = maximum;
  control.step = step;
  control.defaultValue = defaultValue;
  control.value = value;
  control.flags = flags;
  return control;
}

// Covers the cases a reader of controls has to handle: a step of 5, a menu, a name longer than the
// driver's field, and read-only, inactive, write-only and disabled controls. The list is not in id
// order, as Hue comes last; the query for the next control sorts that out.
std::vector<FakeControl> FakeWebcamControls() {
  std::vector<FakeControl> controls = {
      FakeControlOf(V4L2_CID_BRIGHTNESS, "Brightness", 0, 255, 1, 128, 40),
      FakeControlOf(V4L2_CID_CONTRAST, "Contrast", -10, 10, 5, 0, 0),
      FakeControlOf(V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", 0, 1, 1, 1, 1, V4L2_CTRL_TYPE_BOOLEAN),
      FakeControlOf(V4L2_CID_GAIN, "Gain", 0, 255, 1, 128, 7, V4L2_CTRL_TYPE_INTEGER, V4L2_CTRL_FLAG_READ_ONLY),
      FakeControlOf(V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency", 0, 2, 1, 2, 0, V4L2_CTRL_TYPE_MENU),
      FakeControlOf(V4L2_CID_EXPOSURE_ABSOLUTE, std::string(40, 'E'), 1, 5000, 1, 156, 156, V4L2_CTRL_TYPE_INTEGER,
                    V4L2_CTRL_FLAG_INACTIVE),
      FakeControlOf(V4L2_CID_PAN_RESET, "Pan, Reset", 0, 0, 1, 0, 0, V4L2_CTRL_TYPE_BUTTON, V4L2_CTRL_FLAG_WRITE_ONLY),
      FakeControlOf(V4L2_CID_HUE, "Hue", -20, 20, 1, 0, 0, V4L2_CTRL_TYPE_INTEGER, V4L2_CTRL_FLAG_DISABLED),
  };
  // Position 4 is Power Line Frequency in the list above, so the two must be changed together.
  controls[4].menu = {"Disabled", "", "60 Hz"};
  return controls;
}

// Red top left, green top right, blue bottom left, white bottom right, with the bytes in the order
// blue, green, red. At 640 x 480 the pixel (320, 0) is already in the right half: 0 + 1 picks
// green.
void FakeV4l2System::QuadrantColour(int x, int y, int width, int height, std::uint8_t bgr[3]) {
  const bool right = x >= width / 2;
  const bool bottom = y >= height / 2;
  static constexpr std::uint8_t kColours[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
  std::memcpy(bgr, kColours[(bottom ? 2 : 0) + (right ? 1 : 0)], 3);
}

FakeV4l2System::FakeV4l2System(std::vector<FakeCamera> cameras) {
  for (auto& camera : cameras) AddCamera(std::move(camera));
}

FakeV4l2System::~FakeV4l2System() = default;

void FakeV4l2System::AddCamera(FakeCamera camera) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node node;
  node.camera = std::move(camera);
  if (!node.camera.picture) node.camera.picture = QuadrantColour;
  const int number = node.camera.node;
  // A camera with the same number replaces the earlier node entirely, including its format,
  // buffers and counters.
  nodes_[number] = std::move(node);
  Node& added = nodes_[number];
  // ApplyFormat falls back on the first pixel format, so it needs a list that is not empty; a node
  // without formats keeps its initial format.
  if (!added.camera.pixelFormats.empty()) {
    v4l2_pix_format format{};
    format.pixelformat = added.camera.pixelFormats.front();
    format.width = 640;
    format.height = 480;
    ApplyFormat(added, format);
    added.format = format;
  }
}

void FakeV4l2System::SetStalled(int node, bool stalled) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Node* found = NodeNumbered(node)) found->camera.stalled = stalled;
  // Lets a waiting Poll look at the new state at once instead of sleeping on with the old one.
  changed_.notify_all();
}

int FakeV4l2System::OpenDescriptors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(descriptors_.size());
}

// Counts buffers still marked as mapped on every node. Closing a descriptor does not clear the
// mark, so a forgotten Munmap stays visible here.
int FakeV4l2System::MappedBuffers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int mapped = 0;
  for (const auto& [number, node] : nodes_) {
    for (const auto& buffer : node.buffers) mapped += buffer.mapped ? 1 : 0;
  }
  return mapped;
}

int FakeV4l2System::FramesDelivered(int node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Node* found = NodeNumbered(node);
  return found ? found->delivered : 0;
}

int FakeV4l2System::ControlWrites(int node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Node* found = NodeNumbered(node);
  return found ? found->controlWrites : 0;
}

// 0 is also the answer for an unknown node or control.
std::int32_t FakeV4l2System::ControlValue(int node, std::uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Node* found = NodeNumbered(node);
  if (!found) return 0;
  for (const auto& control : found->camera.controls) {
    if (control.id == id) return control.value;
  }
  return 0;
}

double FakeV4l2System::RequestedFramesPerSecond(int node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Node* found = NodeNumbered(node);
  return found ? found->framesPerSecond : 0.0;
}

v4l2_pix_format FakeV4l2System::CurrentFormat(int node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Node* found = NodeNumbered(node);
  return found ? found->format : v4l2_pix_format{};
}

std::vector<int> FakeV4l2System::ListNodes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> numbers;
  for (const auto& [number, node] : nodes_) numbers.push_back(number);
  return numbers;
}

// Takes no lock itself; callers hold mutex_ and must not keep the pointer after releasing it.
const FakeV4l2System::Node* FakeV4l2System::NodeNumbered(int node) const {
  const auto found = nodes_.find(node);
  return found == nodes_.end() ? nullptr : &found->second;
}

FakeV4l2System::Node* FakeV4l2System::NodeNumbered(int node) {
  const auto found = nodes_.find(node);
  return found == nodes_.end() ? nullptr : &found->second;
}

// Goes from descriptor to node number to node, and gives null for a descriptor that is not open.
// The caller holds mutex_.
FakeV4l2System::Node* FakeV4l2System::NodeOf(int fd) {
  const auto found = descriptors_.find(fd);
  return found == descriptors_.end() ? nullptr : NodeNumbered(found->second);
}

// Returns -1 so that a caller can set errno and leave in one statement.
int FakeV4l2System::Fail(int error) {
  errno = error;
  return -1;
}

int FakeV4l2System::Open(const std::string& path, int) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string prefix = "/dev/video";
  if (path.compare(0, prefix.size(), prefix) != 0) return Fail(ENOENT);
  char* end = nullptr;
  // /dev/video2 gives 2. The test on end below refuses a path without digits and one with text
  // after them, such as /dev/video2x.
  const long number = std::strtol(path.c_str() + prefix.size(), &end, 10);
  if (end == path.c_str() + prefix.size() || *end != '\0' || !NodeNumbered(static_cast<int>(number))) {
    return Fail(ENOENT);
  }
  // The number only counts up, so a closed descriptor is not handed out again and its late use
  // fails. Several descriptors may refer to one node.
  const int fd = nextDescriptor_++;
  descriptors_[fd] = static_cast<int>(number);
  return fd;
}

int FakeV4l2System::Close(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node* node = NodeOf(fd);
  if (!node) return Fail(EBADF);
  // Closing some other descriptor of the same node leaves the stream running.
  if (node->bufferOwner == fd) {
    // Closing the streaming descriptor ends streaming, as the kernel does; buffers still
    // mapped stay until unmapped.
    node->streaming = false;
    node->bufferOwner = -1;
  }
  descriptors_.erase(fd);
  // A Poll waiting on this descriptor must wake to report it as invalid.
  changed_.notify_all();
  return 0;
}

// Adjusts a request in place to what the camera offers instead of refusing it, as V4L2 drivers do.
// The node itself is not changed, so VIDIOC_TRY_FMT can use it as well as VIDIOC_S_FMT.
void FakeV4l2System::ApplyFormat(Node& node, v4l2_pix_format& format) const {
  const auto& formats = node.camera.pixelFormats;
  if (std::find(formats.begin(), formats.end(), format.pixelformat) == formats.end()) {
    format.pixelformat = formats.front();
  }
  if (!node.camera.sizes.empty()) {
    auto nearest = node.camera.sizes.front();
    long best = -1;
    for (const auto& size : node.camera.sizes) {
      // Distance is the width difference plus the height difference, and the first of equals wins.
      // For 700 x 500, the size 640 x 480 is 60 + 20 = 80 away and 1280 x 720 is 580 + 220 = 800
      // away, so 640 x 480 is taken.
      const long distance = std::labs(size.first - static_cast<long>(format.width)) +
                            std::labs(size.second - static_cast<long>(format.height));
      if (best < 0 || distance < best) {
        best = distance;
        nearest = size;
      }
    }
    format.width = static_cast<std::uint32_t>(nearest.first);
    format.height = static_cast<std::uint32_t>(nearest.second);
  }
  format.width = std::clamp<std::uint32_t>(format.width, 16, 4096);
  format.height = std::clamp<std::uint32_t>(format.height, 16, 4096);
  format.field = V4L2_FIELD_NONE;
  const int bytesPerPixel = BytesPerPixel(format.pixelformat);
  if (bytesPerPixel > 0) {
    // 640 pixels of YUYV with 16 padding bytes make rows of 1296 bytes, and 480 rows make 622080
    // bytes.
    format.bytesperline = format.width * static_cast<std::uint32_t>(bytesPerPixel) +
                          static_cast<std::uint32_t>(node.camera.rowPaddingBytes);
    format.sizeimage = format.bytesperline * format.height;
  } else {
    format.bytesperline = 0;
    // The size of a compressed picture is not known in advance, so two bytes per pixel are
    // reserved: 614400 for 640 x 480.
    format.sizeimage = format.width * format.height * 2;
  }
}

// Draws the camera's picture in BGR first, then converts it to the node's format. The result stays
// in node.frame, from which every dequeue copies.
void FakeV4l2System::Render(Node& node) {
  const int width = static_cast<int>(node.format.width);
  const int height = static_cast<int>(node.format.height);
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) node.camera.picture(x, y, width, height, &bgr[(static_cast<std::size_t>(y) * width + x) * 3]);
  }
  const std::size_t stride = node.format.bytesperline;
  node.frame.clear();
  switch (node.format.pixelformat) {
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24: {
      // Filled with zeros so that the padding at the end of each row, which the loops do not
      // touch, has a known value.
      node.frame.assign(stride * height, 0);
      // The drawn picture has blue first and RGB24 wants red first, so the outer two bytes change
      // places.
      const bool swap = node.format.pixelformat == V4L2_PIX_FMT_RGB24;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const std::uint8_t* in = &bgr[(static_cast<std::size_t>(y) * width + x) * 3];
          std::uint8_t* out = &node.frame[y * stride + x * 3];
          out[0] = swap ? in[2] : in[0];
          out[1] = in[1];
          out[2] = swap ? in[0] : in[2];
        }
      }
      break;
    }
    case V4L2_PIX_FMT_YUYV:
      node.frame.assign(stride * height, 0);
      for (int y = 0; y < height; ++y) {
        // Two neighbouring pixels share the mean of their u and v and are packed as Y, U, Y, V in
        // four bytes. In an odd width the last column has no partner and stays zero.
        for (int x = 0; x + 1 < width; x += 2) {
          double y0, u0, v0, y1, u1, v1;
          StudioYuv(&bgr[(static_cast<std::size_t>(y) * width + x) * 3], y0, u0, v0);
          StudioYuv(&bgr[(static_cast<std::size_t>(y) * width + x + 1) * 3], y1, u1, v1);
          std::uint8_t* out = &node.frame[y * stride + x * 2];
          out[0] = Clip(y0);
          out[1] = Clip((u0 + u1) / 2);
          out[2] = Clip(y1);
          out[3] = Clip((v0 + v1) / 2);
        }
      }
      break;
    case V4L2_PIX_FMT_MJPEG:
      node.frame = EncodeJpeg(bgr, width, height);
      break;
    default:
      break;
  }
}

// Both Poll and VIDIOC_DQBUF use this test, so they agree on when a frame is due. A true result
// also promises at least one queued buffer, on which the search in VIDIOC_DQBUF relies.
bool FakeV4l2System::FrameReady(const Node& node, std::chrono::steady_clock::time_point now) const {
  if (!node.streaming || node.camera.stalled || now < node.nextFrame) return false;
  return std::any_of(node.buffers.begin(), node.buffers.end(), [](const Buffer& b) { return b.queued; });
}

// The lock is held for the whole request, so requests from several threads take effect one after
// another; Control runs under it too.
int FakeV4l2System::Ioctl(int fd, unsigned long request, void* argument) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node* node = NodeOf(fd);
  if (!node) return Fail(EBADF);
  const bool capture = node->camera.capture;
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* capability = static_cast<v4l2_capability*>(argument);
      *capability = {};
      std::memcpy(capability->driver, "fakecam", 7);
      // At most the field's size is copied, so a name that fills the field has no NUL at its end,
      // as a driver field may.
      std::memcpy(capability->card, node->camera.name.data(), std::min(node->camera.name.size(), sizeof capability->card));
      const std::uint32_t own = capture ? (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING) : V4L2_CAP_META_CAPTURE;
      capability->device_caps = own;
      // These are the capabilities of the device as a whole and include capture even for a
      // metadata node; only device_caps tells the two apart.
      capability->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* description = static_cast<v4l2_fmtdesc*>(argument);
      // EINVAL for an index past the last format is how a caller's enumeration ends.
      if (!capture || description->type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
          description->index >= node->camera.pixelFormats.size()) {
        return Fail(EINVAL);
      }
      description->pixelformat = node->camera.pixelFormats[description->index];
      description->flags = description->pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
      return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
      auto* format = static_cast<v4l2_format*>(argument);
      if (!capture || format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
      if (request == VIDIOC_G_FMT) {
        format->fmt.pix = node->format;
        return 0;
      }
      // VIDIOC_TRY_FMT changes nothing, so it is answered even while the camera is busy or
      // streaming.
      if (request == VIDIOC_S_FMT && (node->camera.busy || node->streaming)) return Fail(EBUSY);
      ApplyFormat(*node, format->fmt.pix);
      if (request == VIDIOC_S_FMT) {
        node->format = format->fmt.pix;
        // Must follow the assignment, as Render reads the node's format.
        Render(*node);
      }
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* parameters = static_cast<v4l2_streamparm*>(argument);
      if (!capture) return Fail(EINVAL);
      parameters->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      if (request == VIDIOC_S_PARM) {
        const auto& frameTime = parameters->parm.capture.timeperframe;
        // timeperframe is in seconds, so the rate is its inverse: 1/30 gives 30. A numerator of 0
        // keeps the earlier rate. The rate is only recorded; the pace of frames comes from
        // frameIntervalMs.
        if (frameTime.numerator > 0) node->framesPerSecond = static_cast<double>(frameTime.denominator) / frameTime.numerator;
      }
      return 0;
    }
    case VIDIOC_REQBUFS: {
      // Hides the request number of the same name within this case.
      auto* request = static_cast<v4l2_requestbuffers*>(argument);
      if (!capture || request->memory != V4L2_MEMORY_MMAP) return Fail(EINVAL);
      // The descriptor that obtains buffers owns them until it gives them up or closes; meanwhile
      // others are refused.
      if (node->camera.busy || (node->bufferOwner >= 0 && node->bufferOwner != fd)) return Fail(EBUSY);
      if (node->streaming) return Fail(EBUSY);
      // New buffers are refused while an old one is mapped, because clearing the list would free
      // memory the caller still points into.
      if (std::any_of(node->buffers.begin(), node->buffers.end(), [](const Buffer& b) { return b.mapped; }) &&
          request->count > 0) {
        return Fail(EBUSY);
      }
      node->buffers.clear();
      // The caller may get fewer than it asked for: 32 becomes 8, and the granted count is written
      // back for it to read.
      const std::uint32_t count = std::min<std::uint32_t>(request->count, kMaxBuffers);
      for (std::uint32_t k = 0; k < count; ++k) {
        Buffer buffer;
        buffer.memory.assign(node->format.sizeimage, 0);
        node->buffers.push_back(std::move(buffer));
      }
      node->bufferOwner = count > 0 ? fd : -1;
      request->count = count;
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(argument);
      if (node->bufferOwner != fd) return Fail(EINVAL);
      if (request == VIDIOC_DQBUF) {
        // Does not wait for a frame; a caller that wants to wait uses Poll first.
        if (!FrameReady(*node, std::chrono::steady_clock::now())) return Fail(EAGAIN);
        // FrameReady has just confirmed a queued buffer, so the search ends. The lowest index is
        // taken, whatever the order of queueing.
        std::size_t index = 0;
        while (!node->buffers[index].queued) ++index;
        Buffer& filled = node->buffers[index];
        // The buffer now belongs to the caller and is not filled again until it is queued again.
        filled.queued = false;
        const std::size_t length = std::min(node->frame.size(), filled.memory.size());
        std::copy(node->frame.begin(), node->frame.begin() + static_cast<std::ptrdiff_t>(length), filled.memory.begin());
        buffer->index = static_cast<std::uint32_t>(index);
        buffer->bytesused = static_cast<std::uint32_t>(length);
        buffer->flags = 0;
        // Imitates faulty frames, a set number of each: first short ones, which report half the
        // length, then oversized ones, which report 4096 bytes more than the buffer has. Only the
        // reported length changes; the copy above stayed within the buffer.
        if (node->camera.shortFrames > 0) {
          --node->camera.shortFrames;
          buffer->bytesused = static_cast<std::uint32_t>(length / 2);
        } else if (node->camera.oversizedFrames > 0) {
          --node->camera.oversizedFrames;
          buffer->bytesused = static_cast<std::uint32_t>(filled.memory.size() + 4096);
        }
        buffer->sequence = static_cast<std::uint32_t>(node->delivered++);
        // Counted from this dequeue and not from the time the frame was due, so a slow reader does
        // not meet a burst of overdue frames.
        node->nextFrame = std::chrono::steady_clock::now() + std::chrono::milliseconds(node->camera.frameIntervalMs);
        return 0;
      }
      if (buffer->index >= node->buffers.size()) return Fail(EINVAL);
      Buffer& chosen = node->buffers[buffer->index];
      if (request == VIDIOC_QUERYBUF) {
        buffer->length = static_cast<std::uint32_t>(chosen.memory.size());
        buffer->m.offset = buffer->index * kBufferOffsetStep;
        return 0;
      }
      if (chosen.queued) return Fail(EINVAL);
      chosen.queued = true;
      // A queued buffer may be all a waiting Poll lacked.
      changed_.notify_all();
      return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
      if (node->bufferOwner != fd) return Fail(EINVAL);
      node->streaming = request == VIDIOC_STREAMON;
      // Stopping takes every buffer out of the queue, so they must be queued again before a
      // restarted stream delivers frames.
      if (!node->streaming) {
        for (auto& buffer : node->buffers) buffer.queued = false;
      }
      changed_.notify_all();
      return 0;
    case VIDIOC_QUERYCTRL:
    case VIDIOC_QUERYMENU:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
      return Control(*node, request, argument);
    default:
      // ENOTTY is the kernel's answer to a request the device does not know.
      return Fail(ENOTTY);
  }
}

// Answers the control requests for one node; Ioctl calls it with mutex_ held. Each request looks
// up the control by id and fails with EINVAL when there is none.
int FakeV4l2System::Control(Node& node, unsigned long request, void* argument) {
  auto& controls = node.camera.controls;
  const auto byId = [&](std::uint32_t id) {
    return std::find_if(controls.begin(), controls.end(), [&](const FakeControl& c) { return c.id == id; });
  };
  if (request == VIDIOC_QUERYCTRL) {
    auto* query = static_cast<v4l2_queryctrl*>(argument);
    auto found = controls.end();
    if (query->id & V4L2_CTRL_FLAG_NEXT_CTRL) {
      const std::uint32_t after = query->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
      // Finds the smallest id above the given one whatever the list order: with ids 5, 9, 7 and a
      // start of 5, the answer is 7.
      for (auto it = controls.begin(); it != controls.end(); ++it) {
        if (it->id > after && (found == controls.end() || it->id < found->id)) found = it;
      }
    } else {
      found = byId(query->id);
    }
    if (found == controls.end()) return Fail(EINVAL);
    *query = {};
    // The id goes back without the next-control flag, so the caller can continue the walk from it.
    query->id = found->id;
    query->type = found->type;
    std::memcpy(query->name, found->name.data(), std::min(found->name.size(), sizeof query->name));
    query->minimum = found->minimum;
    query->maximum = found->maximum;
    query->step = found->step;
    query->default_value = found->defaultValue;
    query->flags = found->flags;
    return 0;
  }
  if (request == VIDIOC_QUERYMENU) {
    auto* item = static_cast<v4l2_querymenu*>(argument);
    const auto found = byId(item->id);
    if (found == controls.end()) return Fail(EINVAL);
    // Labels are stored from the minimum on: with a minimum of 1, index 3 is at position 2. Signed
    // 64-bit arithmetic makes an index below the minimum negative instead of wrapping. An empty
    // label counts as a gap.
    const std::int64_t position = static_cast<std::int64_t>(item->index) - found->minimum;
    if (position < 0 || position >= static_cast<std::int64_t>(found->menu.size()) ||
        found->menu[static_cast<std::size_t>(position)].empty()) {
      return Fail(EINVAL);
    }
    const std::string& name = found->menu[static_cast<std::size_t>(position)];
    // value and name share storage in v4l2_querymenu, so only the one that fits the type is
    // filled.
    if (found->type == V4L2_CTRL_TYPE_INTEGER_MENU) {
      item->value = std::atoll(name.c_str());
    } else {
      std::memset(item->name, 0, sizeof item->name);
      std::memcpy(item->name, name.data(), std::min(name.size(), sizeof item->name));
    }
    return 0;
  }
  auto* control = static_cast<v4l2_control*>(argument);
  const auto found = byId(control->id);
  if (found == controls.end()) return Fail(EINVAL);
  if (request == VIDIOC_G_CTRL) {
    if (found->flags & V4L2_CTRL_FLAG_WRITE_ONLY) return Fail(EACCES);
    control->value = found->value;
    return 0;
  }
  // Counted before the checks below, so refused writes to a known control also show in
  // ControlWrites.
  ++node.controlWrites;
  if (found->flags & V4L2_CTRL_FLAG_READ_ONLY) return Fail(EACCES);
  // Out of range is an error and is not clamped, so a caller that skips its own clamping is
  // noticed.
  if (control->value < found->minimum || control->value > found->maximum) return Fail(ERANGE);
  // Pressing a button succeeds but leaves no value behind.
  if (found->type != V4L2_CTRL_TYPE_BUTTON) found->value = control->value;
  return 0;
}

void* FakeV4l2System::Mmap(std::size_t lengthBytes, int, int, int fd, off_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node* node = NodeOf(fd);
  if (!node || node->bufferOwner != fd || offset % kBufferOffsetStep != 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  const std::size_t index = static_cast<std::size_t>(offset / kBufferOffsetStep);
  if (index >= node->buffers.size() || lengthBytes > node->buffers[index].memory.size()) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  node->buffers[index].mapped = true;
  // The mapping is the buffer's own memory, so what a dequeue copies there is at once visible to
  // the caller.
  return node->buffers[index].memory.data();
}

int FakeV4l2System::Munmap(void* address, std::size_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [number, node] : nodes_) {
    for (auto& buffer : node.buffers) {
      // Found by its start address alone, without a descriptor, so unmapping also works after
      // Close.
      if (buffer.mapped && buffer.memory.data() == address) {
        buffer.mapped = false;
        return 0;
      }
    }
  }
  return Fail(EINVAL);
}

// Looks at each descriptor, and sleeps when none has anything to report. It returns the number
// that do, or 0 once the deadline has passed; a timeout of 0 or less gives a single look.
int FakeV4l2System::Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    int ready = 0;
    std::chrono::steady_clock::time_point wake = deadline;
    const auto now = std::chrono::steady_clock::now();
    for (nfds_t k = 0; k < count; ++k) {
      fds[k].revents = 0;
      // Looked up again on every pass, since another thread may have closed the descriptor during
      // the wait.
      Node* node = NodeOf(fds[k].fd);
      if (!node) {
        fds[k].revents = POLLNVAL;
      } else if (node->bufferOwner == fds[k].fd && !node->streaming) {
        fds[k].revents = POLLERR;  // as the kernel answers a capture node that is not streaming
      } else if (FrameReady(*node, now)) {
        fds[k].revents = POLLIN;
      } else if (node->streaming && !node->camera.stalled && node->nextFrame > now) {
        // Time alone makes this frame due, with no notification, so the sleep must end by then:
        // with a frame due in 40 ms and a timeout of 1000 ms, it wakes after 40.
        wake = std::min(wake, node->nextFrame);
      }
      if (fds[k].revents) ++ready;
    }
    if (ready > 0 || std::chrono::steady_clock::now() >= deadline) return ready;
    // Releases the mutex while asleep, so that other threads can queue buffers or stop the stream.
    // An early wake does no harm, as the loop checks everything again.
    changed_.wait_until(lock, wake);
  }
}

}  // namespace halvero::video
