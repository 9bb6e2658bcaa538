#pragma once
// Stretches a bottom-up BGR24 picture onto a top-down 32-bit surface (0x00RRGGBB per
// pixel), the form both the window renderer and the memory renderer show. Nearest
// source pixel per target pixel, so each axis stretches or shrinks independently.

#include <cstdint>

// surfaceStrideBytes: bytes from one surface row to the next (at least width x 4).
// Nothing is written for a non-positive size of either picture.
void StretchRgb24ToXrgb32(const uint8_t* picture, int pictureWidth, int pictureHeight,
                          uint8_t* surface, int surfaceWidth, int surfaceHeight,
                          int surfaceStrideBytes);
