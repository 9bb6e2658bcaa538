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

  Device* (*deviceInitialize)();
  void (*deviceUnInitialize)(Device* device);
  bool (*deviceGetLocalIP)(Device* device, int index, char* buffer, int bufferLength);
};

// The table of the real libraries (libhalverocore.so and libtamblin.so).
const CoreApi& RealCoreApi();
