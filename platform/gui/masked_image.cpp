/*
 * Copies an image to ARGB32 and zeroes the pixels whose low 24 bits match the key: 0xFFFF00FF
 * matches key 0xFF00FF.
 */
#include "platform/gui/masked_image.h"

QImage WithColourLeftOut(const QImage& image, QRgb transparentRgb) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = transparentRgb & 0xFFFFFF;
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
  }
  return out;
}
