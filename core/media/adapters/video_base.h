#pragma once
// The video adapter: the one object through which the SIP side drives video. It owns the
// RTP channel of every call line with video and the keep-alive thread, starts and stops
// capture with a picture size that follows the negotiated codec, places the local and the
// remote view, and is the engine's encoded-packet sink: every packet goes out on the
// first sending channel only (video goes to one call at a time).
//
// Thread: the operations come from the core thread and host threads; onEncodedPacket runs
// on the engine's capture thread, putReceivedVideoPacket on each channel's receiver thread
// (decoding and drawing happen there), the keep-alives on the keep-alive thread.
// Lock order: videoMutex_ (settings; held for a whole channel opening or closing) ->
// channelsMutex_ (the channel list, the running flags and what the receivers read) -> a
// channel's own locks. channelsMutex_ is a leaf towards the engine: no engine call is
// made under it, since closing capture joins the capture thread, whose packet sink takes
// it; and no channel is deleted under it, since that joins a receiver that takes it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/api/video_base.h"
#include "core/media/adapters/audio_keep_alive.h"
#include "core/media/adapters/video_engine_calls.h"
#include "core/media/rtp/video_channel.h"
#include "core/media/video/video_codec_type.h"

namespace halvero::media {

inline constexpr int KEEPALIVE_VIDEO_PAYLOAD_TYPE = 127;
inline constexpr int kMaxVideoDevices = 10;
inline constexpr int kCaptureFramesPerSecond = 10;
// 90 kHz ticks from one frame to the next at the capture rate.
inline constexpr std::uint32_t kVideoFrameStepTicks = 9000;

// The capture and remote-view size of a resolution code for a codec: only "H264"
// (ignoring case) gets sizes above CIF; unknown codes give QCIF for H.264, CIF otherwise.
VideoPictureSize videoPictureSizeFor(const std::string& codecName, int resolutionCode);
// The 24-bit uncompressed format of that size.
BitmapInfoHeader videoFormatFor(const std::string& codecName, int resolutionCode);

class VideoBase final : public api::VideoBase, public rtp::VideoChannelOwner {
 public:
  struct Options {
    // Makes the engine; null: the process's engine.
    std::function<std::unique_ptr<VideoEngineCalls>()> createEngine;
    std::chrono::milliseconds keepAliveInterval{10000};
  };

  static std::unique_ptr<VideoBase> create(Options options);
  static std::unique_ptr<VideoBase> create();
  ~VideoBase() override;

  // api::VideoBase
  int openChannel(const sip::VideoChannelRequest& request, bool recordingOn) override;
  void closeChannel(int channelId) override;
  void setChannelSending(int channelId, bool on) override;
  void setChannelReceiving(int channelId, bool on) override;
  void setCaptureDeviceId(int deviceId) override;
  void setResolution(int resolutionCode) override;
  void setVideoQuality(int quality) override;
  void setVideoImagePos(HalveroWindow localWindow, const api::ViewRect& local, HalveroWindow remoteWindow,
                        const api::ViewRect& remote) override;
  void startLocalView(int deviceId) override;
  void stopLocalView() override;
  void displayMixVideo(bool on) override;
  void reverseLocalViewVideo(bool on) override;
  void reverseSendingVideo(bool on) override;
  void reverseReceivedVideo(bool on) override;
  void setPlayAVIFileToRemote(const std::string& path, bool on, int loop) override;
  void setVideoRecordPathName(const std::string& folder, const std::string& fileName, int recordMode) override;
  void enableVideoRecording(bool on) override;
  void setVideoStreamCallback(int mode, int userData, VideoStreamCallback callback) override;
  void recordAudio(const short* samples, int lengthBytes) override;

  // rtp::VideoChannelOwner
  void putReceivedVideoPacket(const std::uint8_t* payload, const VideoPacketHeader& header) override;
  void selectEncoderType(int type) override;
  void selectDecoderType(int type) override;

  // The engine's packet sink (user = the adapter).
  static void onEncodedPacket(void* adapter, const std::uint8_t* data, const VideoPacketHeader* header);
  void sendEncodedPacket(const std::uint8_t* data, const VideoPacketHeader& header);
  void sendKeepAlive();

  // For tests.
  std::size_t channelCount() const;
  bool captureRunning() const;
  bool remoteViewRunning() const;

 private:
  explicit VideoBase(Options options);
  void stop();
  // Under videoMutex_.
  void startCaptureLocked(const std::string& codecName, int sizeCode);
  void stopCapture();
  void startRemoteViewLocked(const std::string& codecName, int sizeCode);
  void stopRemoteView();
  void applyQualityLocked();
  void applyMixLocked();
  void enableRecordingLocked(bool on);
  void applyPreviewLocked(bool on);
  // A referenced channel (release with releaseChannel) or null.
  rtp::VideoChannel* findChannel(int channelId);
  void releaseChannel(rtp::VideoChannel* channel);
  void unlink(rtp::VideoChannel* channel);

  Options options_;
  std::unique_ptr<VideoEngineCalls> engine_;

  std::mutex videoMutex_;
  // Guarded by videoMutex_.
  api::ViewRect local_;
  HalveroWindow localWindow_ = 0;
  HalveroWindow remoteWindow_ = 0;
  int captureDeviceId_ = 0;
  int resolution_ = 2;
  int quality_ = 4;
  bool reverseSending_ = false;
  bool reverseLocalView_ = false;
  bool previewOn_ = false;
  bool mixDisplay_ = false;
  bool nothingStarted_ = true;
  BitmapInfoHeader captureFormat_;

  mutable std::mutex channelsMutex_;
  // Guarded by channelsMutex_ (written with videoMutex_ held as well).
  std::vector<rtp::VideoChannel*> channels_;  // one reference each, in opening order
  bool captureRunning_ = false;
  bool remoteViewRunning_ = false;
  api::ViewRect remote_;
  bool reverseReceived_ = false;
  int decoderType_ = kVideoCodecNone;  // what the play object's decoder is open for

  std::atomic<int> nextChannelId_{1};
  AudioKeepAlive keepAlive_;
};

}  // namespace halvero::media
