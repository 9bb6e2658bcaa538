/*
 * Holds the process's single engine and forwards the flat calls to its capture, play and record
 * objects. Frames come back through two hooks, which read the routing settings for each frame and
 * pass it to the recorder, the inset picture or the host's callback. A hook is installed only
 * while a setting asks for its frames, so functions that change routing store the setting first
 * and then call RewireLocal or RewireRemote. Creation and destruction share g_engineLock, while
 * ordinary calls only load the atomic pointer.
 */
#include "core/media/video/video_engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/media/video/callback_record.h"
#include "core/media/video/video_capture.h"
#include "core/media/video/video_record.h"
#include "platform/video/camera_enumerator.h"

namespace {

struct Engine {
  // capture is built from the member cameras, not from parts, so cameras must stay declared ahead
  // of it. A null clock selects the steady clock for both capture and record.
  explicit Engine(VideoEngineParts parts)
      : cameras(parts.cameras ? parts.cameras : halvero::video::SystemV4l2Instance()),
        capture(cameras, parts.clock != nullptr ? *parts.clock : OrvaLib::SteadyMonotonicClock()),
        play(std::move(parts.decoders)),
        record(parts.clock != nullptr ? *parts.clock : OrvaLib::SteadyMonotonicClock()) {}

  // Constructed in this order, destroyed in the reverse.
  std::shared_ptr<halvero::video::V4l2System> cameras;
  CVideoCapture capture;
  CVideoPlay play;
  CVideoRecord record;

  // Routing settings.
  std::atomic<int> mixDisplay{0};
  std::atomic<int> recordMode{kVideoRecordNothing};
  std::atomic<int> recording{0};
  std::atomic<int> streamMode{0};
  CCallbackRecord<int, VideoStreamCallback> stream;
};

std::mutex g_engineLock;                   // creation and destruction
std::atomic<Engine*> g_engine{nullptr};    // never destroyed by exit-time destruction

// The first load avoids the lock once the engine exists. If two threads both find null,
// Video_createEngine checks again under the lock, so one engine is built and both threads load
// that one.
Engine& TheEngine() {
  Engine* engine = g_engine.load();
  if (engine != nullptr) return *engine;
  Video_createEngine({});
  return *g_engine.load();
}

// These tests serve stream modes as well as record modes, which works because both enums number
// local 1, remote 2 and both 3. Keep the two numberings equal.
bool WantsLocal(int mode) { return mode == kVideoRecordLocal || mode == kVideoRecordBoth; }
bool WantsRemote(int mode) { return mode == kVideoRecordRemote || mode == kVideoRecordBoth; }

// The recording flag is not consulted, so record mode 1 keeps the hook installed even while
// recording is off; Video_onLocalFrame filters those frames out.
void RewireLocal(Engine& engine) {
  const bool wanted = engine.mixDisplay != 0 || WantsLocal(engine.recordMode) || WantsLocal(engine.streamMode);
  engine.capture.SetFrameCallback(0, wanted ? &Video_onLocalFrame : nullptr);
}

void RewireRemote(Engine& engine) {
  const bool wanted = WantsRemote(engine.recordMode) || WantsRemote(engine.streamMode);
  engine.play.SetFrameCallback(0, wanted ? &Video_onRemoteFrame : nullptr);
}

}  // namespace

// If an engine already exists, the call answers 0 and the given parts are not used. The pointer is
// published after the constructor has finished, so other threads never load a half-built engine.
int Video_createEngine(VideoEngineParts parts) {
  std::lock_guard guard(g_engineLock);
  if (g_engine.load() != nullptr) return 0;
  g_engine = new Engine(std::move(parts));
  return 1;
}

void Video_destroyEngine() {
  std::lock_guard guard(g_engineLock);
  Engine* engine = g_engine.load();
  if (engine == nullptr) return;
  // The threads that call the hooks end here, while the objects still exist.
  engine->capture.Close();
  engine->play.Close();
  engine->play.StopMix();
  // Recording ends last because both capture and play feed it.
  engine->record.Enable(0);
  // Cleared before the delete, so a hook that loads the pointer from here on finds null and
  // returns. A later Video_* call builds a fresh engine.
  g_engine = nullptr;
  delete engine;
}

CVideoCapture& Video_captureObject() { return TheEngine().capture; }
CVideoPlay& Video_playObject() { return TheEngine().play; }
CVideoRecord& Video_recordObject() { return TheEngine().record; }

int Video_getCaptureDevices(VideoDeviceInfo* list, int capacity) {
  halvero::video::CameraEnumerator enumerator(TheEngine().cameras);
  const std::vector<halvero::video::CameraInfo> cameras = enumerator.Cameras();
  if (list == nullptr) return static_cast<int>(cameras.size());
  // A negative capacity counts as 0. With three cameras and a capacity of 2, two records are
  // written and 2 is returned.
  const int count = std::min(static_cast<int>(cameras.size()), std::max(capacity, 0));
  for (int i = 0; i < count; ++i) {
    list[i] = VideoDeviceInfo{};
    list[i].index = i;
    // A 300-byte name is copied up to 255 bytes, with the NUL at index 255. The cut counts bytes,
    // so it can split a multi-byte character.
    const size_t length = std::min(cameras[i].name.size(), sizeof(list[i].name) - 1);
    std::memcpy(list[i].name, cameras[i].name.data(), length);
    list[i].name[length] = '\0';
  }
  return count;
}

