#pragma once

// The supply voltage as the voltage calibration window shows it, without
// the window (corbel-cli prints it too).

#include <cstdint>

#include <QString>

namespace corbel {

// The supply voltage word in hundredths of a volt, as the voltage window
// counts it: w * 1000 / 282.
inline std::uint32_t SupplyHundredthsOfVolts(std::uint16_t word) {
    return std::uint32_t{word} * 1000u / 282u;
}

// The supply voltage word as the voltage window shows it: w * 1000 / 282
// hundredths of a volt, at least one digit before the point ("0.03V").
QString VoltageText(std::uint16_t word);

} // namespace corbel
