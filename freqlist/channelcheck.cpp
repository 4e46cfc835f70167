/*
 * Decides whether the radio would store a channel exactly as the list gives it. The frequency must
 * lie in the band and on the raster, and the name and type must be printable ASCII once their end
 * padding is removed. ChannelsRadioWouldChange gathers these problems into one line per channel,
 * and RefusalText turns those lines into the upload's refusal. SameOnRadio and ChangedChannels
 * compare records the way the radio shows them, using the same padding rule as ShownText.
 */
#include "freqlist/channelcheck.h"

#include <algorithm>
#include <cstring>

namespace corbel {

namespace {
bool printableAscii(unsigned c) {
    return c >= 0x20 && c <= 0x7E;
}
constexpr int ShortTextSize = 6;
constexpr int MostRefusalLines = 10;
} // namespace

QString MegahertzText(std::int32_t khz) {
    // The value is widened before negating, so the lowest int32 value does not overflow.
    const std::int64_t v = khz;
    const std::int64_t a = v < 0 ? -v : v;
    // The kHz part is zero-padded to three digits: 121500 gives "121.500", 5 gives "0.005" and
    // -1500 gives "-1.500".
    return QStringLiteral("%1%2.%3")
        .arg(v < 0 ? "-" : "")
        .arg(a / 1000)
        .arg(a % 1000, 3, 10, QLatin1Char('0'));
}

QString FrequencyProblem(std::int32_t khz) {
    if (khz < LowestFrequency || khz > HighestFrequency)
        return QStringLiteral("%1 is outside %2 to %3")
            .arg(MegahertzText(khz), MegahertzText(LowestFrequency),
                 MegahertzText(HighestFrequency));
    // Negative values were already refused by the range check. In range, 121510 % 25 is 10, so it
    // is refused, while 121525 passes.
    if (khz % FrequencyRaster != 0)
        return QStringLiteral("%1 is not on the 25 kHz step").arg(MegahertzText(khz));
    return {};
}

QByteArray ShownText(const char (&chars)[6]) {
    QByteArray text(chars, ShortTextSize);
    // Radios pad with NULs, the editor and files with blanks, in any mix.
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\0')) text.chop(1);
    return text;
}

QString ShortTextProblem(const char* what, const char (&chars)[6]) {
    const QByteArray text = ShownText(chars);
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return printableAscii(static_cast<unsigned char>(c)); }))
        return {};
    return QStringLiteral("the %1 holds a character outside printable ASCII").arg(what);
}

QString ShortTextProblem(const char* what, const QString& text) {
    // Characters past the sixth are never stored, so only the first six are checked.
    const QString stored = text.left(ShortTextSize);
    if (std::all_of(stored.begin(), stored.end(),
                    [](QChar c) { return printableAscii(c.unicode()); }))
        return {};
    return QStringLiteral("the %1 holds a character outside printable ASCII").arg(what);
}

QStringList ChannelsRadioWouldChange(const FrequencyTable& table, const std::vector<bool>* only) {
    QStringList lines;
    for (int n = 0; n < ChannelCount; ++n) {
        const auto i = static_cast<std::size_t>(n);
        // An `only` vector shorter than ChannelCount leaves the channels past its end unchecked.
        if (only && (i >= only->size() || !(*only)[i])) continue;
        const ChannelRecord& r = table[static_cast<std::size_t>(n)];
        QStringList problems;
        for (const QString& p : {FrequencyProblem(r.frequency), ShortTextProblem("name", r.name),
                                 ShortTextProblem("type", r.type)})
            if (!p.isEmpty()) problems << p;
        if (!problems.isEmpty())
            lines << QStringLiteral("Channel %1: %2")
                         .arg(n + 1)
                         .arg(problems.join(QStringLiteral("; ")));
    }
    return lines;
}

QString RefusalText(const QStringList& problems) {
    QStringList lines;
    // With 13 problems there are ten lines, then "3 more channels likewise.", then "Nothing was
    // sent.". A single problem joins with a space into one paragraph, and no problems leave just
    // the last sentence.
    for (qsizetype i = 0; i < problems.size() && i < MostRefusalLines; ++i)
        lines << problems[i] + u'.';
    if (problems.size() > MostRefusalLines)
        lines
            << QStringLiteral("%1 more channels likewise.").arg(problems.size() - MostRefusalLines);
    lines << QStringLiteral("Nothing was sent.");
    return lines.join(problems.size() == 1 ? QStringLiteral(" ") : QStringLiteral("\n"));
}

bool SameOnRadio(const ChannelRecord& a, const ChannelRecord& b) {
    // The length bytes are not compared, so two records that differ only in length count as the
    // same.
    return a.frequency == b.frequency && ShownText(a.name) == ShownText(b.name) &&
           ShownText(a.type) == ShownText(b.type);
}

QList<ChannelChange> ChangedChannels(const FrequencyTable& radio, const FrequencyTable& list,
                                     const std::vector<bool>* only) {
    QList<ChannelChange> changes;
    for (int n = 0; n < ChannelCount; ++n) {
        const auto i = static_cast<std::size_t>(n);
        if (only && (i >= only->size() || !(*only)[i])) continue;
        if (!SameOnRadio(radio[i], list[i])) changes.append({n + 1, radio[i], list[i]});
    }
    return changes;
}

QString RecordText(const ChannelRecord& record) {
    QString text = MegahertzText(record.frequency);
    for (const QByteArray& part : {ShownText(record.name), ShownText(record.type)})
        text += u' ' + (part.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(part));
    return text;
}

} // namespace corbel
