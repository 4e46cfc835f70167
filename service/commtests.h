#pragma once

// "COMM Tests": Fixed SL30/SL40 test sentences and device commands, one button each.
//
// An SL30/SL40 sentence on the wire:
//
//   "$PMRRC" or "$PMRRV" | body | 2 checksum characters | CR LF
//
// The checksum is the sum (mod 256) of the body's character codes, written as
// its upper and lower four bits, each plus 0x30 (so 10..15 give ":" .. "?").
// A frequency F in kHz is written as two characters: (F div 1000) - 48, then
// 48 + (F mod 1000) div 25.

#include "service/onecommand.h"
#include <array>
#include <cstdint>
#include <string_view>

namespace corbel {

struct Program;

constexpr int SentencePrefixLength = 6;

std::array<char, 2> FrequencyChars(std::int32_t khz);
// Sum of the character codes after the prefix, modulo 256.
std::uint8_t SentenceChecksum(std::string_view sentence);

// The sentence buffer: at most 40 characters, whatever goes beyond is dropped.
class SentenceBuffer {
  public:
    static constexpr int Capacity = 40;

    SentenceBuffer& start(std::string_view prefixAndBody);
    SentenceBuffer& add(std::string_view text);
    SentenceBuffer& add(char c);
    SentenceBuffer& addFrequency(std::int32_t khz);
    // Appends the two checksum characters, then CR LF.
    SentenceBuffer& finish();

    std::string_view text() const { return {chars_.data(), static_cast<std::size_t>(size_)}; }
    const std::uint8_t* bytes() const {
        return reinterpret_cast<const std::uint8_t*>(chars_.data());
    }
    int size() const { return size_; }

  private:
    std::array<char, Capacity> chars_{};
    int size_ = 0;
};

} // namespace corbel
