#pragma once
// "Webcam Settings...": the camera's own settings (its V4L2 controls) in a dialog of the
// application's own, in place of the driver's property pages that other platforms show.
// Each control is a row: a slider for numbers, a check box for switches, a list for
// menus, a push button for actions; read-only and inactive controls are shown disabled.
// A change is applied at once and the whole list is read again, since one control may
// switch others on or off (automatic exposure greys out the exposure time). "Defaults"
// puts every writable control back to the driver's default.
//
// Thread: GUI thread only.

#include <QDialog>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/video/camera_controls.h"
#include "platform/video/camera_enumerator.h"

class QFormLayout;
class QLabel;
class QWidget;

class CameraSettingsDialog : public QDialog {
 public:
  CameraSettingsDialog(std::shared_ptr<halvero::video::V4l2System> cameras, const halvero::video::CameraInfo& camera,
                       QWidget* parent = nullptr);

  // Reads every control again and shows its value and whether it can be changed.
  void Reload();
  // The widget of a control (its object name is "control_<id>"); null when not shown.
  QWidget* ControlWidget(std::uint32_t id) const;

 private:
  struct Row {
    halvero::video::ControlKind kind;
    QWidget* widget = nullptr;
    QLabel* valueLabel = nullptr;  // beside a slider
  };

  void Build();
  void Apply(std::uint32_t id, std::int32_t value);
  void ShowValue(const halvero::video::CameraControl& control, Row& row);

  halvero::video::CameraControls controls_;
  QFormLayout* form_ = nullptr;
  QWidget* rowsHost_ = nullptr;
  std::vector<std::uint32_t> shownIds_;
  std::map<std::uint32_t, Row> rows_;
};

// Shows the settings of the camera at cameraIndex of the program's camera enumeration
// (the index the video setup dialog's list uses) and returns when the user closes them;
// a message when there is no such camera.
void ShowCameraSettings(QWidget* parent, int cameraIndex,
                        std::shared_ptr<halvero::video::V4l2System> cameras = halvero::video::SystemV4l2Instance());
