// The skin layer's dialog controls on real Qt widgets (offscreen): the owner-drawn button's
// bitmap and a picture control's bitmap drawn with their magenta left out (checked pixel
// by pixel), progress bars and read-only edits.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>

#include <fstream>

#include "platform/gui/foo_button.h"
#include "platform/gui/skin_window.h"
#include "support/temp_dir.h"

namespace {

class DialogControlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "foo_button_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  DialogControlsTest() {
    std::ofstream(folder / "Resource.h") << "#define IDD_T 1\n#define IDC_ARROW 10\n#define IDC_BAR 11\n"
                                            "#define IDC_RO 12\n#define IDC_PIC 13\n#define IDC_ED 14\n";
    std::ofstream(folder / "the.ui") << "[IDD_T]\nSize=100,60\n"
                                        "[IDD_T_0]\nId=IDC_ARROW\nType=FooButton\nRect=0,0,20,20\n"
                                        "[IDD_T_1]\nId=IDC_BAR\nType=Progress\nRect=0,20,100,16\n"
                                        "[IDD_T_2]\nId=IDC_RO\nType=ReadOnly\nRect=0,40,100,20\n"
                                        "[IDD_T_3]\nId=IDC_PIC\nType=Picture\nRect=0,0,8,8\n"
                                        "[IDD_T_4]\nId=IDC_ED\nType=Edit\nRect=0,0,100,20\n";
    // An arrow-like picture: a blue square on magenta.
    QImage arrow(20, 20, QImage::Format_RGB32);
    arrow.fill(QColor(0xFF, 0x00, 0xFF));
    QPainter(&arrow).fillRect(6, 6, 8, 8, QColor(0x2d, 0x6c, 0xdf));
    EXPECT_TRUE(arrow.save(QString::fromStdString(folder / "arrow.bmp"), "BMP"));
    EXPECT_TRUE(skin.Load(folder.path()));
    window = std::make_unique<SkinWindow>(skin, *skin.FindWindow(1));
  }
  static inline QApplication* app_ = nullptr;
  halvero::test::TempDir folder;
  SkinDescription skin;
  std::unique_ptr<SkinWindow> window;
};

TEST_F(DialogControlsTest, TheButtonsMagentaIsDrawnTransparent) {
  window->SetButtonBitmap(10, "arrow.bmp", 0xFF00FF);
  auto* button = dynamic_cast<FooButton*>(window->ControlWidget(10));
  ASSERT_NE(button, nullptr);
  // Drawn over green without the widget's own background: what is not drawn stays green.
  QImage drawn(button->size(), QImage::Format_ARGB32);
  drawn.fill(Qt::green);
  button->render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
  int green = 0, blue = 0, magenta = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      const QRgb p = drawn.pixel(x, y) & 0xFFFFFF;
      green += p == 0x00FF00;
      blue += p == 0x2d6cdf;
      magenta += p == 0xFF00FF;
    }
  }
  EXPECT_EQ(magenta, 0);
  EXPECT_EQ(blue, 64);
  EXPECT_EQ(green, 400 - 64);

  // The same bitmap with another colour left out keeps its magenta.
  window->SetButtonBitmap(10, "arrow.bmp", 0x000000);
  EXPECT_EQ(button->DrawnBitmap().pixel(0, 0) & 0xFFFFFF, 0xFF00FFu);
  EXPECT_EQ(qAlpha(button->DrawnBitmap().pixel(0, 0)), 255);
}

TEST_F(DialogControlsTest, ProgressBarsAndReadOnlyEditsTakeTheWindowsValues) {
  window->SetRange(11, 0, 100);
  window->SetValue(11, 87);
  EXPECT_EQ(window->Value(11), 87);
  window->SetValue(11, 130);  // clamped to the range
  EXPECT_EQ(window->Value(11), 100);
  EXPECT_EQ(qobject_cast<QProgressBar*>(window->ControlWidget(11))->maximum(), 100);

  auto* edit = qobject_cast<QLineEdit*>(window->ControlWidget(12));
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->isReadOnly());
  window->SetText(12, "/home/ann/Récordings");
  EXPECT_EQ(window->GetText(12), "/home/ann/Récordings");

  // Styling a control that is not an owner-drawn button does nothing.
  window->SetButtonStyle(12, 0, 0x993300);
  window->SetButtonBitmap(11, "arrow.bmp", 0xFF00FF);
  window->SetButtonStyle(10, 0, 0x993300);
}

TEST_F(DialogControlsTest, APictureFromAnyFolderShowsWithItsMagentaLeftOut) {
  // A 3 x 2 avatar: magenta corners around a red, a green and a near-magenta pixel.
  QImage avatar(3, 2, QImage::Format_RGB32);
  avatar.fill(QColor(0xFF, 0x00, 0xFF));
  avatar.setPixel(1, 0, qRgb(0xFF, 0, 0));
  avatar.setPixel(1, 1, qRgb(0, 0xFF, 0));
  avatar.setPixel(2, 1, qRgb(0xFE, 0x00, 0xFF));
  const std::string path = folder / "elsewhere.bmp";
  ASSERT_TRUE(avatar.save(QString::fromStdString(path), "BMP"));

  auto* label = qobject_cast<QLabel*>(window->ControlWidget(13));
  ASSERT_NE(label, nullptr);
  ASSERT_TRUE(window->SetPicture(13, path, 0xFF00FF));
  const QImage shown = label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(shown.size(), QSize(3, 2));  // its own size, not the control's
  const QRgb expected[2][3] = {{0, 0xFFFF0000, 0}, {0, 0xFF00FF00, 0xFFFE00FF}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const QRgb p = shown.pixel(x, y);
      EXPECT_EQ(qAlpha(p) == 0 ? 0u : p, expected[y][x]) << x << "," << y;
    }

  // A file that is no picture leaves the control empty; a control that shows none refuses.
  std::ofstream(folder / "broken.bmp") << "BM not really";
  EXPECT_FALSE(window->SetPicture(13, folder / "broken.bmp", 0xFF00FF));
  EXPECT_TRUE(label->pixmap().isNull());
  EXPECT_FALSE(window->SetPicture(14, path, 0xFF00FF));

  // Edits lock and unlock; other controls are not touched.
  auto* edit = qobject_cast<QLineEdit*>(window->ControlWidget(14));
  window->SetReadOnly(14, true);
  EXPECT_TRUE(edit->isReadOnly());
  window->SetReadOnly(14, false);
  EXPECT_FALSE(edit->isReadOnly());
  window->SetReadOnly(13, true);
}

}  // namespace
