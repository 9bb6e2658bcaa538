#include "core/media/adapters/video_base.h"

#include <strings.h>

#include <algorithm>

namespace halvero::media {
namespace {

constexpr int kKeepAlivePayloadBytes = 10;

// The engine's frames are bottom-up (as cameras give them and renderers draw them) while
// the codecs store and decode the first row as the top of the picture: unturned, a
// standard peer would see us upside down, and we would see it so. The host's flags ask
// for the opposite of the upright picture, so the engine turns when they are clear.
int engineTurn(bool hostReverse) { return hostReverse ? 0 : 1; }

struct Rect {
  int left, top, right, bottom;
};
Rect edges(const api::ViewRect& rect) { return {rect.x, rect.y, rect.x + rect.width, rect.y + rect.height}; }

}  // namespace

VideoPictureSize videoPictureSizeFor(const std::string& codecName, int resolutionCode) {
  if (strcasecmp(codecName.c_str(), "H264") == 0) return VideoResolutionSize(resolutionCode);
  if (resolutionCode == kVideoResolutionQcif) return VideoResolutionSize(kVideoResolutionQcif);
  return VideoResolutionSize(kVideoResolutionCif);
}

BitmapInfoHeader videoFormatFor(const std::string& codecName, int resolutionCode) {
  const VideoPictureSize size = videoPictureSizeFor(codecName, resolutionCode);
  return MakeRgb24Header(size.widthPixels, size.heightPixels);
}

std::unique_ptr<VideoBase> VideoBase::create(Options options) {
  std::unique_ptr<VideoBase> base(new VideoBase(std::move(options)));
  if (!base->engine_) return nullptr;
  return base;
}

std::unique_ptr<VideoBase> VideoBase::create() { return create(Options{}); }

VideoBase::VideoBase(Options options) : options_(std::move(options)) {
  engine_ = options_.createEngine ? options_.createEngine() : processVideoEngine();
  captureFormat_ = videoFormatFor("", resolution_);
}

VideoBase::~VideoBase() { stop(); }

void VideoBase::stop() {
  // Whatever was started: the keep-alive thread and the channels go also when capture
  // never ran.
  keepAlive_.stop();
  {
    std::lock_guard videoLock(videoMutex_);
    if (!nothingStarted_) {
      nothingStarted_ = true;
      engine_->setLocalPreview(0, localWindow_, 0, 0, 0, 0);
      previewOn_ = false;
      stopCapture();
      stopRemoteView();
    }
  }
  // The capture thread has ended: no packet reaches this adapter any more.
  engine_->setEncodedPacketSink(nullptr, nullptr);
  std::vector<rtp::VideoChannel*> channels;
  {
    std::lock_guard listLock(channelsMutex_);
    channels.swap(channels_);
  }
  for (rtp::VideoChannel* channel : channels) delete channel;
  engine_.reset();
}

// ---- channels

int VideoBase::openChannel(const sip::VideoChannelRequest& request, bool recordingOn) {
  if (request.remoteAddress.empty() || request.codecName.empty()) return 0;
  std::lock_guard videoLock(videoMutex_);
  const int id = nextChannelId_.fetch_add(1);
  auto* channel = new rtp::VideoChannel(this, id);
  {
    std::lock_guard listLock(channelsMutex_);
    channels_.push_back(channel);
  }
  // The view and its decoder are ready before the channel reads its first packet, and the
  // channel's port is bound before the slow start of capture: some peers send their
  // parameter sets only with their first key frame, and a frame lost or read before the
  // decoder opened leaves the picture blank until the next one, seconds later if ever.
  startRemoteViewLocked(request.codecName, request.pictureSize);
  selectDecoderType(rtp::VideoChannel::codecTypeFor(request.codecName));
  rtp::ChannelEndpoint endpoint{request.remoteAddress, request.payloadType, request.remotePort, request.localPort,
                                request.srtpSuite,     request.localKey,    request.peerKey,    request.rtpSocket,
                                request.rtcpSocket};
  if (!channel->open(std::move(endpoint), request.codecName, request.packetizationMode, request.localPayloadType)) {
    unlink(channel);
    delete channel;
    if (channelCount() == 0) stopRemoteView();
    return 0;
  }
  keepAlive_.start(options_.keepAliveInterval, [this] { sendKeepAlive(); });
  stopCapture();
  startCaptureLocked(request.codecName, request.pictureSize);
  if (previewOn_) applyPreviewLocked(true);
  if (mixDisplay_) applyMixLocked();
  enableRecordingLocked(recordingOn);
  channel->selectEncoder();
  return id;
}

void VideoBase::closeChannel(int channelId) {
  std::lock_guard videoLock(videoMutex_);
  rtp::VideoChannel* channel = findChannel(channelId);
  if (channel == nullptr) return;
  unlink(channel);
  channel->release();                       // the lookup's reference
  if (!channel->release()) delete channel;  // the list's reference
  engine_->setEncoderType(kVideoCodecNone);
  if (!previewOn_) stopCapture();
  stopRemoteView();
  engine_->enableRecording(false);
}

rtp::VideoChannel* VideoBase::findChannel(int channelId) {
  if (channelId < 1) return nullptr;
  std::lock_guard listLock(channelsMutex_);
  for (rtp::VideoChannel* channel : channels_) {
    if (channel->id() == channelId && channel->addRef()) return channel;
  }
  return nullptr;
}

void VideoBase::releaseChannel(rtp::VideoChannel* channel) {
  if (channel == nullptr || channel->release()) return;
  unlink(channel);
  delete channel;
}

void VideoBase::unlink(rtp::VideoChannel* channel) {
  std::lock_guard listLock(channelsMutex_);
  channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
}

void VideoBase::setChannelSending(int channelId, bool on) {
  rtp::VideoChannel* channel = findChannel(channelId);
  if (channel == nullptr) return;
  {
    // The sender picks its channel under this lock: once the switch returns, no packet
    // goes out on a channel picked before it (hold and the move to another call are
    // exact).
    std::lock_guard listLock(channelsMutex_);
    channel->storeSending(on);
  }
  if (on) channel->selectEncoder();
  releaseChannel(channel);
}

void VideoBase::setChannelReceiving(int channelId, bool on) {
  rtp::VideoChannel* channel = findChannel(channelId);
  if (channel == nullptr) return;
  channel->setReceiving(on);
  releaseChannel(channel);
}

std::size_t VideoBase::channelCount() const {
  std::lock_guard listLock(channelsMutex_);
  return channels_.size();
}

bool VideoBase::captureRunning() const {
  std::lock_guard listLock(channelsMutex_);
  return captureRunning_;
}

bool VideoBase::remoteViewRunning() const {
  std::lock_guard listLock(channelsMutex_);
  return remoteViewRunning_;
}

// ---- capture and views

void VideoBase::startCaptureLocked(const std::string& codecName, int sizeCode) {
  if (codecName.empty()) return;
  {
    std::lock_guard listLock(channelsMutex_);
    if (captureRunning_) return;
    captureRunning_ = true;
  }
  const BitmapInfoHeader format = videoFormatFor(codecName, sizeCode);
  const int turn = engineTurn(reverseSending_);
  if (captureDeviceId_ == VIRTUAL_CAMERA_DEVICE_ID) {
    engine_->setEncodedPacketSink(this, &VideoBase::onEncodedPacket);
    engine_->openCapture(kVirtualCameraName, &format, turn, kCaptureFramesPerSecond);
  } else {
    VideoDeviceInfo devices[kMaxVideoDevices];
    const int listed = std::clamp(engine_->getCaptureDevices(devices, kMaxVideoDevices), 0, kMaxVideoDevices);
    // An id beyond the listed cameras captures nothing rather than reading past them.
    if (captureDeviceId_ >= 0 && captureDeviceId_ < listed) {
      engine_->setEncodedPacketSink(this, &VideoBase::onEncodedPacket);
      engine_->openCapture(devices[captureDeviceId_].name, &format, turn, kCaptureFramesPerSecond);
    }
  }
  applyQualityLocked();
  captureFormat_ = format;
  nothingStarted_ = false;
}

void VideoBase::stopCapture() {
  {
    std::lock_guard listLock(channelsMutex_);
    if (!captureRunning_) return;
    captureRunning_ = false;
  }
  // Joins the capture thread, which may be waiting for channelsMutex_ in the sink.
  engine_->closeCapture();
}

void VideoBase::startRemoteViewLocked(const std::string& codecName, int sizeCode) {
  if (codecName.empty()) return;
  api::ViewRect remote;
  {
    std::lock_guard listLock(channelsMutex_);
    if (remoteViewRunning_) return;
    remoteViewRunning_ = true;
    remote = remote_;
    decoderType_ = kVideoCodecNone;  // opening the view closes the decoder
  }
  const BitmapInfoHeader format = videoFormatFor(codecName, sizeCode);
  const Rect r = edges(remote);
  engine_->setRemoteView(remoteWindow_, &format, r.left, r.top, r.right, r.bottom);
}

void VideoBase::stopRemoteView() {
  {
    std::lock_guard listLock(channelsMutex_);
    if (!remoteViewRunning_) return;
    remoteViewRunning_ = false;
    decoderType_ = kVideoCodecNone;
  }
  engine_->stopPlay();
}

void VideoBase::displayMixVideo(bool on) {
  std::lock_guard videoLock(videoMutex_);
  mixDisplay_ = on;
  bool capturing = false;
  {
    std::lock_guard listLock(channelsMutex_);
    capturing = captureRunning_;
  }
  if (capturing) applyMixLocked();
}

void VideoBase::applyMixLocked() {
  api::ViewRect remote;
  {
    std::lock_guard listLock(channelsMutex_);
    remote = remote_;
  }
  const int right = remote.x + remote.width;
  const int bottom = remote.y + remote.height;
  const int left = right - (remote.width / 12) * 4;
  const int top = bottom - (remote.height / 12) * 4;
  const int on = mixDisplay_ ? 1 : 0;
  engine_->setMixDisplay(on, localWindow_, &captureFormat_, left, top, right, bottom, on);
}

void VideoBase::applyPreviewLocked(bool on) {
  if (!on) {
    engine_->setLocalPreview(0, localWindow_, 0, 0, 0, 0);
    return;
  }
  const Rect r = edges(local_);
  engine_->setLocalPreview(1, localWindow_, r.left, r.top, r.right, r.bottom);
}

void VideoBase::startLocalView(int deviceId) {
  std::lock_guard videoLock(videoMutex_);
  captureDeviceId_ = deviceId;
  // The preview may use every size of the table.
  startCaptureLocked("H264", resolution_);
  if (!previewOn_) {
    previewOn_ = true;
    applyPreviewLocked(true);
  }
}

void VideoBase::stopLocalView() {
  std::lock_guard videoLock(videoMutex_);
  if (channelCount() == 0) stopCapture();
  previewOn_ = false;
  applyPreviewLocked(false);
}

void VideoBase::setVideoImagePos(HalveroWindow localWindow, const api::ViewRect& local, HalveroWindow remoteWindow,
                                 const api::ViewRect& remote) {
  std::lock_guard videoLock(videoMutex_);
  localWindow_ = localWindow;
  local_ = local;
  remoteWindow_ = remoteWindow;
  std::lock_guard listLock(channelsMutex_);
  remote_ = remote;
}

// ---- settings

void VideoBase::setCaptureDeviceId(int deviceId) {
  std::lock_guard videoLock(videoMutex_);
  captureDeviceId_ = deviceId;
}

void VideoBase::setResolution(int resolutionCode) {
  std::lock_guard videoLock(videoMutex_);
  resolution_ = resolutionCode;
}

void VideoBase::setVideoQuality(int quality) {
  std::lock_guard videoLock(videoMutex_);
  quality_ = quality;
  applyQualityLocked();
}

void VideoBase::applyQualityLocked() { engine_->setEncoderQuality(10, VideoQualityValue(quality_)); }

void VideoBase::reverseSendingVideo(bool on) {
  std::lock_guard videoLock(videoMutex_);
  reverseSending_ = on;
  engine_->reverseSending(engineTurn(on));
}

void VideoBase::reverseLocalViewVideo(bool on) {
  std::lock_guard videoLock(videoMutex_);
  reverseLocalView_ = on;
  engine_->reverseLocalView(on ? 1 : 0);
}

void VideoBase::reverseReceivedVideo(bool on) {
  std::lock_guard videoLock(videoMutex_);
  std::lock_guard listLock(channelsMutex_);
  reverseReceived_ = on;
}

void VideoBase::setVideoRecordPathName(const std::string& folder, const std::string& fileName, int recordMode) {
  std::lock_guard videoLock(videoMutex_);
  engine_->setRecordPathName(folder.c_str(), fileName.c_str(), recordMode);
}

void VideoBase::enableVideoRecording(bool on) {
  std::lock_guard videoLock(videoMutex_);
  enableRecordingLocked(on);
}

void VideoBase::enableRecordingLocked(bool on) {
  bool media = false;
  {
    std::lock_guard listLock(channelsMutex_);
    media = captureRunning_ || remoteViewRunning_;
  }
  engine_->enableRecording(on && media);
}

void VideoBase::setVideoStreamCallback(int mode, int userData, VideoStreamCallback callback) {
  std::lock_guard videoLock(videoMutex_);
  engine_->setVideoStreamCallback(mode, userData, callback);
}

void VideoBase::setPlayAVIFileToRemote(const std::string& path, bool on, int loop) {
  std::lock_guard videoLock(videoMutex_);
  engine_->setPlayAVIFileToRemote(on ? 1 : 0, path.c_str(), loop);
}

void VideoBase::recordAudio(const short* samples, int lengthBytes) { engine_->recordAudio(samples, lengthBytes); }

// ---- the engine's threads

void VideoBase::selectEncoderType(int type) { engine_->setEncoderType(type); }

void VideoBase::selectDecoderType(int type) {
  {
    // Reopening the decoder mid-stream drops its reference picture, and the next key
    // frame may be many seconds away: a receive switch of the same codec keeps it.
    std::lock_guard listLock(channelsMutex_);
    if (decoderType_ == type) return;
    decoderType_ = type;
  }
  engine_->setDecoderType(type);
}

void VideoBase::putReceivedVideoPacket(const std::uint8_t* payload, const VideoPacketHeader& header) {
  api::ViewRect remote;
  bool reverse = false;
  {
    // One snapshot: a rectangle half from before and half from after a move would draw
    // outside both.
    std::lock_guard listLock(channelsMutex_);
    if (!remoteViewRunning_) return;
    remote = remote_;
    reverse = reverseReceived_;
  }
  const Rect r = edges(remote);
  engine_->putReceivedPacket(payload, &header, r.left, r.top, r.right, r.bottom, engineTurn(reverse));
}

void VideoBase::onEncodedPacket(void* adapter, const std::uint8_t* data, const VideoPacketHeader* header) {
  if (adapter == nullptr || data == nullptr || header == nullptr) return;
  static_cast<VideoBase*>(adapter)->sendEncodedPacket(data, *header);
}

void VideoBase::sendEncodedPacket(const std::uint8_t* data, const VideoPacketHeader& header) {
  std::lock_guard listLock(channelsMutex_);
  for (rtp::VideoChannel* channel : channels_) {
    if (!channel->isSending()) continue;
    // The next frame's packets are one frame period later.
    channel->sendVideo(data, header.length, header.marker != 0, header.marker != 0 ? kVideoFrameStepTicks : 0);
    return;
  }
}

void VideoBase::sendKeepAlive() {
  static const std::uint8_t zeros[kKeepAlivePayloadBytes] = {};
  std::lock_guard listLock(channelsMutex_);
  for (rtp::VideoChannel* channel : channels_) {
    channel->sendKeepAlive(zeros, sizeof zeros, KEEPALIVE_VIDEO_PAYLOAD_TYPE, true, kVideoFrameStepTicks);
  }
}

}  // namespace halvero::media
