#pragma once
// The video engine's flat interface: the Video_* functions over the one capture, play
// and record object of the process, and the routing of local and remote frames to the
// recorder, the picture-in-picture view and the host's stream callback. Internal to
// the core library (not exported).
//
// Lifetime: the engine objects are created on the first Video_* call (or by
// Video_createEngine with parts of the caller's choosing) and destroyed only by
// Video_destroyEngine, which the owner calls while the process still runs: it closes
// capture (joining the camera's thread), play and the recording first. Nothing is
// torn down by the exit-time destruction of statics.
//
// Thread: the functions may be called from the adapter's threads; the frame hooks run
// on the capture thread (local) and the receiver thread (remote); Video_recordAudio on
// the audio engine's capture thread. The routing settings are atomic values read per
// frame; the host's stream callback and its user value are one record, replaced only
// when no call through the old one runs (so the old user value is never passed after
// Video_setVideoStreamCallback returns). The host's callback must not call Video_*
// functions other than Video_setVideoStreamCallback.

#include <cstdint>
#include <memory>

#include "core/media/common/monotonic_clock.h"
#include "core/media/video/video_device_info.h"
#include "core/media/video/video_frame_callbacks.h"
#include "core/media/video/video_packet_header.h"
#include "core/media/video/video_play.h"
#include "platform/video/bitmap_info_header.h"
#include "platform/video/v4l2_system.h"
#include "platform/video/video_render.h"

class CVideoCapture;
class CVideoRecord;

// What the engine is built from; empty members take the system's own.
struct VideoEngineParts {
  std::shared_ptr<halvero::video::V4l2System> cameras;
  const OrvaLib::IMonotonicClock* clock = nullptr;
  CVideoPlay::DecoderFactory decoders;
};

// Creates the engine objects unless they exist. 1 when this call created them.
int Video_createEngine(VideoEngineParts parts);
// Closes capture, play and recording, then destroys the objects; the routing settings
// go back to their initial values. No Video_* call may run meanwhile.
void Video_destroyEngine();
// The objects, for the engine's tests; created on first use like every function.
CVideoCapture& Video_captureObject();
CVideoPlay& Video_playObject();
CVideoRecord& Video_recordObject();

// Fills at most `capacity` records (names cut to 255 bytes); the number written. A
// null list answers the number of cameras.
int Video_getCaptureDevices(VideoDeviceInfo* list, int capacity);
int Video_openCapture(const char* deviceName, const BitmapInfoHeader* format, int reverseSending,
                      int framesPerSecond);
int Video_closeCapture();
int Video_setEncoderType(int type);
int Video_setEncoderQuality(int value, float quality);
void Video_setEncodedPacketSink(void* user, VideoPacketSink sink);
int Video_setLocalPreview(int on, NativeWindow window, int left, int top, int right, int bottom);
void Video_reverseSending(int flag);
void Video_reverseLocalView(int flag);
int Video_setPlayAVIFileToRemote(int on, const char* path, int loop);
int Video_setRemoteView(NativeWindow window, const BitmapInfoHeader* format, int left, int top, int right,
                        int bottom);
int Video_stopPlay();
// The window and rectangle are not used: the inset's place is fixed, and the remote
// view's rectangle is used. On with a null local format answers 0 and changes nothing.
int Video_setMixDisplay(int on, NativeWindow window, const BitmapInfoHeader* localFormat, int left, int top,
                        int right, int bottom, int localIsSmall);
int Video_setDecoderType(int type);
void Video_putReceivedPacket(const uint8_t* payload, const VideoPacketHeader* header, int left, int top,
                             int right, int bottom, int reverse);
void Video_setRecordPathName(const char* folder, const char* fileName, int recordMode);
void Video_enableRecording(bool on);
// 16-bit mono 8000 Hz PCM for the recording's sound track; ignored unless recording.
void Video_recordAudio(const void* pcm, int lengthBytes);
void Video_setVideoStreamCallback(int streamMode, int user, VideoStreamCallback callback);

// The frame hooks the engine installs in the capture and play objects.
int Video_onLocalFrame(int user, uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels);
int Video_onRemoteFrame(int user, uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels);
