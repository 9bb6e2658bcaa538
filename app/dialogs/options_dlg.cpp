/*
 * Moves the options between the shared record and the dialog's controls, in both directions.
 * OnInitDialog copies the fields into the controls, and from then on changes live only in the
 * window. OnCommand routes the buttons, and OnOK reads the controls back. It checks the two
 * numbers and the forwarding targets before it builds a new record, so a refused entry returns
 * with c_.options untouched.
 */
#include "app/dialogs/options_dlg.h"

#include <charconv>

#include "app/stores/options_info.h"
#include "app/stores/wrenfoil_stores.h"

using namespace options_ids;

namespace {

// A whole decimal number and nothing else (blanks around it allowed), as the framework's
// integer exchange read it.
bool ParseInt(const std::string& text, int& value) {
  // The trim is needed because from_chars skips no blanks and takes no plus sign. " +101 " gives
  // 101; "12a" fails because parsing stops before the end, and an empty text, a lone "+" or a
  // number too large for int fails as well.
  const std::size_t begin = text.find_first_not_of(' ');
  const std::size_t end = text.find_last_not_of(' ');
  if (begin == std::string::npos) return false;
  const char* first = text.data() + begin;
  const char* last = text.data() + end + 1;
  if (*first == '+') ++first;
  const auto [stop, error] = std::from_chars(first, last, value);
  return error == std::errc() && stop == last;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

void COptionsDlg::OnInitDialog() {
  const OptionsInfo& o = c_.options;
  surface_.SetText(IDC_EDT_ARPATH, o.ARPath);
  surface_.SetText(IDC_EDT_VRPATH, o.VRPath);
  surface_.SetCheck(IDC_CHK_AEC, o.AEC);
  surface_.SetCheck(IDC_CHK_AGC, o.AGC);
  surface_.SetCheck(IDC_CHK_CNG, o.CNG);
  surface_.SetCheck(IDC_CHK_VAD, o.VAD);
  surface_.SetCheck(IDC_CHK_REVERSE_LOCAL, o.ReverseLocalVideo);
  surface_.SetCheck(IDC_CHK_REVERSE_RECEIVED, o.ReverseReceivedVideo);
  surface_.SetCheck(IDC_CHK_REVERSE_SENDING, o.ReverseSendingVideo);
  surface_.SetRange(IDC_SLD_VIDEO_QUALITY, 1, 5);
  surface_.SetValue(IDC_SLD_VIDEO_QUALITY, o.VideoImageQualityLevel);
  surface_.SetCheck(IDC_RAD_DTMF_INFO, o.DTMFMode == 1);
  // Any stored mode other than 1 shows as RFC2833, so one button is always set; OnOK then writes 0
  // for it.
  surface_.SetCheck(IDC_RAD_DTMF_RFC2833, o.DTMFMode != 1);
  surface_.SetText(IDC_EDT_DTMF_PAYLOAD, std::to_string(o.DTMFPayload));
  surface_.SetText(IDC_EDT_DTMF_DURATION, std::to_string(o.DTMFDuration));
  // There is no separate on/off field: an empty target means that forwarding is off.
  surface_.SetCheck(IDC_CHK_FORWARD, !o.ForwardTo.empty());
  surface_.SetText(IDC_EDT_FORWARD, o.ForwardTo);
  surface_.SetCheck(IDC_CHK_BUSY_FORWARD, !o.BusyForwardTo.empty());
  surface_.SetText(IDC_EDT_BUSY_FORWARD, o.BusyForwardTo);
}

void COptionsDlg::OnCommand(int id) {
  switch (id) {
    case IDC_BTN_ARPATH: ChangeFolder(IDC_EDT_ARPATH); break;
    case IDC_BTN_VRPATH: ChangeFolder(IDC_EDT_VRPATH); break;
    // The two methods are one group: choosing one clears the other.
    case IDC_RAD_DTMF_RFC2833:
    case IDC_RAD_DTMF_INFO:
      surface_.SetCheck(IDC_RAD_DTMF_RFC2833, id == IDC_RAD_DTMF_RFC2833);
      surface_.SetCheck(IDC_RAD_DTMF_INFO, id == IDC_RAD_DTMF_INFO);
      break;
    case IDOK: OnOK(); break;
    default: break;
  }
}

void COptionsDlg::ChangeFolder(int editId) {
  const std::string folder = surface_.PickFolder(kFolderPickerTitle, surface_.GetText(editId));
  // An empty result leaves the edit as it was; a chosen folder reaches the options only through
  // OnOK.
  if (!folder.empty()) surface_.SetText(editId, folder);
}

void COptionsDlg::OnOK() {
  int payload = 0;
  if (!ParseInt(surface_.GetText(IDC_EDT_DTMF_PAYLOAD), payload) || payload < kMinPayload || payload > kMaxPayload) {
    surface_.MessageBox(kPayloadRangeText, "Wrenfoil", kMbIconWarning);
    return;
  }
  int durationMs = 0;
  if (!ParseInt(surface_.GetText(IDC_EDT_DTMF_DURATION), durationMs) || durationMs < kMinDurationMs ||
      durationMs > kMaxDurationMs) {
    surface_.MessageBox(kDurationRangeText, "Wrenfoil", kMbIconWarning);
    return;
  }
  // A cleared box stores an empty target even if the edit still holds text, which matches how
  // OnInitDialog reads the field.
  const std::string forwardTo = surface_.GetCheck(IDC_CHK_FORWARD) ? surface_.GetText(IDC_EDT_FORWARD) : "";
  const std::string busyForwardTo =
      surface_.GetCheck(IDC_CHK_BUSY_FORWARD) ? surface_.GetText(IDC_EDT_BUSY_FORWARD) : "";
  // A target goes into SIP headers as it stands: a line break there would add headers.
  if (HasLineBreak(forwardTo) || HasLineBreak(busyForwardTo)) {
    surface_.MessageBox(kForwardTargetText, "Wrenfoil", kMbIconWarning);
    return;
  }

  // Starting from a copy keeps the fields this dialog does not show, such as VideoDeviceId.
  OptionsInfo updated = c_.options;
  updated.ARPath = surface_.GetText(IDC_EDT_ARPATH);
  updated.VRPath = surface_.GetText(IDC_EDT_VRPATH);
  updated.AGC = surface_.GetCheck(IDC_CHK_AGC);
  updated.VAD = surface_.GetCheck(IDC_CHK_VAD);
  updated.CNG = surface_.GetCheck(IDC_CHK_CNG);
  updated.AEC = surface_.GetCheck(IDC_CHK_AEC);
  updated.ReverseLocalVideo = surface_.GetCheck(IDC_CHK_REVERSE_LOCAL);
  updated.ReverseReceivedVideo = surface_.GetCheck(IDC_CHK_REVERSE_RECEIVED);
  updated.ReverseSendingVideo = surface_.GetCheck(IDC_CHK_REVERSE_SENDING);
  updated.VideoImageQualityLevel = surface_.Value(IDC_SLD_VIDEO_QUALITY);
  updated.DTMFMode = surface_.GetCheck(IDC_RAD_DTMF_INFO) ? 1 : 0;
  updated.DTMFPayload = payload;
  updated.DTMFDuration = durationMs;
  updated.ForwardTo = forwardTo;
  updated.BusyForwardTo = busyForwardTo;

  // A failed save is reported but does not stop the update: the new options still apply to this
  // run, as the message says.
  if (!c_.stores.SaveOptions(updated)) ReportSaveFailure();
  c_.options = updated;
  surface_.EndDialog(kIdOk);
}
