// Mac Roman text to Unicode and back. Not for the plug-in: it speaks Qt.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessivane::platform::foundation {

// Every byte has a character, so decoding never fails.
QString fromMacRoman(const QByteArray& bytes);
// Empty when a character has no Mac Roman byte.
std::optional<QByteArray> toMacRoman(const QString& text);

}  // namespace tessivane::platform::foundation
