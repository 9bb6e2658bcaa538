/*
 * Draws a button in one of two ways, chosen by whether a bitmap is set: the masked bitmap centred,
 * or text in the current type and colour. The setters and hover events only store state and ask
 * for a repaint; paintEvent reads that state and does all the drawing.
 */
#include "platform/gui/foo_button.h"

#include <QPainter>

#include "platform/gui/masked_image.h"

FooButton::FooButton(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
}

void FooButton::SetBitmap(const QImage& bitmap, QRgb transparent) {
  bitmap_ = WithColourLeftOut(bitmap, transparent);
  update();
}

void FooButton::SetStyle(int type, QColor colour) {
  type_ = type;
  colour_ = colour;
  update();
}

QSize FooButton::sizeHint() const {
  if (!bitmap_.isNull()) return bitmap_.size();
  // The extra 12 by 8 px leave room between text and frame: text of 40 by 16 px asks for 52 by 24.
  return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(12, 8);
}

void FooButton::enterEvent(QEnterEvent* event) {
  hot_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void FooButton::leaveEvent(QEvent* event) {
  hot_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void FooButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.45);
  const QPoint shift = isDown() ? QPoint(1, 1) : QPoint(0, 0);
  if (!bitmap_.isNull()) {
    const QPoint at((width() - bitmap_.width()) / 2, (height() - bitmap_.height()) / 2);
    p.drawImage(at + shift, bitmap_);
    if (hot_ && isEnabled()) {
      p.setPen(QPen(colour_.lighter(140), 1));
      // Half a pixel inwards puts the 1 px pen on whole pixels; on the edge itself, half the line
      // would fall outside the widget.
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    return;
  }
  const QColor ink = hot_ && isEnabled() ? colour_.lighter(150) : colour_;
  QFont font = p.font();
  if (type_ == kHeading) {
    font.setBold(true);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(rect().translated(shift), Qt::AlignLeft | Qt::AlignVCenter, text());
    return;
  }
  p.setPen(QPen(ink, 1));
  p.setBrush(isDown() ? ink.lighter(190) : QColor(Qt::white));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  p.drawText(rect().translated(shift), Qt::AlignCenter, text());
}
