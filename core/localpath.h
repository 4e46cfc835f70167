#pragma once

// File names and settings text as the system stores them: 8-bit strings
// that are usually, but not always, UTF-8. A name written in another
// encoding (a Latin-1 "Liste-M\xe4rz.dat") must still reach its file, so
// each byte that is not part of valid UTF-8 is kept in the QString as the
// lone surrogate U+DC80 + byte and turned back into that byte on the way out.

#include <string>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace corbel {

QString FromLocalBytes(QByteArrayView bytes);
QByteArray ToLocalBytes(const QString& text);

// The file name as the system sees it.
inline std::string LocalPath(const QString& path) {
    return ToLocalBytes(path).toStdString();
}

} // namespace corbel
