/*
 * Reads and changes the controls of one V4L2 device through a descriptor held for the object's
 * lifetime. List walks the controls by ascending id and turns each into a CameraControl with
 * Describe. Set runs Describe on a fresh query, so it judges the control by its present range,
 * flags and menu, then clamps, writes and reads back. ResetDefaults feeds the result of List to
 * Set.
 */
#include "platform/video/camera_controls.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>

namespace halvero::video {

// Sharing ownership of system keeps it alive until the destructor has closed the descriptor
// through it.
CameraControls::CameraControls(std::shared_ptr<V4l2System> system, const CameraInfo& camera)
    : system_(std::move(system)) {
  fd_ = system_->Open(camera.path, O_RDWR | O_NONBLOCK);
}

CameraControls::~CameraControls() {
  if (fd_ >= 0) system_->Close(fd_);
}

std::int32_t CameraControls::Clamp(const CameraControl& control, std::int32_t value) {
  if (control.kind == ControlKind::button) return 0;
  const std::int64_t minimum = control.minimum;
  // std::clamp requires a maximum not below the minimum, so an inverted range shrinks to the
  // minimum.
  const std::int64_t maximum = std::max<std::int64_t>(control.maximum, minimum);
  std::int64_t clamped = std::clamp<std::int64_t>(value, minimum, maximum);
  // Only integer controls use their step; 0 or a negative step counts as 1, which also keeps the
  // division below defined.
  const std::int64_t step = control.kind == ControlKind::integer ? std::max<std::int64_t>(control.step, 1) : 1;
  // Nearest step counted from the minimum; a step past the maximum goes back one.
  std::int64_t steps = (clamped - minimum + step / 2) / step;
  // With -10..10 and step 5, 3 gives (13 + 2) / 5 = 3 steps, so 5. With 0..10 and step 4, 10 gives
  // 3 steps, so 12, and goes back to 8.
  clamped = minimum + steps * step;
  if (clamped > maximum) clamped -= step;
  return static_cast<std::int32_t>(clamped);
}

// Besides copying the query, asks the driver for each menu item and for the current value. A
// control type outside the switch gives nothing, and List then leaves it out.
std::optional<CameraControl> CameraControls::Describe(const v4l2_queryctrl& query) {
  CameraControl control;
  switch (query.type) {
    case V4L2_CTRL_TYPE_INTEGER: control.kind = ControlKind::integer; break;
    case V4L2_CTRL_TYPE_BOOLEAN: control.kind = ControlKind::boolean; break;
    case V4L2_CTRL_TYPE_MENU: control.kind = ControlKind::menu; break;
    case V4L2_CTRL_TYPE_INTEGER_MENU: control.kind = ControlKind::integerMenu; break;
    case V4L2_CTRL_TYPE_BUTTON: control.kind = ControlKind::button; break;
    default: return std::nullopt;
  }
  control.id = query.id;
  control.name = BoundedText(query.name, sizeof query.name);
  control.minimum = query.minimum;
  control.maximum = query.maximum;
  control.step = query.step;
  control.defaultValue = query.default_value;
  // Stands in until the read at the end succeeds, and remains when that read is skipped or fails.
  control.value = query.default_value;
  control.readOnly = (query.flags & V4L2_CTRL_FLAG_READ_ONLY) != 0;
  // A grabbed control is folded into inactive, so Writable refuses it too.
  control.inactive = (query.flags & (V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED)) != 0;
  if (control.kind == ControlKind::menu || control.kind == ControlKind::integerMenu) {
    // The index is 64 bits wide so that the increment cannot overflow when the maximum is the
    // largest int32.
    for (std::int64_t index = query.minimum;
         index <= query.maximum && control.menu.size() < static_cast<std::size_t>(kMaxMenuItems); ++index) {
      v4l2_querymenu item{};
      item.id = query.id;
      item.index = static_cast<std::uint32_t>(index);
      if (IoctlRetry(*system_, fd_, VIDIOC_QUERYMENU, &item) != 0) continue;  // a gap in the menu
      ControlMenuItem entry;
      entry.index = static_cast<std::int32_t>(index);
      entry.label = control.kind == ControlKind::menu ? BoundedText(item.name, sizeof item.name)
                                                      : std::to_string(static_cast<long long>(item.value));
      control.menu.push_back(std::move(entry));
    }
  }
  if (control.kind != ControlKind::button && !(query.flags & V4L2_CTRL_FLAG_WRITE_ONLY)) {
    v4l2_control current{};
    current.id = query.id;
    if (IoctlRetry(*system_, fd_, VIDIOC_G_CTRL, &current) == 0) control.value = current.value;
  }
  return control;
}

std::vector<CameraControl> CameraControls::List() {
  std::vector<CameraControl> controls;
  if (fd_ < 0) return controls;
  std::uint32_t id = 0;
  for (int seen = 0; seen < kMaxControls; ++seen) {
    v4l2_queryctrl query{};
    // With this flag the driver answers with the next control above id; an error means there are
    // no more.
    query.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    if (IoctlRetry(*system_, fd_, VIDIOC_QUERYCTRL, &query) != 0) break;
    // The driver must move forward, or the walk would never end.
    if ((query.id & ~V4L2_CTRL_FLAG_NEXT_CTRL) <= id) break;
    id = query.id;
    // id has already moved on, so skipping here does not repeat the same control.
    if (query.flags & V4L2_CTRL_FLAG_DISABLED) continue;
    if (auto control = Describe(query)) controls.push_back(std::move(*control));
  }
  return controls;
}

std::optional<std::int32_t> CameraControls::Set(std::uint32_t id, std::int32_t value) {
  if (fd_ < 0) return std::nullopt;
  v4l2_queryctrl query{};
  query.id = id;
  if (IoctlRetry(*system_, fd_, VIDIOC_QUERYCTRL, &query) != 0 || query.id != id) return std::nullopt;
  if (query.flags & V4L2_CTRL_FLAG_DISABLED) return std::nullopt;
  const auto control = Describe(query);
  if (!control || !control->Writable()) return std::nullopt;
  const std::int32_t wanted = Clamp(*control, value);
  if (control->kind == ControlKind::menu || control->kind == ControlKind::integerMenu) {
    const bool named = std::any_of(control->menu.begin(), control->menu.end(),
                                   [&](const ControlMenuItem& item) { return item.index == wanted; });
    // Clamping keeps the index in range, but a menu may have gaps inside its range.
    if (!named) return std::nullopt;
  }
  v4l2_control change{};
  change.id = id;
  change.value = wanted;
  if (IoctlRetry(*system_, fd_, VIDIOC_S_CTRL, &change) != 0) return std::nullopt;
  // Neither kind has a value to read back, so the written one is reported.
  if (control->kind == ControlKind::button || (query.flags & V4L2_CTRL_FLAG_WRITE_ONLY)) return wanted;
  v4l2_control readBack{};
  readBack.id = id;
  // The write has already succeeded, so a failed read does not turn it into a failure.
  if (IoctlRetry(*system_, fd_, VIDIOC_G_CTRL, &readBack) != 0) return wanted;
  return readBack.value;
}

bool CameraControls::ResetDefaults() {
  bool all = true;
  for (const auto& control : List()) {
    if (!control.Writable() || control.kind == ControlKind::button) continue;
    if (control.value == control.defaultValue) continue;
    // Set stands left of && so that it still runs after an earlier control has failed.
    all = Set(control.id, control.defaultValue).has_value() && all;
  }
  return all;
}

}  // namespace halvero::video
