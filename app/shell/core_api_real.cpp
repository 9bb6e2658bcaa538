/*
 * Binds the application's function table to the C functions of the core and device libraries.
 * Callers share one constant table and pass the core or device handle to each call, so no handle
 * is kept here. One entry, the camera property window, leads to a dialog of the program instead of
 * the device library.
 */
#include "app/shell/core_api.h"

#include <QWidget>
#include <halvero/halvero.h>
#include <tamblin/tamblin.h>

#include "app/dialogs/camera_settings_dialog.h"

namespace {

// The device library opens no settings window on this platform: the camera's controls
// are shown by the program's own dialog, over the window that asked.
void ShowCameraSettingsOver(Device*, CoreApi::Window parent, int index) {
  // The table carries a plain window id, so it is turned back into a widget here. QWidget::find
  // gives null for an id that belongs to no widget of this process, and the dialog then gets a
  // null parent.
  ShowCameraSettings(QWidget::find(static_cast<WId>(parent)), index);
}

}  // namespace

const CoreApi& RealCoreApi() {
  // Built once, on the first call. The entries are matched to CoreApi's members by position alone,
  // so both lists must change together: swapping two neighbours of the same type, such as
  // startAudioRecording and stopAudioRecording, still compiles and makes each call do the other's
  // work.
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
      Halvero_answerCall,
      Halvero_rejectCall,
      Halvero_terminateCall,
      Halvero_hold,
      Halvero_unHold,
      Halvero_refer,
      Halvero_startConference,
      Halvero_stopConference,
      Halvero_sendDTMF,
      Halvero_muteMicrophone,
      Halvero_muteSpeaker,
      Halvero_startAudioRecording,
      Halvero_stopAudioRecording,
      Halvero_startVideoRecording,
      Halvero_stopVideoRecording,
      Halvero_sendVideoStream,
      Halvero_viewLocalVideo,
      Halvero_presenceSubscribeContact,
      Halvero_presenceOnline,
      Halvero_presenceOffline,
      Halvero_presenceAcceptSubscribe,
      Halvero_presenceRejectSubscribe,
      Halvero_sendPagerMessage,
      Device_initialize,
      Device_unInitialize,
      Device_getLocalIP,
      Device_getAudioInputVolume,
      Device_getAudioOutputVolume,
      Device_setAudioInputVolume,
      Device_setAudioOutputVolume,
      Device_getAudioInputDeviceNums,
      Device_getAudioInputDeviceName,
      Device_getAudioOutputDeviceNums,
      Device_getAudioOutputDeviceName,
      Device_getVideoDeviceNums,
      Device_getVideoDeviceName,
      Device_startAudioPlayLoopbackTest,
      Device_stopAudioPlayLoopbackTest,
      Device_startVideoPreview,
      Device_stopVideoPreview,
      ShowCameraSettingsOver,
  };
  return api;
}
