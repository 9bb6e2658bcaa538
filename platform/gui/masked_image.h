#pragma once
// Skin bitmaps have no alpha channel: one colour of theirs (magenta in this skin) stands
// for "not drawn". This turns such a bitmap into an image with those pixels transparent.
//
// Thread: any (plain image data).

#include <QImage>

// image as ARGB32 with every pixel whose colour is transparentRgb (0xRRGGBB, alpha
// ignored) fully transparent; a null image stays null.
QImage WithColourLeftOut(const QImage& image, QRgb transparentRgb);
