/*
 * Checks and decodes the radio's text sentences. Each one is "$PMRRV" or "$PMRRC", a two-character
 * message code, its fields, two checksum characters and CR LF. parseSentence checks the framing
 * and the checksum with sentenceSum and sumCharacters, then decodes the fields for each message
 * code, using decodeFrequency for the two-character frequencies. The result has either good set or
 * the reason in error. describe and frequencyText turn a decoded sentence back into readable text,
 * and printable escapes any byte that is not printable ASCII.
 */
#include "sim/sentence.h"

#include <cstdio>

namespace corbel::sim {

namespace {

// Length of "$PMRRV" or "$PMRRC", which the checksum does not cover.
constexpr std::size_t kPrefix = 6;
constexpr std::size_t kSumChars = 2;
constexpr std::size_t kEnd = 2; // CR LF

// Index and list characters run from '0' upward, 16 of them ('0' to '?').
bool smallNumber(char c, int& out) {
    // For example '?' (0x3F) gives 15 and ':' gives 10, while '@' and anything below '0' fail.
    const int v = static_cast<unsigned char>(c) - 0x30;
    if (v < 0 || v > 15) return false;
    out = v;
    return true;
}

std::string printable(std::string_view s) {
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char buf[8];
            // Each such byte becomes four characters, such as "\x0D"; buf holds them plus the
            // terminator.
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        }
    }
    return out;
}

} // namespace

std::uint8_t sentenceSum(std::string_view body) {
    unsigned sum = 0;
    // Summing into unsigned and then narrowing keeps the sum modulo 256.
    for (char c : body) sum += static_cast<unsigned char>(c);
    return static_cast<std::uint8_t>(sum);
}

std::string sumCharacters(std::uint8_t sum) {
    // Each half of the byte is added to '0', so the values 10 to 15 come out as ':' to '?': 0xA3
    // gives ":3".
    return {static_cast<char>(0x30 + (sum >> 4)), static_cast<char>(0x30 + (sum & 0x0F))};
}

bool decodeFrequency(char first, char second, std::int32_t& kHz) {
    // Example: 'L' (76) plus 48 gives 124 MHz, and '4' (52) minus 48 gives 4 steps of 25 kHz, so
    // the result is 124100 kHz. Only 108 to 136 MHz and 0 to 39 steps pass.
    const int mhz = static_cast<unsigned char>(first) + 48;
    const int steps = static_cast<unsigned char>(second) - 48;
    if (mhz < 108 || mhz > 136 || steps < 0 || steps > 39) return false;
    kHz = mhz * 1000 + steps * 25;
    return true;
}

std::string frequencyText(std::int32_t kHz) {
    char buf[24];
    // 124100 gives "124.100"; the %03d keeps leading zeros, so 118025 gives "118.025".
    std::snprintf(buf, sizeof buf, "%d.%03d", kHz / 1000, kHz % 1000);
    return buf;
}

ParsedSentence parseSentence(std::string_view line) {
    ParsedSentence out;
    // Returns a copy of out with good still false; any sentence fields decoded before the failure
    // stay filled.
    auto fail = [&out](std::string why) {
        out.error = std::move(why);
        return out;
    };
    if (line.size() < kEnd || line.substr(line.size() - kEnd) != "\r\n")
        return fail("no CR LF at the end");
    const std::string_view text = line.substr(0, line.size() - kEnd);
    const bool sl30 = text.starts_with("$PMRRV");
    if (!sl30 && !text.starts_with("$PMRRC")) return fail("not an SL30/SL40 sentence");
    // At least the prefix, two message characters and two checksum characters, which is ten
    // characters before CR LF.
    if (text.size() < kPrefix + 2 + kSumChars) return fail("too short");
    const std::string_view body = text.substr(kPrefix, text.size() - kPrefix - kSumChars);
    const std::string_view sum = text.substr(text.size() - kSumChars);
    // The sum covers only the message code and fields, not "$PMRRx" and not the checksum
    // characters themselves.
    const std::string want = sumCharacters(sentenceSum(body));
    if (sum != want)
        return fail("bad checksum '" + printable(sum) + "', expected '" + printable(want) + "'");

    Sentence& s = out.sentence;
    s.sl30 = sl30;
    s.message = std::string(body.substr(0, 2));
    const std::string_view rest = body.substr(2);
    const std::string id = std::string(sl30 ? "V" : "C") + s.message;
    // The same action has a different code for each talker, so the id joins the talker letter to
    // the code: V42 and C00 set active, V29 and C01 set standby.
    if (id == "V42" || id == "C00" || id == "V29" || id == "C01") {
        s.kind =
            id == "V42" || id == "C00" ? Sentence::Kind::SetActive : Sentence::Kind::SetStandby;
        // Exactly two frequency characters and one flag character; the flag is kept undecoded.
        if (rest.size() != 3) return fail("bad length for message " + s.message);
        if (!decodeFrequency(rest[0], rest[1], s.kHz)) return fail("bad frequency characters");
        s.flag = rest[2];
    } else if (id == "C04") {
        s.kind = Sentence::Kind::ListHeader;
        if (rest.empty() || !smallNumber(rest[0], s.list)) return fail("bad list number");
        // The name is whatever follows the list number and may be empty.
        s.name = std::string(rest.substr(1));
    } else if (id == "C05") {
        s.kind = Sentence::Kind::ListEntry;
        if (rest.size() != 4) return fail("bad length for message " + s.message);
        if (!smallNumber(rest[0], s.list)) return fail("bad list number");
        if (!smallNumber(rest[1], s.index)) return fail("bad entry index");
        if (!decodeFrequency(rest[2], rest[3], s.kHz)) return fail("bad frequency characters");
    } else {
        // An unknown message code still counts as a good sentence. Its fields are stored already
        // escaped in name, which describe prints without escaping again.
        s.kind = Sentence::Kind::Unknown;
        s.name = printable(rest);
    }
    out.good = true;
    return out;
}

std::string describe(const Sentence& s) {
    const std::string talker = s.sl30 ? "SL30" : "SL40";
    switch (s.kind) {
    case Sentence::Kind::SetActive:
        // {&s.flag, 1} views the single flag character so printable can escape it.
        return talker + " set active " + frequencyText(s.kHz) + " (" + printable({&s.flag, 1}) +
               ")";
    case Sentence::Kind::SetStandby:
        return talker + " set standby " + frequencyText(s.kHz) + " (" + printable({&s.flag, 1}) +
               ")";
    case Sentence::Kind::ListHeader:
        return talker + " list " + std::to_string(s.list) + " header '" + printable(s.name) + "'";
    case Sentence::Kind::ListEntry:
        return talker + " list " + std::to_string(s.list) + " entry " + std::to_string(s.index) +
               " " + frequencyText(s.kHz);
    case Sentence::Kind::Unknown:
        break;
    }
    return talker + " message " + printable(s.message) + " '" + s.name + "' (not understood)";
}

} // namespace corbel::sim
