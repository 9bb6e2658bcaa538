#pragma once
// A camera's own settings (brightness, white balance, exposure, ...) as its V4L2 driver
// lists them: read them, change one, put them back to the driver's defaults. A value is
// first clamped to the control's range and moved to its nearest step; read-only, inactive
// and grabbed controls are refused, so a settings view cannot write what the driver would
// reject or misapply.
//
// Thread: not synchronised; one owner thread (the settings dialog's).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/camera_enumerator.h"
#include "platform/video/v4l2_system.h"

struct v4l2_queryctrl;

namespace halvero::video {

enum class ControlKind { integer, boolean, menu, integerMenu, button };

struct ControlMenuItem {
  std::int32_t index = 0;
  std::string label;  // the item's name, or the number of an integer menu item
};

struct CameraControl {
  std::uint32_t id = 0;
  std::string name;  // at most 32 bytes, never past the driver's field
  ControlKind kind = ControlKind::integer;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t step = 1;
  std::int32_t defaultValue = 0;
  std::int32_t value = 0;  // the default for buttons and write-only controls
  bool readOnly = false;
  bool inactive = false;  // depends on another control (manual exposure while automatic is on)
  std::vector<ControlMenuItem> menu;

  bool Writable() const { return !readOnly && !inactive; }
};

class CameraControls {
 public:
  // Most controls looked at on one camera; a driver that never ends its list is cut off.
  static constexpr int kMaxControls = 256;
  static constexpr int kMaxMenuItems = 64;

  CameraControls(std::shared_ptr<V4l2System> system, const CameraInfo& camera);
  ~CameraControls();
  CameraControls(const CameraControls&) = delete;
  CameraControls& operator=(const CameraControls&) = delete;

  // False when the camera's node could not be opened.
  bool IsOpen() const { return fd_ >= 0; }
  // The controls in the driver's order, with their current values; disabled controls and
  // kinds a dialog cannot show (strings, arrays, control classes) are left out.
  std::vector<CameraControl> List();
  // Sets a control to value, clamped to its range and step (a button is pressed); the value
  // the driver then reports. Nothing for an unknown, read-only or inactive control or a
  // menu index the driver does not name, or when the driver refuses.
  std::optional<std::int32_t> Set(std::uint32_t id, std::int32_t value);
  // Every writable control back to its default; false when one could not be set.
  bool ResetDefaults();

  // The value a control would take: within minimum and maximum, on a step from minimum.
  static std::int32_t Clamp(const CameraControl& control, std::int32_t value);

 private:
  std::optional<CameraControl> Describe(const ::v4l2_queryctrl& query);

  std::shared_ptr<V4l2System> system_;
  int fd_ = -1;
};

}  // namespace halvero::video
