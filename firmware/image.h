#pragma once

// The firmware image carried inside the program (see container.h for the
// container that holds it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <QString>

#include "firmware/container.h"

namespace corbel {

class FirmwareImage {
  public:
    FirmwareImage();
    explicit FirmwareImage(QString path);

    // File the container is read from (the running executable).
    QString executablePath;

    // Refills the image buffer from executablePath; true when a container
    // was found. Throws EInOutError when the file cannot be read.
    bool LoadFirmwareImage();
    // The same from a file already in memory.
    bool LoadFromMemory(std::span<const std::uint8_t> file);
    // The image buffer erased, nothing loaded.
    void Erase();

    // The container found has a length of 0 or less, or one that runs past
    // the end of its file: nothing of it is taken, the buffer stays erased.
    bool Damaged() const { return damaged_; }
    std::int32_t ContainerLength() const { return length_; }
    // "The image in <file> is damaged (length N). Nothing was written."
    QString DamagedText(const QString& file) const;

    // Length-prefixed version text at image offsets 10..16.
    QString VersionText() const;

    // Offset k stands for flash address 0x1000 + k; 0xFF = erased.
    std::array<std::uint8_t, FirmwareImageSize> image;

  private:
    std::unique_ptr<std::uint8_t[]> readBuffer_; // scratch, allocated once
    bool damaged_ = false;
    std::int32_t length_ = 0;
};

} // namespace corbel
