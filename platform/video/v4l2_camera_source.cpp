/*
 * Runs a V4L2 capture device from open to close and turns its frames into converted pictures on a
 * thread of its own. Open checks the device, negotiates a format, configures the converter, maps
 * and queues the driver's buffers, switches streaming on and only then starts the thread. That
 * thread polls, dequeues, converts into one output buffer, calls the sink and queues the driver's
 * buffer again. Close joins the thread before the descriptor and mappings go, so those need no
 * lock.
 */
#include "platform/video/v4l2_camera_source.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cmath>
#include <optional>

namespace halvero::video {

namespace {

// Our preference: no conversion, a cheap one, then decoding.
constexpr std::uint32_t kPreferredFormats[] = {V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_YUYV,
                                               V4L2_PIX_FMT_MJPEG};
// Enough for any real driver's format list; a driver that never ends it is cut off here.
constexpr std::uint32_t kMaxListedFormats = 64;

v4l2_format CaptureFormat(std::uint32_t pixelFormat, int width, int height) {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.pixelformat = pixelFormat;
  format.fmt.pix.width = static_cast<std::uint32_t>(width);
  format.fmt.pix.height = static_cast<std::uint32_t>(height);
  format.fmt.pix.field = V4L2_FIELD_NONE;
  return format;
}

}  // namespace

V4l2CameraSource::V4l2CameraSource(std::shared_ptr<V4l2System> system) : system_(std::move(system)) {}

V4l2CameraSource::~V4l2CameraSource() { Close(); }

bool V4l2CameraSource::Open(const std::string& name, const CaptureRequest& request, FrameSink sink) {
  Close();
  const auto camera = CameraEnumerator(system_).Find(name);
  if (!camera) return false;
  return Open(*camera, request, std::move(sink));
}

bool V4l2CameraSource::Open(const CameraInfo& camera, const CaptureRequest& request, FrameSink sink) {
  Close();
  // Sizes outside 1 to kMaxSidePixels are refused before the device is touched; CaptureFormat
  // casts them to unsigned, where a negative width would turn into a huge one.
  if (request.widthPixels <= 0 || request.heightPixels <= 0 ||
      request.widthPixels > FrameConverter::kMaxSidePixels || request.heightPixels > FrameConverter::kMaxSidePixels) {
    return false;
  }
  // Non-blocking, so a dequeue with nothing ready fails with EAGAIN instead of holding the
  // streaming thread past its stop check.
  fd_ = system_->Open(camera.path, O_RDWR | O_NONBLOCK);
  if (fd_ < 0) return false;
  v4l2_capability capability{};
  bool ok = IoctlRetry(*system_, fd_, VIDIOC_QUERYCAP, &capability) == 0;
  // capabilities covers the whole physical device, while device_caps, when flagged, covers just
  // this node. After a failed query both are zero.
  const std::uint32_t caps =
      (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
  ok = ok && (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
  ok = ok && Negotiate(request);
  // The format comes first because the converter and the buffers depend on it. Frame rate and
  // picture controls are optional, so neither can make Open fail.
  if (ok) SetFrameRate(request.framesPerSecond);
  if (ok) SetAutomaticControls();
  ok = ok && converter_.Configure(deviceFormat_, request.widthPixels, request.heightPixels);
  ok = ok && MapBuffers();
  if (ok) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ok = IoctlRetry(*system_, fd_, VIDIOC_STREAMON, &type) == 0;
  }
  if (!ok) {
    Release();
    return false;
  }
  // What the thread reads is set before it starts. stop_ in particular was left true by the Close
  // above and would end the loop at once.
  output_.assign(converter_.OutputBytes(), 0);
  sink_ = std::move(sink);
  stop_ = false;
  dropped_ = 0;
  thread_ = std::thread([this] { Stream(); });
  return true;
}

bool V4l2CameraSource::Negotiate(const CaptureRequest& request) {
  std::vector<std::uint32_t> offered;
  for (std::uint32_t index = 0; index < kMaxListedFormats; ++index) {
    v4l2_fmtdesc description{};
    description.index = index;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (IoctlRetry(*system_, fd_, VIDIOC_ENUM_FMT, &description) != 0) break;
    offered.push_back(description.pixelformat);
  }
  // What the driver would make of each of our formats at the requested size.
  std::vector<v4l2_format> candidates;
  for (const std::uint32_t pixelFormat : kPreferredFormats) {
    bool listed = false;
    for (const std::uint32_t item : offered) listed = listed || item == pixelFormat;
    if (!listed) continue;
    v4l2_format trial = CaptureFormat(pixelFormat, request.widthPixels, request.heightPixels);
    if (IoctlRetry(*system_, fd_, VIDIOC_TRY_FMT, &trial) != 0) {
      if (errno != ENOTTY && errno != EINVAL) continue;
      // Drivers without TRY_FMT: assume the request stands; S_FMT below tells the truth.
      trial = CaptureFormat(pixelFormat, request.widthPixels, request.heightPixels);
    }
    // TRY_FMT may answer with another pixel format or size. A changed format is dropped here; a
    // changed size is kept as a fallback.
    if (trial.fmt.pix.pixelformat == pixelFormat) candidates.push_back(trial);
  }
  std::optional<v4l2_format> chosen;
  // Exact size beats format preference: for 640x480, with BGR24 offered at 320x240 and YUYV at
  // 640x480, YUYV is chosen.
  for (const auto& candidate : candidates) {
    if (static_cast<int>(candidate.fmt.pix.width) == request.widthPixels &&
        static_cast<int>(candidate.fmt.pix.height) == request.heightPixels) {
      chosen = candidate;
      break;
    }
  }
  if (!chosen && !candidates.empty()) chosen = candidates.front();
  if (!chosen) return false;
  v4l2_format format = CaptureFormat(chosen->fmt.pix.pixelformat, static_cast<int>(chosen->fmt.pix.width),
                                     static_cast<int>(chosen->fmt.pix.height));
  if (IoctlRetry(*system_, fd_, VIDIOC_S_FMT, &format) != 0) return false;
  if (format.fmt.pix.pixelformat != chosen->fmt.pix.pixelformat) return false;
  // S_FMT may still have adjusted the size, so its answer is what counts. Comparing as unsigned
  // before the casts below keeps a huge value from turning negative.
  if (format.fmt.pix.width > static_cast<std::uint32_t>(FrameConverter::kMaxSidePixels) ||
      format.fmt.pix.height > static_cast<std::uint32_t>(FrameConverter::kMaxSidePixels)) {
    return false;
  }
  deviceFormat_.pixelFormat = format.fmt.pix.pixelformat;
  deviceFormat_.widthPixels = static_cast<int>(format.fmt.pix.width);
  deviceFormat_.heightPixels = static_cast<int>(format.fmt.pix.height);
  deviceFormat_.bytesPerLine = static_cast<int>(std::min<std::uint32_t>(format.fmt.pix.bytesperline, 1u << 20));
  if (deviceFormat_.bytesPerLine == 0 && deviceFormat_.pixelFormat != V4L2_PIX_FMT_MJPEG) {
    // A driver that leaves the stride out packs its rows.
    const int bytesPerPixel = deviceFormat_.pixelFormat == V4L2_PIX_FMT_YUYV ? 2 : 3;
    // A width of 640 gives 1280 bytes for YUYV and 1920 for the 24-bit formats.
    deviceFormat_.bytesPerLine = deviceFormat_.widthPixels * bytesPerPixel;
  }
  return true;
}

void V4l2CameraSource::SetAutomaticControls() {
  // Exposure is a menu: full automatic where the driver has it, else the automatic time
  // with a fixed iris (what USB webcams offer).
  const std::uint32_t switches[] = {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_AUTOGAIN, V4L2_CID_HUE_AUTO,
                                    V4L2_CID_AUTOBRIGHTNESS};
  // Also fills query for the caller, which reads its type and range afterwards, so settable must
  // come first in the conditions below.
  const auto settable = [&](std::uint32_t id, v4l2_queryctrl& query) {
    query = {};
    query.id = id;
    if (IoctlRetry(*system_, fd_, VIDIOC_QUERYCTRL, &query) != 0 || query.id != id) return false;
    return (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE |
                           V4L2_CTRL_FLAG_GRABBED)) == 0;
  };
  const auto write = [&](std::uint32_t id, std::int32_t value) {
    v4l2_control control{};
    control.id = id;
    control.value = value;
    // A camera that refuses keeps its own setting; the picture still comes.
    IoctlRetry(*system_, fd_, VIDIOC_S_CTRL, &control);
  };
  v4l2_queryctrl query{};
  for (const std::uint32_t id : switches) {
    if (settable(id, query) && query.type == V4L2_CTRL_TYPE_BOOLEAN) write(id, 1);
  }
  if (settable(V4L2_CID_EXPOSURE_AUTO, query) && query.type == V4L2_CTRL_TYPE_MENU) {
    for (const std::int32_t mode : {V4L2_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY}) {
      if (mode < query.minimum || mode > query.maximum) continue;
      v4l2_querymenu item{};
      item.id = V4L2_CID_EXPOSURE_AUTO;
      item.index = static_cast<std::uint32_t>(mode);
      // The range alone does not prove that an entry exists, as menus can have gaps: with entries
      // 1 and 3 in a range of 0 to 3, automatic mode 0 is refused here and aperture priority, 3,
      // is written.
      if (IoctlRetry(*system_, fd_, VIDIOC_QUERYMENU, &item) != 0) continue;
      write(V4L2_CID_EXPOSURE_AUTO, mode);
      break;
    }
  }
}

void V4l2CameraSource::SetFrameRate(double framesPerSecond) {
  if (!(framesPerSecond > 0.0) || framesPerSecond > 1000.0) return;
  v4l2_streamparm parameters{};
  parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (IoctlRetry(*system_, fd_, VIDIOC_G_PARM, &parameters) != 0) return;
  if (!(parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) return;
  // The driver takes seconds per frame as a fraction; scaling by 1000 keeps fractional rates: 15
  // becomes 1000/15000 and 29.97 becomes 1000/29970.
  parameters.parm.capture.timeperframe.numerator = 1000;
  parameters.parm.capture.timeperframe.denominator = static_cast<std::uint32_t>(std::lround(framesPerSecond * 1000.0));
  // A driver that keeps its own rate still streams; the rate is a wish.
  IoctlRetry(*system_, fd_, VIDIOC_S_PARM, &parameters);
}

bool V4l2CameraSource::MapBuffers() {
  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  // The driver may grant another number than asked. Two is the least that lets it fill one buffer
  // while another is being converted.
  if (IoctlRetry(*system_, fd_, VIDIOC_REQBUFS, &request) != 0 || request.count < 2) return false;
  const std::uint32_t count = std::min<std::uint32_t>(request.count, 32);
  for (std::uint32_t index = 0; index < count; ++index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (IoctlRetry(*system_, fd_, VIDIOC_QUERYBUF, &buffer) != 0 || buffer.length == 0) return false;
    void* address = system_->Mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
    if (address == MAP_FAILED) return false;
    // Recorded before queueing, so that Release unmaps it if QBUF fails. One entry per pass also
    // keeps the position in buffers_ equal to the driver's index, which Stream relies on.
    buffers_.push_back({address, buffer.length});
    if (IoctlRetry(*system_, fd_, VIDIOC_QBUF, &buffer) != 0) return false;
  }
  return true;
}

void V4l2CameraSource::Stream() {
  while (!stop_.load()) {
    pollfd descriptor{fd_, POLLIN, 0};
    const int ready = system_->Poll(&descriptor, 1, kPollIntervalMs);
    if (ready < 0 && errno == EINTR) continue;
    // A vanished or failed device: stop streaming and leave the rest to Close.
    if (ready < 0 || (descriptor.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
    if (ready == 0) continue;
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (IoctlRetry(*system_, fd_, VIDIOC_DQBUF, &buffer) != 0) {
      if (errno == EAGAIN) continue;
      break;
    }
    // The index test comes first because the last test subscripts buffers_ with it; the byte count
    // must fit the mapping before the converter reads that far.
    const bool usable = buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR) &&
                        buffer.bytesused <= buffers_[buffer.index].lengthBytes;
    if (usable && converter_.Convert(static_cast<const std::uint8_t*>(buffers_[buffer.index].address),
                                     buffer.bytesused, output_.data())) {
      if (sink_) sink_(output_.data(), output_.size());
    } else {
      ++dropped_;
    }
    // Dropped frames go back too, otherwise the driver would run out of buffers to fill. The sink
    // works on output_, so the mapping is free to be refilled.
    if (buffer.index < buffers_.size() && IoctlRetry(*system_, fd_, VIDIOC_QBUF, &buffer) != 0) break;
  }
}

void V4l2CameraSource::Close() {
  stop_ = true;
  // Joining comes before Release, since the thread uses fd_ and the mappings until it ends. It is
  // needed even when Stream broke off by itself: the thread stays joinable and fd_ open until
  // here.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) Release();
  sink_ = nullptr;
}

void V4l2CameraSource::Release() {
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  IoctlRetry(*system_, fd_, VIDIOC_STREAMOFF, &type);
  for (const auto& buffer : buffers_) system_->Munmap(buffer.address, buffer.lengthBytes);
  buffers_.clear();
  v4l2_requestbuffers none{};
  none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  none.memory = V4L2_MEMORY_MMAP;
  // A zero count asks the driver to free its buffers; unmapping comes first because a driver may
  // refuse while they are still mapped.
  IoctlRetry(*system_, fd_, VIDIOC_REQBUFS, &none);
  system_->Close(fd_);
  fd_ = -1;
  deviceFormat_ = {};
}

}  // namespace halvero::video
