/*
 * Formats the supply word as volts with two decimals: word 10 gives 35 hundredths, padded to
 * "035", then "0.35V".
 */
#include "service/voltagetext.h"

namespace corbel {

QString VoltageText(std::uint16_t word) {
    const std::uint32_t hundredths = SupplyHundredthsOfVolts(word);
    QString text = QString::number(hundredths);
    while (text.size() < 3) text.prepend(QLatin1Char('0'));
    text.insert(text.size() - 2, QLatin1Char('.'));
    return text + QLatin1Char('V');
}

} // namespace corbel