int Video_openCapture(const char* deviceName, const BitmapInfoHeader* format, int reverseSending,
                      int framesPerSecond) {
  return TheEngine().capture.Open(deviceName, format, reverseSending, framesPerSecond);
}

int Video_closeCapture() { return TheEngine().capture.Close(); }

int Video_setEncoderType(int type) { return TheEngine().capture.SetEncoderType(type); }

int Video_setEncoderQuality(int value, float quality) { return TheEngine().capture.SetEncoderQuality(value, quality); }

void Video_setEncodedPacketSink(void* user, VideoPacketSink sink) { TheEngine().capture.SetEncodedPacketSink(user, sink); }

int Video_setLocalPreview(int on, NativeWindow window, int left, int top, int right, int bottom) {
  return TheEngine().capture.SetLocalPreview(on, window, left, top, right, bottom);
}

void Video_reverseSending(int flag) { TheEngine().capture.ReverseSending(flag); }

void Video_reverseLocalView(int flag) { TheEngine().capture.ReverseLocalView(flag); }

int Video_setPlayAVIFileToRemote(int on, const char* path, int loop) {
  return TheEngine().capture.SetPlayAVIFile(on, path, loop);
}

int Video_setRemoteView(NativeWindow window, const BitmapInfoHeader* format, int left, int top, int right,
                        int bottom) {
  return TheEngine().play.Open(window, format, left, top, right, bottom);
}

int Video_stopPlay() { return TheEngine().play.Close(); }

int Video_setMixDisplay(int on, NativeWindow /*window*/, const BitmapInfoHeader* localFormat, int /*left*/,
                        int /*top*/, int /*right*/, int /*bottom*/, int localIsSmall) {
  Engine& engine = TheEngine();
  if (on != 0 && localFormat == nullptr) return 0;
  // The flag is stored before RewireLocal reads it. When mixing stops, the hook is removed unless
  // recording or streaming still wants local frames, and only then is the mix stopped.
  engine.mixDisplay = on != 0 ? 1 : 0;
  RewireLocal(engine);
  if (on == 0) {
    engine.play.StopMix();
    return 1;
  }
  const int height = localFormat->height < 0 ? -localFormat->height : localFormat->height;
  return engine.play.StartMix(localFormat->width, height, localIsSmall);
}

int Video_setDecoderType(int type) { return TheEngine().play.SetDecoderType(type); }

void Video_putReceivedPacket(const uint8_t* payload, const VideoPacketHeader* header, int left, int top,
                             int right, int bottom, int reverse) {
  TheEngine().play.PutPacket(payload, header, left, top, right, bottom, reverse);
}

// Only stores the mode; the hooks are not rewired here. Call Video_enableRecording afterwards so
// that they follow the new mode.
void Video_setRecordPathName(const char* folder, const char* fileName, int recordMode) {
  Engine& engine = TheEngine();
  engine.recordMode = recordMode;
  engine.record.SetPathName(folder, fileName, recordMode);
}

void Video_enableRecording(bool on) {
  Engine& engine = TheEngine();
  engine.recording = on ? 1 : 0;
  engine.record.Enable(on ? 1 : 0);
  // Rewiring after Enable means that a newly installed hook delivers its first frame to a recorder
  // that has already been switched on.
  RewireLocal(engine);
  RewireRemote(engine);
}

void Video_recordAudio(const void* pcm, int lengthBytes) {
  Engine& engine = TheEngine();
  if (engine.recording != 0) engine.record.WriteAudio(pcm, lengthBytes);
}

void Video_setVideoStreamCallback(int streamMode, int user, VideoStreamCallback callback) {
  Engine& engine = TheEngine();
  engine.streamMode = streamMode;
  // The callback is in place before the hooks are rewired, so a newly installed hook finds it on
  // its first frame.
  engine.stream.Set(user, callback);
  RewireLocal(engine);
  RewireRemote(engine);
}

// Loads the pointer directly instead of using TheEngine, so a late frame cannot create an engine.
// The three uses are independent: one frame may go to the recorder, then the inset, then the host,
// all from the same buffer and before this returns.
int Video_onLocalFrame(int /*user*/, uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels) {
  Engine* engine = g_engine.load();
  if (engine == nullptr) return 0;
  if (engine->recording != 0 && WantsLocal(engine->recordMode)) {
    engine->record.PutLocalFrame(frame, lengthBytes, widthPixels, heightPixels);
  }
  if (engine->mixDisplay != 0) engine->play.PutSmallPicture(frame, lengthBytes);
  if (WantsLocal(engine->streamMode)) {
    engine->stream.Call(kVideoDirectionLocal, widthPixels, heightPixels, static_cast<const uint8_t*>(frame),
                        lengthBytes);
  }
  return 0;
}

// Works like the local hook but has no inset step, since only local frames are passed on as the
// small picture.
int Video_onRemoteFrame(int /*user*/, uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels) {
  Engine* engine = g_engine.load();
  if (engine == nullptr) return 0;
  if (engine->recording != 0 && WantsRemote(engine->recordMode)) {
    engine->record.PutRemoteFrame(frame, lengthBytes, widthPixels, heightPixels);
  }
  if (WantsRemote(engine->streamMode)) {
    engine->stream.Call(kVideoDirectionRemote, widthPixels, heightPixels, static_cast<const uint8_t*>(frame),
                        lengthBytes);
  }
  return 0;
}
