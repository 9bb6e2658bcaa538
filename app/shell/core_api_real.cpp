#include "app/shell/core_api.h"

#include <halvero/halvero.h>
#include <tamblin/tamblin.h>

const CoreApi& RealCoreApi() {
  static const CoreApi api{
      Halvero_initialize,
      Halvero_unInitialize,
      Halvero_registerServer,
      Halvero_unRegisterServer,
      Halvero_setVideoResolution,
      Halvero_setVideoImagePos,
      Halvero_addAudioCodec,
      Halvero_addVideoCodec,
      Halvero_clearAudioCodec,
      Halvero_clearVideoCodec,
      Halvero_call,
      Halvero_setAudioDeviceId,
      Halvero_setVideoDeviceId,
      Halvero_setAudioRecordPathName,
      Halvero_setDTMFSamples,
      Halvero_enableDTMFOfRFC2833,
      Halvero_enableDTMFOfInfo,
      Halvero_enableAEC,
      Halvero_enableVAD,
      Halvero_enableCNG,
      Halvero_enableAGC,
      Halvero_setVideoQuality,
      Halvero_displayMixVideo,
      Halvero_reverseLocalViewVideo,
      Halvero_reverseReceivedVideo,
      Halvero_reverseSendingVideo,
      Halvero_setVideoRecordPathName,
      Halvero_enableCallForwarding,
      Halvero_disableCallForwarding,
      Halvero_setSrtp,
      Device_initialize,
      Device_unInitialize,
      Device_getLocalIP,
  };
  return api;
}
