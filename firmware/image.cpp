#include "firmware/image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QFile>

#include "core/ioerror.h"

#include <fcntl.h>
#include <unistd.h>

namespace corbel {

namespace {

[[noreturn]] void raiseIoError(int err, const QByteArray& path) {
    throw EInOutError::fromErrno(err, path.toStdString());
}

std::uint32_t readLe32(std::span<const std::uint8_t> file, std::size_t pos) {
    // Bytes past the end of the file count as 0.
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        if (pos + k < file.size()) v |= std::uint32_t{file[pos + k]} << (8 * k);
    }
    return v;
}

} // namespace

FirmwareImage::FirmwareImage() : readBuffer_(new std::uint8_t[FirmwareReadBufferSize]) {
    image.fill(0xFF);
}

FirmwareImage::FirmwareImage(QString path) : FirmwareImage() {
    executablePath = std::move(path);
}

void FirmwareImage::Erase() {
    image.fill(0xFF);
    damaged_ = false;
    length_ = 0;
}

bool FirmwareImage::LoadFromMemory(std::span<const std::uint8_t> file) {
    Erase();
    const std::ptrdiff_t found = FindContainer(file);
    if (found < 0) return false;
    const auto p = static_cast<std::size_t>(found);
    const auto n = static_cast<std::int32_t>(readLe32(file, p + 5));
    length_ = n;
    // The reserved value at p + 9 is not used.
    const std::size_t start = p + ContainerHeaderSize;
    // A cut-off or meaningless container is no image: padded with blank
    // bytes it would be written as one.
    if (n <= 0 || start > file.size() || static_cast<std::size_t>(n) > file.size() - start) {
        damaged_ = true;
        return true;
    }
    // The buffer takes the first 128 KiB of a longer one.
    const std::size_t count = std::min(static_cast<std::size_t>(n), image.size());
    std::copy_n(file.data() + start, count, image.data());
    DescrambleImage(std::span(image.data(), count));
    return true;
}

QString FirmwareImage::DamagedText(const QString& file) const {
    return QStringLiteral("The image in %1 is damaged (length %2). Nothing was written.")
        .arg(file)
        .arg(length_);
}

bool FirmwareImage::LoadFirmwareImage() {
    const QByteArray name = QFile::encodeName(executablePath);
    const UniqueFd file(OpenForReading(name.toStdString()));
    const ssize_t got = ReadFully(file.fd, readBuffer_.get(), FirmwareReadBufferSize);
    if (got < 0) raiseIoError(errno, name);
    const auto size = static_cast<std::size_t>(got);
    return LoadFromMemory(std::span<const std::uint8_t>(readBuffer_.get(), size));
}

QString FirmwareImage::VersionText() const {
    // Room for six characters, whatever the length byte says.
    const std::size_t length = std::min<std::size_t>(image[10], 6);
    return QString::fromLatin1(reinterpret_cast<const char*>(image.data() + 11),
                               static_cast<qsizetype>(length));
}

} // namespace corbel
