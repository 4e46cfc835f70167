/*
 * Builds SL30/SL40 sentences in a fixed 40-character buffer, computing the two frequency
 * characters and the checksum characters that finish() appends after the body.
 */
#include "service/commtests.h"
#include "core/program.h"
#include <algorithm>

namespace corbel {

std::array<char, 2> FrequencyChars(std::int32_t khz) {
    // Example: 123450 kHz gives 123 - 48 = 75, then 48 + 450 / 25 = 66.
    return {static_cast<char>(khz / 1000 - 48), static_cast<char>(48 + (khz % 1000) / 25)};
}

// The sum starts after the six prefix characters, so "$PMRRC" or "$PMRRV" never counts.
std::uint8_t SentenceChecksum(std::string_view sentence) {
    std::uint8_t sum = 0;
    for (std::size_t i = SentencePrefixLength; i < sentence.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(sentence[i]));
    return sum;
}

SentenceBuffer& SentenceBuffer::start(std::string_view prefixAndBody) {
    size_ = 0;
    return add(prefixAndBody);
}

SentenceBuffer& SentenceBuffer::add(std::string_view text) {
    for (const char c : text) add(c);
    return *this;
}

SentenceBuffer& SentenceBuffer::add(char c) {
    // Characters beyond 40 are dropped, so finish() may lose its checksum or CR LF on a long
    // sentence.
    if (size_ < Capacity) chars_[static_cast<std::size_t>(size_++)] = c;
    return *this;
}

SentenceBuffer& SentenceBuffer::addFrequency(std::int32_t khz) {
    const auto chars = FrequencyChars(khz);
    return add(std::string_view(chars.data(), chars.size()));
}

SentenceBuffer& SentenceBuffer::finish() {
    const std::uint8_t sum = SentenceChecksum(text());
    // Example: a sum of 0xA7 gives 0x3A and then 0x37.
    add(static_cast<char>((sum >> 4) + 0x30));
    add(static_cast<char>((sum & 0x0F) + 0x30));
    return add("\r\n");
}

} // namespace corbel
