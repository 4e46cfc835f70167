#include "freqlist/channeltext.h"

#include <algorithm>

#include "freqlist/freqtable.h"

namespace corbel {

namespace {
constexpr int ShortTextSize = 6;
} // namespace

QString ShortText(const char* chars, std::uint8_t length) {
    // A length above 6 can come from a file; the field holds six at most.
    return QString::fromLatin1(chars, std::min<int>(length, ShortTextSize));
}

QString ChannelLine(const ChannelRecord& record, int index) {
    const std::int32_t mhz = record.frequency / 1000;
    const std::int32_t khz = record.frequency % 1000;
    return QString::number(index + 1) + QStringLiteral(" - ") + QString::number(mhz) + u'.' +
           QStringLiteral("%1").arg(khz < 0 ? -khz : khz, 3, 10, QChar(u'0')) +
           QStringLiteral(", ") + ShortText(record.name, record.nameLength) + QStringLiteral(", ") +
           ShortText(record.type, record.typeLength);
}

QString FrequencyFieldText(std::int32_t frequency) {
    // Right-aligned in the six positions, so that a value the field can hold
    // (18000 as " 18.000") reads back as itself; a longer one loses its tail.
    QString digits = QString::number(frequency);
    if (digits.size() > 6) digits.truncate(6);
    digits = digits.rightJustified(6, u' ');
    return digits.left(3) + u'.' + digits.mid(3);
}

std::int32_t ParseFrequencyField(const QString& text) {
    QString s = text;
    if (s.size() >= 4) s.remove(3, 1); // the point
    int i = 0;
    while (i < s.size() && s[i] == u' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    if (i == s.size()) return DefaultFrequency; // blanks or a lone sign
    std::int32_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < u'0' || s[i] > u'9') return DefaultFrequency;
        value = value * 10 + (s[i].unicode() - u'0');
    }
    return negative ? -value : value;
}

void StoreShortText(const QString& text, std::uint8_t& length, char (&chars)[6]) {
    const QByteArray bytes = text.left(ShortTextSize).leftJustified(ShortTextSize, u' ').toLatin1();
    std::copy_n(bytes.constData(), ShortTextSize, chars);
    length = ShortTextSize;
}

} // namespace corbel
