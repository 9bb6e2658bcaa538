// The video side of the media engine as the facade drives it: one channel per call
// line with video, preview and placement, recording and the video settings of the C
// interface. A core without one (no video support) has none, and every facade
// operation that needs it then does nothing.
//
// Thread: channel operations are called on the core thread or under the core lock;
// the settings operations from any host thread without the core lock.
// Implementations guard their own state.
#pragma once

#include <memory>
#include <string>

#include "core/sip/line_media_services.h"
#include <halvero/halvero.h>

namespace halvero::api {

struct ViewRect {
    int x = 24;
    int y = 30;
    int width = 352;
    int height = 288;
};

class VideoBase {
public:
    virtual ~VideoBase() = default;

    // The new channel's id (1 and up), 0 on failure.
    virtual int openChannel(const sip::VideoChannelRequest& request, bool recordingOn) = 0;
    virtual void closeChannel(int channelId) = 0;
    virtual void setChannelSending(int channelId, bool on) = 0;
    virtual void setChannelReceiving(int channelId, bool on) = 0;

    virtual void setCaptureDeviceId(int deviceId) = 0;
    virtual void setResolution(int resolutionCode) = 0;
    virtual void setVideoQuality(int quality) = 0;
    virtual void setVideoImagePos(HalveroWindow localWindow, const ViewRect& local,
                                  HalveroWindow remoteWindow, const ViewRect& remote) = 0;
    virtual void startLocalView(int deviceId) = 0;
    virtual void stopLocalView() = 0;
    virtual void displayMixVideo(bool on) = 0;
    virtual void reverseLocalViewVideo(bool on) = 0;
    virtual void reverseSendingVideo(bool on) = 0;
    virtual void reverseReceivedVideo(bool on) = 0;
    virtual void setPlayAVIFileToRemote(const std::string& path, bool on, int loop) = 0;
    virtual void setVideoRecordPathName(const std::string& folder, const std::string& fileName,
                                        int recordMode) = 0;
    virtual void enableVideoRecording(bool on) = 0;
    virtual void setVideoStreamCallback(int mode, int userData, VideoStreamCallback callback) = 0;
    // The call's mixed sound for the sound track of a video recording.
    virtual void recordAudio(const short* samples, int lengthBytes) = 0;
};

// The engine's adapter; null when no video engine can be started.
std::unique_ptr<VideoBase> createVideoBase();

}  // namespace halvero::api
