// The firmware container loader: the program searches its own file for the
// marker and takes the scrambled image behind it.
//
// The input is the file (the fuzzer's seeds carry a marker). The loader must
// find the first marker at 0..size-6 and nowhere else, take no more than the
// length field, the file and the image buffer allow, leave the rest of the
// image erased (0xFF), and read the same from a real file as from memory.
// The version text never runs past its six characters.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "firmware/container.h"
#include "firmware/image.h"
#include "fuzzsupport.h"

using namespace corbel;
using namespace corbel::fuzz;

namespace {

// The marker, spelt out here; the program joins it at run time.
constexpr std::uint8_t Marker[5] = {'H', 'T', 'R', 'S', 'W'};

std::ptrdiff_t firstMarker(const std::uint8_t* data, std::size_t size) {
    for (std::size_t p = 0; p + 6 <= size; ++p)
        if (std::memcmp(data + p, Marker, 5) == 0) return static_cast<std::ptrdiff_t>(p);
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once: each image owns a 4 MiB read buffer.
    static auto* fromMemory = new FirmwareImage;
    static auto* fromFile = new FirmwareImage;

    FUZZ_CHECK(std::equal(Marker, Marker + 5, ContainerMarker().begin()));

    // An exact-size copy, so ASan sees any read past the file's end.
    std::vector<std::uint8_t> file(data, data + size);
    const std::ptrdiff_t want = firstMarker(file.data(), file.size());
    FUZZ_CHECK(FindContainer(file) == want);

    const bool found = fromMemory->LoadFromMemory(file);
    FUZZ_CHECK(found == (want >= 0));
    std::size_t count = 0;
    if (found) {
        const auto p = static_cast<std::size_t>(want);
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k)
            if (p + 5 + k < size) n |= std::uint32_t{file[p + 5 + k]} << (8 * k);
        const std::size_t start = p + ContainerHeaderSize;
        const auto length = static_cast<std::int32_t>(n);
        // A length of 0 or less, or one past the file's end, is refused whole.
        const bool damaged =
            length <= 0 || start > size || static_cast<std::size_t>(length) > size - start;
        FUZZ_CHECK(fromMemory->Damaged() == damaged);
        FUZZ_CHECK(fromMemory->ContainerLength() == length);
        if (!damaged) count = std::min(static_cast<std::size_t>(length), FirmwareImageSize);
        for (std::size_t i = 0; i < count; ++i)
            FUZZ_CHECK(fromMemory->image[i] == (file[start + i] ^ DescrambleKey(i)));
    }
    FUZZ_CHECK(std::all_of(fromMemory->image.begin() + static_cast<std::ptrdiff_t>(count),
                           fromMemory->image.end(), [](std::uint8_t b) { return b == 0xFF; }));
    FUZZ_CHECK(fromMemory->VersionText().size() <= 6);

    // The same through the file reader the program uses on itself.
    const std::string path = ScratchDir() + "/program";
    WriteWholeFile(path, file);
    fromFile->executablePath = QString::fromStdString(path);
    FUZZ_CHECK(fromFile->LoadFirmwareImage() == found);
    FUZZ_CHECK(fromFile->image == fromMemory->image);

    // Scrambling is its own inverse.
    std::vector<std::uint8_t> twice = file;
    DescrambleImage(twice);
    DescrambleImage(twice);
    FUZZ_CHECK(twice == file);
    return 0;
}
