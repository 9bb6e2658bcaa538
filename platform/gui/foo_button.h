#pragma once
// The owner-drawn button of the settings dialogs: either a bitmap whose pixels of one
// colour are left out (so the dialog shows through them), or a plain text look of a given
// type and colour; it lightens while the pointer is over it and shifts while pressed.
//
// Thread: GUI thread only.

#include <QAbstractButton>
#include <QColor>
#include <QImage>

class FooButton : public QAbstractButton {
 public:
  // Types of the plain look.
  enum Type : int {
    kHeading = 0,  // bold text on the dialog's own background, no frame
    kPush = 1,     // text in a thin rounded frame
  };

  explicit FooButton(QWidget* parent = nullptr);

  // The bitmap, with every pixel of transparent (alpha ignored) made fully transparent.
  void SetBitmap(const QImage& bitmap, QRgb transparent);
  void SetStyle(int type, QColor colour);

  // The bitmap as it is drawn (ARGB), for checks.
  const QImage& DrawnBitmap() const { return bitmap_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QImage bitmap_;
  int type_ = kPush;
  QColor colour_{0x1b, 0x2a, 0x41};
  bool hot_ = false;
};
