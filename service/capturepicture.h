#pragma once

// The screen capture's picture, without a window: drawn from the capture
// buffer and written as a bitmap file. The "Screen capture" window and
// corbel-cli share it.

#include <cstdint>
#include <span>
#include <vector>

#include <QImage>

#include "link/protocol.h"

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

// "Get": asks the radio for its screen and, only when all 923 bytes of the
// reply came, draws it into picture; otherwise the picture stays as it was.
// Refused while a request is under way (a second click inside its wait).
ScreenOutcome FetchScreen(DeviceLink& link, QImage& picture);
// What the window says when the screen did not come whole.
inline const char* const NoScreenText = "No complete screen came from the radio; nothing drawn.";

// The picture as a Windows BMP file: 1 bit per pixel with a black (0) and
// white (1) palette, rows bottom-up, BITMAPINFOHEADER. Dark pixels (grey
// below half) are black.
std::vector<std::uint8_t> EncodeBmp(const QImage& picture);

} // namespace corbel
