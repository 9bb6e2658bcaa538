// The process's video engine behind the adapter's table, counted so that the last
// adapter to go destroys it.
#include <mutex>

#include "core/media/adapters/video_engine_calls.h"
#include "core/media/video/video_engine.h"

namespace halvero::media {
namespace {

// Held through the whole count change and the engine's destruction, so an adapter created
// meanwhile waits until the old engine is gone.
std::mutex g_usersLock;
// Counts live ProcessVideoEngine objects: with two of them, the first to go takes it from 2 to 1
// and the engine stays; the second reaches 0 and destroys it.
int g_users = 0;  // guarded by g_usersLock

// The object holds no data of its own; its overrides pass their arguments straight to free Video_
// functions that take no engine handle, so two instances drive the same engine. The lock covers
// only the count, not these calls.
class ProcessVideoEngine final : public VideoEngineCalls {
 public:
  ProcessVideoEngine() {
    std::lock_guard guard(g_usersLock);
    ++g_users;
  }
  ~ProcessVideoEngine() override {
    std::lock_guard guard(g_usersLock);
    if (--g_users == 0) Video_destroyEngine();
  }

  // VideoBase clamps this count to between 0 and capacity before it indexes the list.
  int getCaptureDevices(VideoDeviceInfo* list, int capacity) override { return Video_getCaptureDevices(list, capacity); }
  int openCapture(const char* deviceName, const BitmapInfoHeader* format, int reverseSending,
                  int framesPerSecond) override {
    return Video_openCapture(deviceName, format, reverseSending, framesPerSecond);
  }
  int closeCapture() override { return Video_closeCapture(); }
  int setEncoderType(int type) override { return Video_setEncoderType(type); }
  int setEncoderQuality(int value, float quality) override { return Video_setEncoderQuality(value, quality); }
  // VideoBase passes itself as user and clears the pair in its stop, after stopCapture, since its
  // sink casts that pointer back.
  void setEncodedPacketSink(void* user, VideoPacketSink sink) override { Video_setEncodedPacketSink(user, sink); }
  int setLocalPreview(int on, NativeWindow window, int left, int top, int right, int bottom) override {
    return Video_setLocalPreview(on, window, left, top, right, bottom);
  }
  void reverseSending(int flag) override { Video_reverseSending(flag); }
  void reverseLocalView(int flag) override { Video_reverseLocalView(flag); }
  int setPlayAVIFileToRemote(int on, const char* path, int loop) override {
    return Video_setPlayAVIFileToRemote(on, path, loop);
  }
  int setRemoteView(NativeWindow window, const BitmapInfoHeader* format, int left, int top, int right,
                    int bottom) override {
    return Video_setRemoteView(window, format, left, top, right, bottom);
  }
  int stopPlay() override { return Video_stopPlay(); }
  int setMixDisplay(int on, NativeWindow window, const BitmapInfoHeader* localFormat, int left, int top, int right,
                    int bottom, int localIsSmall) override {
    return Video_setMixDisplay(on, window, localFormat, left, top, right, bottom, localIsSmall);
  }
  int setDecoderType(int type) override { return Video_setDecoderType(type); }
  void putReceivedPacket(const std::uint8_t* payload, const VideoPacketHeader* header, int left, int top, int right,
                         int bottom, int reverse) override {
    Video_putReceivedPacket(payload, header, left, top, right, bottom, reverse);
  }
  void setRecordPathName(const char* folder, const char* fileName, int recordMode) override {
    Video_setRecordPathName(folder, fileName, recordMode);
  }
  // VideoBase passes true only while capture or the remote view runs.
  void enableRecording(bool on) override { Video_enableRecording(on); }
  void recordAudio(const void* pcm, int lengthBytes) override { Video_recordAudio(pcm, lengthBytes); }
  void setVideoStreamCallback(int streamMode, int user, VideoStreamCallback callback) override {
    Video_setVideoStreamCallback(streamMode, user, callback);
  }
};

}  // namespace

// Each call makes a new counted object, so the caller's unique_ptr decides how long its share of
// the engine lasts.
std::unique_ptr<VideoEngineCalls> processVideoEngine() { return std::make_unique<ProcessVideoEngine>(); }

}  // namespace halvero::media
