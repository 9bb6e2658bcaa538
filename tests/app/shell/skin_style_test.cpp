// The skin's style sheets reach only the windows they were written for: a message box or a
// file dialog opened by a skinned window is drawn in the desktop's palette, while the
// window's own controls keep the skin's colours. (Light label text meant for the dark
// main window once made every dialog near-white on light grey.) Every fixed text fits
// its control.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>

#include "platform/gui/skin_description.h"
#include "platform/gui/skin_window.h"

namespace {

class SkinStyleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "skin_style_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static QApplication* app_;
};
QApplication* SkinStyleTest::app_ = nullptr;

// Every text-bearing widget inside a dialog: its text colour is the desktop's.
void ExpectDesktopColours(QWidget& dialog, const std::string& what) {
  dialog.ensurePolished();
  const QPalette desktop = QApplication::palette();
  int checked = 0;
  for (QWidget* child : dialog.findChildren<QWidget*>()) {
    if (!qobject_cast<QLabel*>(child) && !qobject_cast<QLineEdit*>(child) && !qobject_cast<QComboBox*>(child))
      continue;
    child->ensurePolished();
    const QPalette::ColorRole role = child->foregroundRole();
    EXPECT_EQ(child->palette().color(role), desktop.color(role))
        << what << ": " << child->metaObject()->className() << " " << child->objectName().toStdString();
    if (qobject_cast<QLineEdit*>(child) || qobject_cast<QComboBox*>(child)) {
      EXPECT_EQ(child->palette().color(QPalette::Base), desktop.color(QPalette::Base)) << what;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0) << what;
}

TEST_F(SkinStyleTest, DialogsOfEverySkinWindowUseTheDesktopPalette) {
  SkinDescription skin;
  ASSERT_TRUE(skin.Load(WRENFOIL_SKIN_FOLDER));
  for (const char* name : {"IDW_MAIN", "IDW_CONTACTS", "IDW_CALLPHONES", "IDW_HISTORY", "IDW_VIDEO", "IDD_LOGIN",
                           "IDW_CHAT", "IDW_ONLINEREQUEST"}) {
    SCOPED_TRACE(name);
    const SkinWindowInfo* info = skin.FindWindow(std::string_view(name));
    ASSERT_NE(info, nullptr);
    SkinWindow window(skin, *info);

    QMessageBox box(&window);
    box.setText("Please enter the user name, password, SIP server and server port.");
    box.setInformativeText("details");
    ExpectDesktopColours(box, "message box");

    QFileDialog files(&window);
    files.setOption(QFileDialog::DontUseNativeDialog);
    ExpectDesktopColours(files, "file dialog");
  }
}

TEST_F(SkinStyleTest, TheWindowsOwnControlsKeepTheSkinColours) {
  SkinDescription skin;
  ASSERT_TRUE(skin.Load(WRENFOIL_SKIN_FOLDER));
  const struct {
    const char* window;
    int control;
    QPalette::ColorRole role;
    QColor colour;
  } cases[] = {
      {"IDW_MAIN", 1008, QPalette::WindowText, QColor("#e8eef7")},   // the status line
      {"IDD_LOGIN", 1015, QPalette::Base, QColor("#ffffff")},        // the user name box
      {"IDD_LOGIN", 1005, QPalette::Text, QColor("#1b2a41")},        // the server edit
      {"IDW_CALLPHONES", 1046, QPalette::WindowText, QColor("#1b2a41")},  // a line's row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + std::to_string(c.control));
    SkinWindow window(skin, *skin.FindWindow(std::string_view(c.window)));
    QWidget* control = window.ControlWidget(c.control);
    ASSERT_NE(control, nullptr);
    control->ensurePolished();
    EXPECT_EQ(control->palette().color(c.role), c.colour);
  }
}

}  // namespace

namespace {

// The login dialog's controls: none overlaps another, and everything but the advanced
// part fits the collapsed dialog.
TEST_F(SkinStyleTest, TheLoginDialogsControlsDoNotOverlapAndTheCollapsedPartFits) {
  SkinDescription skin;
  ASSERT_TRUE(skin.Load(WRENFOIL_SKIN_FOLDER));
  const SkinWindowInfo* login = skin.FindWindow(std::string_view("IDD_LOGIN"));
  ASSERT_NE(login, nullptr);
  constexpr int kCollapsedHeightPx = 283, kExpandedHeightPx = 508, kWidthPx = 345;
  const int advancedTopPx = 283;
  for (std::size_t i = 0; i < login->controls.size(); ++i) {
    const SkinControl& a = login->controls[i];
    const QRect ra(a.x, a.y, a.widthPx, a.heightPx);
    SCOPED_TRACE(a.idName);
    EXPECT_LE(ra.right(), kWidthPx - 1);
    EXPECT_LE(ra.bottom(), kExpandedHeightPx - 1);
    // Ids from 1012 on (and the labels of that part) belong to the advanced part.
    if (a.y < advancedTopPx) {
      EXPECT_LE(ra.bottom(), kCollapsedHeightPx - 1);
    }
    for (std::size_t j = i + 1; j < login->controls.size(); ++j) {
      const SkinControl& b = login->controls[j];
      EXPECT_FALSE(ra.intersects(QRect(b.x, b.y, b.widthPx, b.heightPx))) << b.idName;
    }
  }
}

}  // namespace

namespace {

// Every fixed text of the skin fits its control at the control's own font: none is cut off
// at the control's edge (the Options dialog's forwarding hint and the Audio setup lines
// once were).
TEST_F(SkinStyleTest, EveryFixedTextFitsItsControl) {
  SkinDescription skin;
  ASSERT_TRUE(skin.Load(WRENFOIL_SKIN_FOLDER));
  int checked = 0;
  for (const char* name : {"IDW_MAIN", "IDW_CONTACTS", "IDW_CALLPHONES", "IDW_HISTORY", "IDW_CHAT",
                           "IDW_ONLINEREQUEST", "IDW_VIDEO", "IDD_LOGIN", "IDW_CONTACTDETAILS", "IDD_OPTIONS",
                           "IDD_AUDIO_CODECS", "IDD_VIDEO_CODECS", "IDD_ABOUT", "IDD_AUDIO_SETUP",
                           "IDD_VIDEO_SETUP"}) {
    SCOPED_TRACE(name);
    const SkinWindowInfo* info = skin.FindWindow(std::string_view(name));
    ASSERT_NE(info, nullptr);
    SkinWindow window(skin, *info);
    window.ensurePolished();
    for (const SkinControl& c : info->controls) {
      QWidget* control = window.ControlWidget(c.id);
      if (!control || c.text.empty()) continue;
      control->ensurePolished();
      SCOPED_TRACE(c.idName + " \"" + c.text + "\"");
      const QFontMetrics metrics = control->fontMetrics();
      const int textWidthPx = metrics.horizontalAdvance(QString::fromStdString(c.text));
      if (auto* label = qobject_cast<QLabel*>(control)) {
        if (label->wordWrap()) continue;
        EXPECT_LE(textWidthPx, label->contentsRect().width());
        EXPECT_LE(metrics.height(), label->contentsRect().height());
      } else if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control)) {
        EXPECT_LE(control->sizeHint().width(), control->width());
      } else if (qobject_cast<QAbstractButton*>(control)) {
        EXPECT_LE(textWidthPx, control->width() - 4);
      } else {
        continue;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
