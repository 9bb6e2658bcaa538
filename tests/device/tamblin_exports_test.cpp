/*
 * Checks the device library from the outside, as a shared object and through its C functions. One
 * test holds the names the ELF file exports against the list in TAMBLIN_EXPORTS, then resolves
 * them through dlopen; another passes a null handle; the last runs on whatever the machine offers,
 * so it checks the form of the answers and not their values. The tests share no state and can run
 * in any order.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tamblin/tamblin.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/elf_exports.h"

namespace {

// Splits at commas and nowhere else: a space after a comma would become part of the name and fail
// the comparison. A comma at the very end adds no empty name.
std::vector<std::string> TableNames() {
  std::vector<std::string> names;
  std::stringstream list(TAMBLIN_EXPORTS);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

TEST(TamblinExports, ExactlyTheTwentyFunctionsOfTheTable) {
  std::vector<std::string> expected = TableNames();
  // The count catches a function dropped from the list and the library together, which the
  // comparison alone would accept.
  ASSERT_EQ(expected.size(), 20u);
  // Vector equality depends on order, so the match also needs elfExportedNames to return its names
  // sorted.
  std::sort(expected.begin(), expected.end());
  const auto exported = halvero::test::elfExportedNames(TAMBLIN_PATH);
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(*exported, expected);

  // RTLD_NOW binds undefined functions at load, so an unresolved dependency fails here and not at
  // a later call.
  void* library = dlopen(TAMBLIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const std::string& name : expected) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
  // This is the Itanium C++ ABI name of Device's deleting destructor.
  EXPECT_EQ(dlsym(library, "_ZN6DeviceD0Ev"), nullptr) << "C++ internals stay hidden";
  dlclose(library);
}

TEST(TamblinExports, NullHandleDoesNothing) {
  char buffer[512] = "untouched";
  EXPECT_FALSE(Device_getAudioInputDeviceName(nullptr, 0, buffer, sizeof buffer));
  EXPECT_EQ(Device_getAudioInputDeviceNums(nullptr), 0);
  // Without a handle a volume is 0, while a live device answers -1 for an index it does not have.
  EXPECT_EQ(Device_getAudioInputVolume(nullptr, 0), 0);
  EXPECT_FALSE(Device_getAudioOutputDeviceName(nullptr, 0, buffer, sizeof buffer));
  EXPECT_EQ(Device_getAudioOutputDeviceNums(nullptr), 0);
  EXPECT_EQ(Device_getAudioOutputVolume(nullptr, 0), 0);
  EXPECT_FALSE(Device_getLocalIP(nullptr, 0, buffer, sizeof buffer));
  EXPECT_FALSE(Device_getVideoDeviceName(nullptr, 0, buffer, sizeof buffer));
  EXPECT_EQ(Device_getVideoDeviceNums(nullptr), 0);
  Device_setAudioInputVolume(nullptr, 0, 100);
  Device_setAudioOutputVolume(nullptr, 0, 100);
  Device_setDefaultAudioInputDevice(nullptr, 0);
  Device_setDefaultAudioOutputDevice(nullptr, 0);
  Device_showCameraPropertyWindow(nullptr, 0, 0);
  EXPECT_EQ(Device_startAudioPlayLoopbackTest(nullptr, 0, 0), 0);
  EXPECT_FALSE(Device_startVideoPreview(nullptr, 0, 0, 0, 0, 320, 240));
  Device_stopAudioPlayLoopbackTest(nullptr);
  Device_stopVideoPreview(nullptr);
  Device_unInitialize(nullptr);
  EXPECT_STREQ(buffer, "untouched");
}

// Whatever sound system the machine has, or none: every answer is well formed.
TEST(TamblinExports, SmokeOnTheRealSystem) {
  Device* device = Device_initialize();
  ASSERT_NE(device, nullptr);
  char buffer[512];
  for (const bool input : {true, false}) {
    const int count = input ? Device_getAudioInputDeviceNums(device) : Device_getAudioOutputDeviceNums(device);
    EXPECT_GE(count, 0);
    for (int i = 0; i < count; ++i) {
      const bool named = input ? Device_getAudioInputDeviceName(device, i, buffer, sizeof buffer)
                               : Device_getAudioOutputDeviceName(device, i, buffer, sizeof buffer);
      EXPECT_TRUE(named) << i;
      const int volume = input ? Device_getAudioInputVolume(device, i) : Device_getAudioOutputVolume(device, i);
      EXPECT_TRUE(volume == -1 || (volume >= 0 && volume <= 65535)) << volume;
    }
    // The index equal to the count is the first one past the end.
    EXPECT_FALSE(input ? Device_getAudioInputDeviceName(device, count, buffer, sizeof buffer)
                       : Device_getAudioOutputDeviceName(device, count, buffer, sizeof buffer));
  }
  EXPECT_EQ(Device_getAudioOutputVolume(device, 1000), -1);
  EXPECT_EQ(Device_getAudioInputVolume(device, 1000), -1);
  if (Device_getLocalIP(device, 0, buffer, 16)) {
    EXPECT_GT(std::string(buffer).size(), 6u);
  }
  const int cameras = Device_getVideoDeviceNums(device);
  // No camera is reported as -1, never as 0.
  EXPECT_TRUE(cameras == -1 || cameras >= 1) << cameras;
  const int loopback = Device_startAudioPlayLoopbackTest(device, 0, 0);
  EXPECT_TRUE(loopback == 0 || loopback == 1) << loopback;
  // Runs even when the start returned 0, so stopping a test that never began must be harmless.
  Device_stopAudioPlayLoopbackTest(device);
  Device_unInitialize(device);
}

}  // namespace
