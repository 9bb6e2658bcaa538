#pragma once
// The Options row of Data.db in memory (g_Options). Plain data: the recording folders and
// names are held as plain text here and Base64 only in the table.

#include <array>
#include <string>

struct OptionsInfo {
  bool ReverseLocalVideo = false;
  bool ReverseReceivedVideo = false;
  bool ReverseSendingVideo = false;
  int VideoImageQualityLevel = 2;  // slider position 1 (worst) to 5 (best)
  std::string ForwardTo;
  std::string BusyForwardTo;
  bool AGC = true;
  bool AEC = true;
  bool VAD = false;
  bool CNG = false;
  std::string ARPath;
  std::string ARName;
  std::string VRPath;
  std::string VRName;
  int DTMFMode = 0;  // 0 = RFC 2833 events, 1 = SIP INFO
  int DTMFPayload = 101;
  int DTMFDuration = 160;
  int Jitbuffer = 4;
  int AudioInputDeviceId = 0;
  int AudioOutputDeviceId = 0;
  int VideoDeviceId = 0;
  bool KeepLive = true;
  std::string AutoLoginSIPUri;
  std::array<std::string, 6> EnableAudioCodec;   // EnableAudioCodec1..6, in preference order
  std::array<std::string, 6> DisableAudioCodec;  // DisableAudioCodec1..6
  std::array<std::string, 3> EnableVideoCodec;   // EnableVideoCodec1..3
  std::array<std::string, 3> DisableVideoCodec;  // DisableVideoCodec1..3
};
