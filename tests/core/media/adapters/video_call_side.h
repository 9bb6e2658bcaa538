// Video for the cores of a test call in one process: the process has one video engine,
// so each core's adapter gets an engine of its own built from the engine's capture and
// play objects (virtual camera, the codecs' encoders and decoders); its pictures are
// drawn into memory renderers told apart by the window each side passes.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/media/adapters/video_base.h"
#include "core/media/video/video_capture.h"
#include "core/media/video/video_play.h"
#include "platform/video/camera_enumerator.h"

namespace halvero::test {

// Thread: as the engine's functions. Recording, picture-in-picture and the stream
// callback are not part of it. Without a camera system it lists no cameras (the
// machine's are never used); with one (a fake V4L2 device) it lists and opens those.
class ObjectVideoEngine final : public media::VideoEngineCalls {
public:
    explicit ObjectVideoEngine(std::shared_ptr<video::V4l2System> cameras = nullptr)
        : cameras_(std::move(cameras)), capture_(cameras_ ? cameras_ : video::SystemV4l2Instance()) {}
    ~ObjectVideoEngine() override {
        capture_.Close();
        play_.Close();
    }
    int getCaptureDevices(VideoDeviceInfo* list, int capacity) override {
        if (!cameras_) return 0;
        const auto cameras = video::CameraEnumerator(cameras_).Cameras();
        const int count = std::min(static_cast<int>(cameras.size()), capacity);
        for (int i = 0; i < count; ++i) {
            list[i] = VideoDeviceInfo{};
            list[i].index = i;
            std::snprintf(list[i].name, sizeof list[i].name, "%s", cameras[i].name.c_str());
        }
        return count;
    }
    int openCapture(const char* name, const BitmapInfoHeader* format, int reverse, int fps) override {
        return capture_.Open(name, format, reverse, fps);
    }
    int closeCapture() override { return capture_.Close(); }
    int setEncoderType(int type) override { return capture_.SetEncoderType(type); }
    int setEncoderQuality(int value, float quality) override { return capture_.SetEncoderQuality(value, quality); }
    void setEncodedPacketSink(void* user, VideoPacketSink sink) override { capture_.SetEncodedPacketSink(user, sink); }
    int setLocalPreview(int on, NativeWindow window, int l, int t, int r, int b) override {
        return capture_.SetLocalPreview(on, window, l, t, r, b);
    }
    void reverseSending(int flag) override { capture_.ReverseSending(flag); }
    void reverseLocalView(int flag) override { capture_.ReverseLocalView(flag); }
    int setPlayAVIFileToRemote(int on, const char* path, int loop) override { return capture_.SetPlayAVIFile(on, path, loop); }
    int setRemoteView(NativeWindow window, const BitmapInfoHeader* format, int l, int t, int r, int b) override {
        return play_.Open(window, format, l, t, r, b);
    }
    int stopPlay() override { return play_.Close(); }
    int setMixDisplay(int, NativeWindow, const BitmapInfoHeader*, int, int, int, int, int) override { return 0; }
    int setDecoderType(int type) override { return play_.SetDecoderType(type); }
    void putReceivedPacket(const std::uint8_t* payload, const VideoPacketHeader* header, int l, int t, int r, int b,
                           int reverse) override {
        play_.PutPacket(payload, header, l, t, r, b, reverse);
    }
    void setRecordPathName(const char*, const char*, int) override {}
    void enableRecording(bool) override {}
    void recordAudio(const void*, int) override {}
    void setVideoStreamCallback(int, int, VideoStreamCallback) override {}

    // For benches that time the frame path.
    CVideoCapture& capture() { return capture_; }

private:
    std::shared_ptr<video::V4l2System> cameras_;
    CVideoCapture capture_;
    CVideoPlay play_;
};

// The video adapter a core of the rig gets.
inline std::unique_ptr<media::VideoBase> makeObjectVideoBase(std::shared_ptr<video::V4l2System> cameras = nullptr) {
    media::VideoBase::Options options;
    options.createEngine = [cameras] { return std::make_unique<ObjectVideoEngine>(cameras); };
    options.keepAliveInterval = std::chrono::milliseconds(200);
    return media::VideoBase::create(std::move(options));
}

}  // namespace halvero::test
