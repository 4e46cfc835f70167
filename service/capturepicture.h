#pragma once

// The screen capture's picture, without a window: drawn from the capture
// buffer and written as a bitmap file. The "Screen capture" window and
// corbel-cli share it.

#include <cstdint>
#include <span>
#include <vector>

#include <QImage>

namespace corbel {

// The capture: 8 byte rows of 115 columns, row after row. Bit k of byte
// (r, c) is display pixel (c, 8r + k), bit 0 the top one; set is dark.
inline constexpr int CaptureRows = 8;
inline constexpr int CaptureColumns = 115;
inline constexpr int CaptureBytes = CaptureRows * CaptureColumns;
// The picture shows each display pixel as a 2 x 2 block; column 114 falls
// outside it.
inline constexpr int PictureWidth = 228;
inline constexpr int PictureHeight = 128;

// Draws every pixel of the picture from the capture, black for a set bit
// and white for a clear one; a null picture is first created at
// 228 x 128.
void DrawCapture(std::span<const std::uint8_t, CaptureBytes> capture, QImage& picture);

// The picture as a Windows BMP file: 1 bit per pixel with a black (0) and
// white (1) palette, rows bottom-up, BITMAPINFOHEADER. Dark pixels (grey
// below half) are black.
std::vector<std::uint8_t> EncodeBmp(const QImage& picture);

} // namespace corbel
