/*
 * Turns the radio's screen capture into a picture and the picture into a 1-bit BMP file.
 * DrawCapture reads the capture column by column in 8-pixel byte rows and paints each display
 * pixel as a 2 x 2 block of black or white. FetchScreen asks the link for the screen and draws
 * only a complete reply. EncodeBmp builds the headers, a two-colour palette and bottom-up rows
 * packed eight pixels per byte.
 */
#include "service/capturepicture.h"

#include <QColor>

namespace corbel {

// DrawCapture reads exactly CaptureBytes from the link's buffer, so both sizes must agree.
static_assert(CaptureBytes == DeviceLink::CaptureBufferSize);

namespace {

constexpr QRgb Black = 0xFF000000;
constexpr QRgb White = 0xFFFFFFFF;

void putLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace

void DrawCapture(std::span<const std::uint8_t, CaptureBytes> capture, QImage& picture) {
    // A picture that already exists keeps its size, and the loops below walk that size.
    if (picture.isNull()) picture = QImage(PictureWidth, PictureHeight, QImage::Format_RGB32);
    // Walking the picture rather than the capture drops what falls outside.
    for (int py = 0; py < picture.height(); ++py) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(py));
        // Example: py 37 gives display row 18, byte row 2 and bit 2; px 101 gives column 50, so
        // byte 2 * 115 + 50 = 280 is read.
        const int y = py / 2;
        const int row = y / 8;
        const auto bit = static_cast<std::uint8_t>(1u << (y % 8));
        for (int px = 0; px < picture.width(); ++px) {
            const int c = px / 2;
            const int at = row * CaptureColumns + c;
            // Pixels past the capture's rows or columns come out white, and the check keeps the
            // index inside the buffer.
            const bool dark = row < CaptureRows && c < CaptureColumns &&
                              (capture[static_cast<std::size_t>(at)] & bit);
            line[px] = dark ? Black : White;
        }
    }
}

ScreenOutcome FetchScreen(DeviceLink& link, QImage& picture) {
    const ScreenOutcome outcome = link.RequestScreen();
    // Any other outcome leaves the picture exactly as it was.
    if (outcome == ScreenOutcome::Complete)
        DrawCapture(
            std::span<const std::uint8_t, CaptureBytes>(link.captureBuffer().data(), CaptureBytes),
            picture);
    return outcome;
}

std::vector<std::uint8_t> EncodeBmp(const QImage& picture) {
    // The conversion makes every scan line an array of QRgb whatever format the caller passed.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const auto width = static_cast<std::uint32_t>(image.width());
    const auto height = static_cast<std::uint32_t>(image.height());
    // Example: a width of 228 needs 29 bytes, padded to 32, since (228 + 31) / 32 * 4 = 32.
    const std::uint32_t stride = (width + 31) / 32 * 4; // rows padded to 4 bytes
    constexpr std::uint32_t HeadersSize = 14 + 40;
    constexpr std::uint32_t PaletteSize = 2 * 4;
    constexpr std::uint32_t PixelsOffset = HeadersSize + PaletteSize;
    const std::uint32_t imageSize = stride * height;
    constexpr std::uint32_t PixelsPerMetre = 2835; // 72 dpi

    std::vector<std::uint8_t> out;
    out.reserve(PixelsOffset + imageSize);
    // BITMAPFILEHEADER
    out.push_back('B');
    out.push_back('M');
    // The total file size is the pixel offset plus all rows: 62 + 32 * 128 = 4158 for 228 x 128.
    putLe32(out, PixelsOffset + imageSize);
    putLe16(out, 0);
    putLe16(out, 0);
    putLe32(out, PixelsOffset);
    // BITMAPINFOHEADER; a positive height means bottom-up rows.
    putLe32(out, 40);
    putLe32(out, width);
    putLe32(out, height);
    putLe16(out, 1); // planes
    putLe16(out, 1); // bits per pixel
    putLe32(out, 0); // BI_RGB
    putLe32(out, imageSize);
    putLe32(out, PixelsPerMetre);
    putLe32(out, PixelsPerMetre);
    putLe32(out, 2); // colours used
    putLe32(out, 0); // all important
    // Palette, blue green red reserved: 0 black, 1 white.
    for (std::uint8_t v : {0x00, 0xFF}) {
        out.insert(out.end(), {v, v, v, 0});
    }
    // y-- > 0 runs y from height - 1 down to 0, which writes rows bottom-up and also ends at once
    // when height is 0.
    for (std::uint32_t y = height; y-- > 0;) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(y)));
        const std::size_t start = out.size();
        out.resize(start + stride, 0);
        for (std::uint32_t x = 0; x < width; ++x) {
            // A set bit picks palette entry 1, white; the leftmost pixel goes in the highest bit
            // of each byte.
            if (qGray(line[x]) >= 128)
                out[start + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
    }
    return out;
}

} // namespace corbel
