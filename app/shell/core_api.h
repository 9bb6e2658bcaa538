#pragma once
// The one seam between the application and the two libraries: every core and device
// operation the application calls, as a table of function pointers. The program fills it
// from the libraries' C interfaces (RealCoreApi); tests fill it with a recording fake.
//
// Thread: the table is plain data; the application calls through it on the GUI thread.

#include <halvero/sip_callback_command.h>

class HalveroCore;
class Device;

struct CoreApi {
  using Window = unsigned long;  // the X11 window id, 0 for none

  HalveroCore* (*initialize)(SIPCallbackEvent* callbackEvent, bool useTls, int maxLines, const char* userName,
                             const char* authName, const char* password, const char* userAgent,
                             const char* localIP, int localSipPort, const char* userDomain, const char* sipServer,
                             int sipServerPort, const char* outboundProxy, int outboundProxyPort,
                             const char* stunServer, int stunPort);
  void (*unInitialize)(HalveroCore* core);
  bool (*registerServer)(HalveroCore* core, int expiresSec);
  void (*unRegisterServer)(HalveroCore* core);
  void (*setVideoResolution)(HalveroCore* core, int resolution);
  void (*setVideoImagePos)(HalveroCore* core, Window localWindow, int localX, int localY, int localWidth,
                           int localHeight, Window remoteWindow, int remoteX, int remoteY, int remoteWidth,
                           int remoteHeight);
  void (*addAudioCodec)(HalveroCore* core, int codec);
  void (*addVideoCodec)(HalveroCore* core, int codec);
  void (*clearAudioCodec)(HalveroCore* core);
  void (*clearVideoCodec)(HalveroCore* core);
  int (*call)(HalveroCore* core, const char* callee, bool sendSdp);
  void (*setAudioDeviceId)(HalveroCore* core, int inputDeviceId, int outputDeviceId);
  void (*setVideoDeviceId)(HalveroCore* core, int deviceId);
  void (*setAudioRecordPathName)(HalveroCore* core, const char* folder, const char* fileName, int format);
  void (*setDTMFSamples)(HalveroCore* core, int samples);
  void (*enableDTMFOfRFC2833)(HalveroCore* core, int payloadType);
  void (*enableDTMFOfInfo)(HalveroCore* core);
  void (*enableAEC)(HalveroCore* core, bool enable);
  void (*enableVAD)(HalveroCore* core, bool enable);
  void (*enableCNG)(HalveroCore* core, bool enable);
  void (*enableAGC)(HalveroCore* core, bool enable);
  void (*setVideoQuality)(HalveroCore* core, int quality);
  void (*displayMixVideo)(HalveroCore* core, bool enable);
  void (*reverseLocalViewVideo)(HalveroCore* core, bool reverse);
  void (*reverseReceivedVideo)(HalveroCore* core, bool reverse);
  void (*reverseSendingVideo)(HalveroCore* core, bool reverse);
  void (*setVideoRecordPathName)(HalveroCore* core, const char* folder, const char* fileName, int recordMode);
  void (*enableCallForwarding)(HalveroCore* core, int mode, const char* target);
  void (*disableCallForwarding)(HalveroCore* core);
  void (*setSrtp)(HalveroCore* core, int srtpPolicy);
  // Call control of the call window.
  bool (*answerCall)(HalveroCore* core, int sessionId);
  void (*rejectCall)(HalveroCore* core, int sessionId, int statusCode, const char* reason);
  void (*terminateCall)(HalveroCore* core, int sessionId);
  bool (*hold)(HalveroCore* core, int sessionId);
  bool (*unHold)(HalveroCore* core, int sessionId);
  bool (*refer)(HalveroCore* core, int sessionId, const char* referTo);
  bool (*startConference)(HalveroCore* core, int id1, int id2, int id3, int id4, int id5, int id6, int id7,
                          int id8);
  bool (*stopConference)(HalveroCore* core, int id1, int id2, int id3, int id4, int id5, int id6, int id7,
                         int id8);
  void (*sendDTMF)(HalveroCore* core, int sessionId, char tone);
  void (*muteMicrophone)(HalveroCore* core, bool mute);
  void (*muteSpeaker)(HalveroCore* core, bool mute);
  void (*startAudioRecording)(HalveroCore* core);
  void (*stopAudioRecording)(HalveroCore* core);
  void (*startVideoRecording)(HalveroCore* core);
  void (*stopVideoRecording)(HalveroCore* core);
  bool (*sendVideoStream)(HalveroCore* core, int sessionId, bool send);
  void (*viewLocalVideo)(HalveroCore* core, int show);
  // Presence of the contacts window.
  bool (*presenceSubscribeContact)(HalveroCore* core, const char* contact, const char* subject);
  void (*presenceOnline)(HalveroCore* core, int subscriptionId, const char* statusText);
  void (*presenceOffline)(HalveroCore* core, int subscriptionId);
  void (*presenceAcceptSubscribe)(HalveroCore* core, int subscriptionId);
  void (*presenceRejectSubscribe)(HalveroCore* core, int subscriptionId);
  // Instant messages of the chat windows: false when nothing was sent.
  bool (*sendPagerMessage)(HalveroCore* core, const char* to, const char* message);

  Device* (*deviceInitialize)();
  void (*deviceUnInitialize)(Device* device);
  bool (*deviceGetLocalIP)(Device* device, int index, char* buffer, int bufferLength);
  // Mixer volumes (0 to 65535) of the audio devices the options name.
  int (*deviceGetAudioInputVolume)(Device* device, int waveInId);
  int (*deviceGetAudioOutputVolume)(Device* device, int waveOutId);
  void (*deviceSetAudioInputVolume)(Device* device, int waveInId, int volume);
  void (*deviceSetAudioOutputVolume)(Device* device, int waveOutId, int volume);
  // Device lists of the setup dialogs: counts (the camera count is -1 without a camera) and
  // names into a caller buffer.
  int (*deviceGetAudioInputDeviceNums)(Device* device);
  bool (*deviceGetAudioInputDeviceName)(Device* device, int index, char* buffer, int bufferLength);
  int (*deviceGetAudioOutputDeviceNums)(Device* device);
  bool (*deviceGetAudioOutputDeviceName)(Device* device, int index, char* buffer, int bufferLength);
  int (*deviceGetVideoDeviceNums)(Device* device);
  bool (*deviceGetVideoDeviceName)(Device* device, int index, char* buffer, int bufferLength);
  // The sound loopback test (1 when it started) and the camera preview in a window of ours.
  int (*deviceStartAudioPlayLoopbackTest)(Device* device, int captureIndex, int playbackIndex);
  void (*deviceStopAudioPlayLoopbackTest)(Device* device);
  bool (*deviceStartVideoPreview)(Device* device, Window owner, int index, int left, int top, int width,
                                  int height);
  void (*deviceStopVideoPreview)(Device* device);
  void (*deviceShowCameraPropertyWindow)(Device* device, Window parent, int index);
};

// The table of the real libraries (libhalverocore.so and libtamblin.so).
const CoreApi& RealCoreApi();
