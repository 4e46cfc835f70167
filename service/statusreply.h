#pragma once

// The 13 bytes of the last status reply, as every service tool reads them:
//
//   bytes 0-1   ADC channel 1  receiver level       (unsigned for the scans)
//   bytes 2-3   ADC channel 2  supply voltage       (unsigned for the voltage)
//   bytes 4-5   ADC channel 3
//   bytes 6-7   ADC channel 4
//   bytes 8-9   ADC channel 5
//   bytes 10-11 ADC channel 6
//   byte  12    not interpreted
//
// Every word is 16-bit little-endian. The ADC window shows all six signed.

#include <array>
#include <cstdint>

namespace corbel {

using StatusReply = std::array<std::uint8_t, 13>;

constexpr int AdcChannels = 6;
constexpr int AdcReceiverLevel = 1; // channel numbers, 1-based as on the window
constexpr int AdcSupplyVoltage = 2;

// Channel 1..6 as an unsigned 16-bit word.
constexpr std::uint16_t AdcWord(const StatusReply& reply, int channel) {
    const int at = 2 * (channel - 1);
    return static_cast<std::uint16_t>(reply[at] | (reply[at + 1] << 8));
}

// Channel 1..6 as a signed 16-bit number.
constexpr std::int16_t AdcSigned(const StatusReply& reply, int channel) {
    return static_cast<std::int16_t>(AdcWord(reply, channel));
}

constexpr std::uint16_t ReceiverLevel(const StatusReply& reply) {
    return AdcWord(reply, AdcReceiverLevel);
}
constexpr std::uint16_t SupplyVoltageWord(const StatusReply& reply) {
    return AdcWord(reply, AdcSupplyVoltage);
}

} // namespace corbel
