/*
 * Drives a camera's picture controls over a fake V4L2 system and checks both the answer to the
 * caller and what the fake driver ends up holding. The camera is first looked up through the
 * enumerator, then its controls are opened, listed, set and reset. Requests outside a range are
 * moved to the nearest allowed value, while controls that cannot be written are refused before any
 * write. The fake's write counter shows the difference, as a refused request must leave it
 * unchanged.
 */
#include "platform/video/camera_controls.h"

#include <gtest/gtest.h>

#include "platform/video/fake_v4l2_system.h"

namespace halvero::video {
namespace {

constexpr std::uint32_t kBrightness = V4L2_CID_BRIGHTNESS;
constexpr std::uint32_t kContrast = V4L2_CID_CONTRAST;
constexpr std::uint32_t kAutoWhiteBalance = V4L2_CID_AUTO_WHITE_BALANCE;
constexpr std::uint32_t kGain = V4L2_CID_GAIN;
constexpr std::uint32_t kPowerLine = V4L2_CID_POWER_LINE_FREQUENCY;
constexpr std::uint32_t kExposure = V4L2_CID_EXPOSURE_ABSOLUTE;
constexpr std::uint32_t kPanReset = V4L2_CID_PAN_RESET;
constexpr std::uint32_t kHue = V4L2_CID_HUE;

std::shared_ptr<FakeV4l2System> CameraWithControls() {
  FakeCamera camera = FakeCameraAt(0, "Cam");
  camera.controls = FakeWebcamControls();
  return std::make_shared<FakeV4l2System>(std::vector<FakeCamera>{camera});
}

CameraInfo FirstCamera(const std::shared_ptr<FakeV4l2System>& system) { return *CameraEnumerator(system).Camera(0); }

TEST(CameraControls, ListsShowableControlsWithValuesMenusAndBoundedNames) {
  auto system = CameraWithControls();
  CameraControls controls(system, FirstCamera(system));
  ASSERT_TRUE(controls.IsOpen());
  const auto list = controls.List();
  std::vector<std::uint32_t> ids;
  for (const auto& control : list) ids.push_back(control.id);
  // Driver order (by id); the disabled hue is left out.
  EXPECT_EQ((std::vector<std::uint32_t>{kBrightness, kContrast, kAutoWhiteBalance, kGain, kPowerLine, kExposure,
                                        kPanReset}),
            ids);
  EXPECT_EQ(40, list[0].value);
  EXPECT_EQ(ControlKind::boolean, list[2].kind);
  EXPECT_TRUE(list[3].readOnly);
  EXPECT_EQ(ControlKind::menu, list[4].kind);
  ASSERT_EQ(2u, list[4].menu.size());  // the unnamed item 1 is a gap
  // The entry at position 1 carries driver index 2: Set takes the driver's index, not the position
  // in this list.
  EXPECT_EQ(2, list[4].menu[1].index);
  EXPECT_EQ("60 Hz", list[4].menu[1].label);
  // The name fills all 32 bytes of the driver's field, which leaves no terminating NUL, so reading
  // must stop at the field's end.
  EXPECT_EQ(std::string(32, 'E'), list[5].name);
  EXPECT_TRUE(list[5].inactive);
  EXPECT_EQ(ControlKind::button, list[6].kind);
}

TEST(CameraControls, ValuesAreClampedToRangeAndStepAndRefusalsNeverReachTheDriver) {
  auto system = CameraWithControls();
  CameraControls controls(system, FirstCamera(system));
  struct Case {
    const char* scenario;
    std::uint32_t id;
    std::int32_t asked;
    std::optional<std::int32_t> applied;
  };
  // Contrast moves in steps of 5, so 7 is 2 above 5 and goes down while 8 is 2 below 10 and goes
  // up. A menu takes only an index it really has. A button holds no value, so it gives 0 although
  // 77 was asked.
  const Case cases[] = {
      {"InRange", kBrightness, 200, 200},
      {"AboveMaximum", kBrightness, 300, 255},
      {"BelowMinimum", kBrightness, -5, 0},
      {"NearestStepDown", kContrast, 7, 5},
      {"NearestStepUp", kContrast, 8, 10},
      {"StepBelowMinimum", kContrast, -100, -10},
      {"BooleanClamped", kAutoWhiteBalance, 5, 1},
      {"MenuItem", kPowerLine, 2, 2},
      {"Button", kPanReset, 77, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.scenario);
    EXPECT_EQ(row.applied, controls.Set(row.id, row.asked));
    if (row.id != kPanReset) {
      EXPECT_EQ(*row.applied, system->ControlValue(0, row.id));
    }
  }
  // Taken after the accepted writes, so a single refused request that got through would show.
  const int writes = system->ControlWrites(0);
  const Case refusals[] = {
      {"ReadOnly", kGain, 3, std::nullopt},
      {"Inactive", kExposure, 100, std::nullopt},
      {"MenuGap", kPowerLine, 1, std::nullopt},
      {"Disabled", kHue, 1, std::nullopt},
      {"Unknown", V4L2_CID_ZOOM_ABSOLUTE, 1, std::nullopt},
  };
  for (const auto& row : refusals) {
    SCOPED_TRACE(row.scenario);
    EXPECT_EQ(std::nullopt, controls.Set(row.id, row.asked));
  }
  EXPECT_EQ(writes, system->ControlWrites(0));
  EXPECT_EQ(7, system->ControlValue(0, kGain));
}

TEST(CameraControls, ResetDefaultsRestoresWritableControlsOnly) {
  auto system = CameraWithControls();
  CameraControls controls(system, FirstCamera(system));
  // Moves contrast off its default of 0, so that the reset has something to undo; brightness
  // already stands at 40 against a default of 128. The reset counts as a success although the
  // read-only gain is skipped.
  ASSERT_TRUE(controls.Set(kContrast, 10));
  EXPECT_TRUE(controls.ResetDefaults());
  EXPECT_EQ(128, system->ControlValue(0, kBrightness));
  EXPECT_EQ(0, system->ControlValue(0, kContrast));
  EXPECT_EQ(2, system->ControlValue(0, kPowerLine));
  EXPECT_EQ(7, system->ControlValue(0, kGain));  // read-only: left alone
}

TEST(CameraControls, AMissingCameraHasNoControls) {
  auto system = CameraWithControls();
  CameraControls controls(system, CameraInfo{9, "/dev/video9", "Gone"});
  EXPECT_FALSE(controls.IsOpen());
  EXPECT_TRUE(controls.List().empty());
  EXPECT_EQ(std::nullopt, controls.Set(kBrightness, 1));
}

}  // namespace
}  // namespace halvero::video
