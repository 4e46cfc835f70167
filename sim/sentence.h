#pragma once

// SL30/SL40 sentences as the radio takes them: "$PMRRC" or "$PMRRV", a
// body, two checksum characters, CR LF. Pure functions, no state.

#include <cstdint>
#include <string>
#include <string_view>

namespace corbel::sim {

// Sum modulo 256 of the body (the characters after the six-character prefix).
std::uint8_t sentenceSum(std::string_view body);
// The two characters that carry a sum: upper nibble + 0x30, lower nibble + 0x30.
std::string sumCharacters(std::uint8_t sum);
// Two frequency characters: (MHz - 48), then 48 + 25 kHz steps within the MHz.
// False when they stand for no frequency of the band (108.000 to 136.975 MHz).
bool decodeFrequency(char first, char second, std::int32_t& kHz);
// "124.800"
std::string frequencyText(std::int32_t kHz);

struct Sentence {
    enum class Kind : std::uint8_t { SetActive, SetStandby, ListHeader, ListEntry, Unknown };
    Kind kind = Kind::Unknown;
    bool sl30 = false;    // "$PMRRV" (SL30) or "$PMRRC" (SL40)
    std::string message;  // the two message characters, e.g. "42"
    std::int32_t kHz = 0; // SetActive, SetStandby, ListEntry
    char flag = 0;        // the character after a set frequency, e.g. 'N'
    int list = 0;         // ListHeader, ListEntry: list number
    int index = 0;        // ListEntry: 0 to 15
    std::string name;     // ListHeader
};

struct ParsedSentence {
    bool good = false;
    std::string error; // why it is not good
    Sentence sentence;
};

// Takes one sentence as it came, CR LF included.
ParsedSentence parseSentence(std::string_view line);
// One line for the log, e.g. "SL30 set active 124.800 (N)".
std::string describe(const Sentence& s);

} // namespace corbel::sim
