#include "firmware/container.h"

#include <cstring>

#include <string.h> // memmem

namespace corbel {

std::array<std::uint8_t, ContainerMarkerSize> ContainerMarker() {
    // Read through volatile pointers so the compiler cannot fold the two
    // pieces into one five-byte constant inside the program.
    static const char head[] = "H";
    static const char tail[] = "TRSW";
    const char* volatile h = head;
    const char* volatile t = tail;
    std::array<std::uint8_t, ContainerMarkerSize> m{};
    m[0] = static_cast<std::uint8_t>(h[0]);
    for (std::size_t k = 0; k < 4; ++k) m[k + 1] = static_cast<std::uint8_t>(t[k]);
    return m;
}

void DescrambleImage(std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= DescrambleKey(i);
}

std::ptrdiff_t FindContainer(std::span<const std::uint8_t> file) {
    if (file.size() < 6) return -1;
    const auto marker = ContainerMarker();
    // Positions 0..size-6 only: the marker must end before the last byte.
    const void* hit = ::memmem(file.data(), file.size() - 1, marker.data(), marker.size());
    return hit ? static_cast<const std::uint8_t*>(hit) - file.data() : -1;
}

} // namespace corbel
