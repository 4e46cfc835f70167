// Makes the sample firmware image packed into the program by default:
// about 90 KB of deterministic filler with the application name and the
// version as length-prefixed texts where the update dialog reads them, and
// some pages of only 0xFF bytes that the update skips. Its name, "SAMPL",
// is one no real unit holds, so the update asks before it writes the sample
// over a unit's firmware.
//
//   corbel-mkimage <output file> [name (5 chars)] [version (6 chars)]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t ImageLength = 90958; // 90971-byte container
constexpr std::size_t Page = 256;

// Pages (0-based from the image start, page p at flash address
// 0x1000 + 256 p) left at 0xFF: 3, 4, 37 and 200 lie inside sectors that
// are written; 48 (0x4000) and 240 (0x10000) begin a 4 KiB and a 32 KiB
// sector whose other pages hold data, so the update must erase those
// sectors although their first page is skipped; 96..111 is a whole 4 KiB
// sector that is never touched.
bool blankPage(std::size_t page) {
    return page == 3 || page == 4 || page == 37 || page == 48 || page == 200 || page == 240 ||
           (page >= 96 && page <= 111);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s <output> [name] [version]\n", argv[0]);
        return 2;
    }
    const std::string name = argc > 2 ? argv[2] : "SAMPL";
    const std::string version = argc > 3 ? argv[3] : "1.2.04";
    if (name.size() != 5 || version.size() != 6) {
        std::fprintf(stderr, "%s: the name takes 5 characters, the version 6\n", argv[0]);
        return 2;
    }

    std::vector<std::uint8_t> image(ImageLength);
    std::uint32_t state = 0x2F6E2B1u; // xorshift32: same image on every build
    for (std::size_t i = 0; i < image.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[i] = static_cast<std::uint8_t>(state >> 11);
    }
    for (std::size_t p = 0; p * Page < image.size(); ++p) {
        if (!blankPage(p)) continue;
        std::memset(image.data() + p * Page, 0xFF, std::min(Page, image.size() - p * Page));
    }
    // Start vector, then the texts the dialog reads back from the unit.
    const std::uint8_t start[4] = {0x0C, 0x94, 0x30, 0x10};
    std::memcpy(image.data(), start, 4);
    image[4] = 5;
    std::memcpy(image.data() + 5, name.data(), 5);
    image[10] = 6;
    std::memcpy(image.data() + 11, version.data(), 6);

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    if (std::fclose(out) != 0 || !ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
