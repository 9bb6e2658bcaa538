// The camera settings dialog over the fake V4L2 device: one row per control, each change
// applied at once and shown as the driver took it, refused controls disabled, defaults.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>

#include "app/dialogs/camera_settings_dialog.h"
#include "platform/video/fake_v4l2_system.h"

namespace {

using halvero::video::FakeCameraAt;
using halvero::video::FakeV4l2System;

// Each test gets a fresh fake camera and a dialog over it. Test and dialog share cameras_, so
// ControlValue shows what the dialog really wrote, not just what its widgets display.
class CameraSettingsDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static because QApplication keeps references to argc and argv, which must stay valid as long
    // as it lives.
    static int argc = 1;
    static char name[] = "camera_settings_dialog_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }

  void SetUp() override {
    auto camera = FakeCameraAt(0, "Cam");
    camera.controls = halvero::video::FakeWebcamControls();
    cameras_ = std::make_shared<FakeV4l2System>(std::vector<halvero::video::FakeCamera>{camera});
    dialog_ = std::make_unique<CameraSettingsDialog>(cameras_, *halvero::video::CameraEnumerator(cameras_).Camera(0));
  }

  // The cast gives null both for a control without a widget and for a widget of another type, so a
  // non-null result also proves the kind of widget.
  template <typename Widget>
  Widget* Control(std::uint32_t id) {
    return dynamic_cast<Widget*>(dialog_->ControlWidget(id));
  }

  static QApplication* app_;
  std::shared_ptr<FakeV4l2System> cameras_;
  std::unique_ptr<CameraSettingsDialog> dialog_;
};

QApplication* CameraSettingsDialogTest::app_ = nullptr;

TEST_F(CameraSettingsDialogTest, EachKindOfControlGetsItsWidgetWithTheDriversValue) {
  ASSERT_NE(nullptr, Control<QSlider>(V4L2_CID_BRIGHTNESS));
  EXPECT_EQ(40, Control<QSlider>(V4L2_CID_BRIGHTNESS)->value());
  EXPECT_EQ(255, Control<QSlider>(V4L2_CID_BRIGHTNESS)->maximum());
  ASSERT_NE(nullptr, Control<QCheckBox>(V4L2_CID_AUTO_WHITE_BALANCE));
  EXPECT_TRUE(Control<QCheckBox>(V4L2_CID_AUTO_WHITE_BALANCE)->isChecked());
  ASSERT_NE(nullptr, Control<QComboBox>(V4L2_CID_POWER_LINE_FREQUENCY));
  EXPECT_EQ(2, Control<QComboBox>(V4L2_CID_POWER_LINE_FREQUENCY)->count());  // item 1 has no name
  EXPECT_EQ("Disabled", Control<QComboBox>(V4L2_CID_POWER_LINE_FREQUENCY)->currentText());
  ASSERT_NE(nullptr, Control<QPushButton>(V4L2_CID_PAN_RESET));
  // Read-only and inactive controls are shown but cannot be changed.
  EXPECT_FALSE(Control<QSlider>(V4L2_CID_GAIN)->isEnabled());
  EXPECT_FALSE(Control<QSlider>(V4L2_CID_EXPOSURE_ABSOLUTE)->isEnabled());
  EXPECT_TRUE(Control<QSlider>(V4L2_CID_BRIGHTNESS)->isEnabled());
  EXPECT_EQ(nullptr, dialog_->ControlWidget(V4L2_CID_HUE)) << "disabled controls are not shown";
}

TEST_F(CameraSettingsDialogTest, ChangesApplyAtOnceAndShowWhatTheDriverTook) {
  Control<QSlider>(V4L2_CID_BRIGHTNESS)->setValue(200);
  EXPECT_EQ(200, cameras_->ControlValue(0, V4L2_CID_BRIGHTNESS));
  // The driver takes 5 for 7, and the slider must then fall back from 7 to 5 as well.
  Control<QSlider>(V4L2_CID_CONTRAST)->setValue(7);  // between steps of 5
  EXPECT_EQ(5, cameras_->ControlValue(0, V4L2_CID_CONTRAST));
  EXPECT_EQ(5, Control<QSlider>(V4L2_CID_CONTRAST)->value());
  Control<QCheckBox>(V4L2_CID_AUTO_WHITE_BALANCE)->setChecked(false);
  EXPECT_EQ(0, cameras_->ControlValue(0, V4L2_CID_AUTO_WHITE_BALANCE));
  auto* menu = Control<QComboBox>(V4L2_CID_POWER_LINE_FREQUENCY);
  // The signal is emitted by hand because a selection made by code does not emit activated. The
  // box has two rows, so the index is 0 or 1, yet the driver must get 2: the dialog has to write
  // the menu item's own number, not the row.
  menu->activated(menu->findText("60 Hz"));
  EXPECT_EQ(2, cameras_->ControlValue(0, V4L2_CID_POWER_LINE_FREQUENCY));
  // A button has no value to compare, so the press is seen in the number of writes, counted from
  // here because the changes above wrote too.
  const int writes = cameras_->ControlWrites(0);
  Control<QPushButton>(V4L2_CID_PAN_RESET)->click();
  EXPECT_EQ(writes + 1, cameras_->ControlWrites(0));
}

TEST_F(CameraSettingsDialogTest, DefaultsRestoreTheDriversDefaults) {
  // Moved off 0 first, so that the 0 expected below can only come from the defaults. Brightness
  // needs no such step: it starts at 40 and its default is 128.
  Control<QSlider>(V4L2_CID_CONTRAST)->setValue(10);
  dialog_->findChild<QPushButton*>("defaults")->click();
  EXPECT_EQ(128, cameras_->ControlValue(0, V4L2_CID_BRIGHTNESS));
  EXPECT_EQ(0, cameras_->ControlValue(0, V4L2_CID_CONTRAST));
  EXPECT_EQ(128, Control<QSlider>(V4L2_CID_BRIGHTNESS)->value());
  EXPECT_EQ("60 Hz", Control<QComboBox>(V4L2_CID_POWER_LINE_FREQUENCY)->currentText());
  EXPECT_EQ(7, cameras_->ControlValue(0, V4L2_CID_GAIN));
}

}  // namespace
