/*
 * Shows a camera's controls as form rows and keeps them in step with the device. A user's change
 * goes from the widget's signal through Apply to the camera, then Reload reads all controls back
 * and ShowValue refreshes each row. When the set of controls itself differs from shownIds_, Build
 * recreates the form instead. rows_ and shownIds_ are filled together in Build, and Reload depends
 * on their agreement.
 */
#include "app/dialogs/camera_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

using halvero::video::CameraControl;
using halvero::video::ControlKind;

namespace {

constexpr const char* kNoControlsText = "This camera has no settings.";
constexpr const char* kNoCameraText = "The camera is not connected.";
constexpr int kSliderPageSteps = 10;

}  // namespace

CameraSettingsDialog::CameraSettingsDialog(std::shared_ptr<halvero::video::V4l2System> cameras,
                                           const halvero::video::CameraInfo& camera, QWidget* parent)
    : QDialog(parent), controls_(std::move(cameras), camera) {
  setWindowTitle(QString::fromUtf8(("Webcam Settings - " + camera.name).c_str()));
  auto* layout = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  rowsHost_ = new QWidget(scroll);
  form_ = new QFormLayout(rowsHost_);
  scroll->setWidget(rowsHost_);
  layout->addWidget(scroll);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* defaults = buttons->addButton("Defaults", QDialogButtonBox::ResetRole);
  defaults->setObjectName("defaults");
  QPushButton* close = buttons->addButton("Close", QDialogButtonBox::RejectRole);
  close->setObjectName("close");
  connect(defaults, &QPushButton::clicked, this, [this] {
    controls_.ResetDefaults();
    Reload();
  });
  // Closing undoes nothing: each change has already been sent to the camera.
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(420, 480);
  // Needs form_ and rowsHost_, so it runs once the layout exists.
  Build();
}

// For an integer control this is the slider itself, not the holder that also carries the value
// label.
QWidget* CameraSettingsDialog::ControlWidget(std::uint32_t id) const {
  const auto found = rows_.find(id);
  return found == rows_.end() ? nullptr : found->second.widget;
}

void CameraSettingsDialog::Build() {
  while (form_->rowCount() > 0) form_->removeRow(0);
  // removeRow has just deleted the row widgets, so the pointers kept in rows_ would dangle.
  rows_.clear();
  shownIds_.clear();
  const auto list = controls_.List();
  if (list.empty()) {
    form_->addRow(new QLabel(kNoControlsText, rowsHost_));
    // shownIds_ stays empty here, so a later Reload that again finds no controls leaves this
    // message in place.
    return;
  }
  for (const auto& control : list) {
    Row row{control.kind};
    const std::uint32_t id = control.id;
    const QString label = QString::fromUtf8(control.name.c_str());
    switch (control.kind) {
      case ControlKind::integer: {
        auto* holder = new QWidget(rowsHost_);
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        auto* slider = new QSlider(Qt::Horizontal, holder);
        slider->setRange(control.minimum, std::max(control.minimum, control.maximum));
        slider->setSingleStep(std::max(control.step, 1));
        // A tenth of the range, but at least one step: 0 to 255 with step 1 gives 25, while 0 to 5
        // gives 5 / 10 = 0 and falls back to 1.
        slider->setPageStep(std::max(control.step, (control.maximum - control.minimum) / kSliderPageSteps));
        row.valueLabel = new QLabel(holder);
        row.valueLabel->setMinimumWidth(48);
        line->addWidget(slider);
        line->addWidget(row.valueLabel);
        connect(slider, &QSlider::valueChanged, this, [this, id](int value) { Apply(id, value); });
        row.widget = slider;
        form_->addRow(label, holder);
        break;
      }
      case ControlKind::boolean: {
        auto* box = new QCheckBox(rowsHost_);
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { Apply(id, on ? 1 : 0); });
        row.widget = box;
        form_->addRow(label, box);
        break;
      }
      case ControlKind::menu:
      case ControlKind::integerMenu: {
        auto* list = new QComboBox(rowsHost_);
        // The menu index travels as item data because it can differ from the list position:
        // indexes 1 and 3 would sit at positions 0 and 1.
        for (const auto& item : control.menu) list->addItem(QString::fromUtf8(item.label.c_str()), item.index);
        // activated fires only for a choice by the user, not when ShowValue sets the current row.
        connect(list, &QComboBox::activated, this, [this, id, list](int position) {
          Apply(id, list->itemData(position).toInt());
        });
        row.widget = list;
        form_->addRow(label, list);
        break;
      }
      case ControlKind::button: {
        auto* button = new QPushButton(label, rowsHost_);
        // A button control carries no value, so 0 is passed just to fill the argument.
        connect(button, &QPushButton::clicked, this, [this, id] { Apply(id, 0); });
        row.widget = button;
        // The button shows the control's name itself, so the label column is left empty.
        form_->addRow(QString(), button);
        break;
      }
    }
    row.widget->setObjectName(QString("control_%1").arg(id));
    ShowValue(control, row);
    // Row holds plain pointers; the widgets belong to their Qt parents, so copying it into the map
    // transfers no ownership.
    rows_.emplace(id, row);
    shownIds_.push_back(id);
  }
}

void CameraSettingsDialog::ShowValue(const CameraControl& control, Row& row) {
  // Without the blocker, setValue and setChecked would emit their change signals and call Apply
  // again from within Reload.
  const QSignalBlocker quiet(row.widget);
  row.widget->setEnabled(control.Writable());
  switch (control.kind) {
    case ControlKind::integer:
      static_cast<QSlider*>(row.widget)->setValue(control.value);
      row.valueLabel->setText(QString::number(control.value));
      break;
    case ControlKind::boolean:
      static_cast<QCheckBox*>(row.widget)->setChecked(control.value != 0);
      break;
    case ControlKind::menu:
    case ControlKind::integerMenu: {
      auto* list = static_cast<QComboBox*>(row.widget);
      // findData gives -1 for a value that is not in the menu, which leaves the list with nothing
      // selected.
      list->setCurrentIndex(list->findData(control.value));
      break;
    }
    case ControlKind::button:
      break;
  }
}

void CameraSettingsDialog::Apply(std::uint32_t id, std::int32_t value) {
  controls_.Set(id, value);
  // Reads back every control, not just this one, so the rows show what the camera reports and not
  // what was asked for.
  Reload();
}

void CameraSettingsDialog::Reload() {
  const auto list = controls_.List();
  std::vector<std::uint32_t> ids;
  for (const auto& control : list) ids.push_back(control.id);
  // Compares order as well as content, so reordered controls also lead to a rebuild.
  if (ids != shownIds_) {
    // Controls came or went: rebuild once the change that got us here has returned, so
    // no widget is deleted inside its own signal.
    QTimer::singleShot(0, this, [this] { Build(); });
    return;
  }
  // at() finds every id because the list has just matched shownIds_.
  for (const auto& control : list) ShowValue(control, rows_.at(control.id));
}

void ShowCameraSettings(QWidget* parent, int cameraIndex, std::shared_ptr<halvero::video::V4l2System> cameras) {
  // The enumerator is given a copy of the pointer, so cameras is still valid to move into the
  // dialog below.
  const auto camera = halvero::video::CameraEnumerator(cameras).Camera(cameraIndex);
  if (!camera) {
    QMessageBox::warning(parent, "Wrenfoil", kNoCameraText);
    return;
  }
  CameraSettingsDialog dialog(std::move(cameras), *camera, parent);
  dialog.exec();
}
