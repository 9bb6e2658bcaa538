#pragma once
// The sound half of a device library handle: the running loopback test, if any.
//
// Thread: the handle's owner thread only (the test's own threads stay inside the test).

#include <memory>

#include "device/direct_sound_mgr.h"

struct AudioDevice {
  bool loopbackRunning = false;
  std::unique_ptr<OrvaAudioPlayback::CDirectSoundMgr> loopbackTest;
};
