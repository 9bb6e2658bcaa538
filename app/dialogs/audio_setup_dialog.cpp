/*
 * Lets the user pick a speaker and microphone, adjust their volumes and hear the result through a
 * loopback test. The row chosen in each list is passed to the device API as the device index, so
 * list order and device order must stay the same. Volume changes reach the device as a slider
 * moves, while the chosen indexes go to the options and the store only in OnFinish.
 * loopbackRunning_ decides whether the test button starts or stops.
 */
#include "app/dialogs/audio_setup_dialog.h"

#include "app/stores/options_info.h"
#include "app/stores/wrenfoil_stores.h"

using namespace audio_setup_ids;

void CAudioSetupDialog::OnInitDialog() {
  for (int id : {IDC_BTN_SETUP_HEADING, IDC_BTN_SETUP_SPEAKER, IDC_BTN_SETUP_MICROPHONE})
    surface_.SetButtonStyle(id, kHeadingButtonType, kHeadingColourRgb);
  FillDeviceList(surface_, IDC_CMB_SPEAKER, c_.api.deviceGetAudioOutputDeviceNums(c_.device), c_.device,
                 c_.api.deviceGetAudioOutputDeviceName, c_.options.AudioOutputDeviceId);
  FillDeviceList(surface_, IDC_CMB_MICROPHONE, c_.api.deviceGetAudioInputDeviceNums(c_.device), c_.device,
                 c_.api.deviceGetAudioInputDeviceName, c_.options.AudioInputDeviceId);
  surface_.SetRange(IDC_SLD_SPEAKER, 0, kMaxVolume);
  surface_.SetRange(IDC_SLD_MICROPHONE, 0, kMaxVolume);
  // Must come after both lists are filled: it reads their current rows to know which devices to
  // ask.
  ShowVolumes();
}

void CAudioSetupDialog::ShowVolumes() {
  const int speaker = surface_.CurrentIndex(IDC_CMB_SPEAKER);
  const int microphone = surface_.CurrentIndex(IDC_CMB_MICROPHONE);
  // A negative index means no row is chosen, so there is no device to query and the slider keeps
  // its position.
  if (speaker >= 0) surface_.SetValue(IDC_SLD_SPEAKER, c_.api.deviceGetAudioOutputVolume(c_.device, speaker));
  if (microphone >= 0)
    surface_.SetValue(IDC_SLD_MICROPHONE, c_.api.deviceGetAudioInputVolume(c_.device, microphone));
}

void CAudioSetupDialog::OnCommand(int id) {
  switch (id) {
    case IDC_BTN_SETUP_TEST: OnTest(); break;
    case IDOK: OnFinish(); break;
    case IDC_BTN_AUDIO_SETUP_CANCEL: surface_.EndDialog(kIdCancel); break;
    default: break;
  }
}

void CAudioSetupDialog::OnValueChange(int id) {
  if (id == IDC_SLD_MICROPHONE) {
    const int microphone = surface_.CurrentIndex(IDC_CMB_MICROPHONE);
    if (microphone >= 0) c_.api.deviceSetAudioInputVolume(c_.device, microphone, surface_.Value(id));
  } else if (id == IDC_SLD_SPEAKER) {
    const int speaker = surface_.CurrentIndex(IDC_CMB_SPEAKER);
    if (speaker >= 0) c_.api.deviceSetAudioOutputVolume(c_.device, speaker, surface_.Value(id));
  }
}

void CAudioSetupDialog::OnSelectionChange(int id) {
  if (id != IDC_CMB_SPEAKER && id != IDC_CMB_MICROPHONE) return;
  // A new pair is heard at once, whether or not "Test" was used.
  if (!RestartLoopback() && loopbackRunning_) {
    loopbackRunning_ = false;
    surface_.SetText(IDC_BTN_SETUP_TEST, "Start");
  }
  ShowVolumes();
}

bool CAudioSetupDialog::RestartLoopback() {
  c_.api.deviceStopAudioPlayLoopbackTest(c_.device);
  const int started = c_.api.deviceStartAudioPlayLoopbackTest(c_.device, surface_.CurrentIndex(IDC_CMB_MICROPHONE),
                                                               surface_.CurrentIndex(IDC_CMB_SPEAKER));
  // Only 1 counts as started; any other result shows the warning, with the earlier test already
  // stopped.
  if (started == 1) return true;
  surface_.MessageBox(kLoopbackFailedText, "Wrenfoil", kMbIconWarning);
  return false;
}

void CAudioSetupDialog::OnTest() {
  if (!loopbackRunning_) {
    // On failure the flag and the button text stay as they were, so the next click tries to start
    // again.
    if (!RestartLoopback()) return;
    loopbackRunning_ = true;
    surface_.SetText(IDC_BTN_SETUP_TEST, "Stop");
  } else {
    c_.api.deviceStopAudioPlayLoopbackTest(c_.device);
    loopbackRunning_ = false;
    surface_.SetText(IDC_BTN_SETUP_TEST, "Start");
  }
}

void CAudioSetupDialog::OnFinish() {
  // Stopped without looking at loopbackRunning_, because a selection change can start the loopback
  // while that flag is still false.
  c_.api.deviceStopAudioPlayLoopbackTest(c_.device);
  loopbackRunning_ = false;
  // An empty list chooses nothing: the stored device stays.
  const int speaker = surface_.CurrentIndex(IDC_CMB_SPEAKER);
  const int microphone = surface_.CurrentIndex(IDC_CMB_MICROPHONE);
  if (speaker >= 0) c_.options.AudioOutputDeviceId = speaker;
  if (microphone >= 0) c_.options.AudioInputDeviceId = microphone;
  // The options already hold the new indexes here, so a failed save is reported but the choice
  // still applies to them and the dialog still closes with OK.
  if (!c_.stores.SaveAudioDeviceIds(c_.options.AudioInputDeviceId, c_.options.AudioOutputDeviceId))
    ReportSaveFailure();
  surface_.EndDialog(kIdOk);
}

// After OK nothing is left to stop, since OnFinish stops the loopback before it ends the dialog.
void CAudioSetupDialog::OnEnd(int result) {
  // "Cancel", the close box and anything else that ends the run: no test outlives it.
  if (result != kIdOk) c_.api.deviceStopAudioPlayLoopbackTest(c_.device);
  loopbackRunning_ = false;
}
