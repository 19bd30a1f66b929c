// Texts, codes and modifiers between the Mac side and Qt.
#include <QString>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/CoreFoundation.h"
#include "toolbox/ToolboxPrivate.h"

namespace tessivane::platform::toolbox {

// Converts modifier bits, four-character codes and text between their Mac and Qt forms. Text
// passes through Core Foundation in both directions, with UTF-8 as the bridge to QString, so no
// Mac Roman table is kept here. The two modifier functions must stay mirror images: Command pairs
// with Qt's Control, and Control with Qt's Meta.
UInt32 carbonModifiers(Qt::KeyboardModifiers m) {
  UInt32 r = 0;
  if (m & Qt::ShiftModifier) r |= shiftKey;
  if (m & Qt::AltModifier) r |= optionKey;
  if (m & Qt::ControlModifier) r |= cmdKey;
  if (m & Qt::MetaModifier) r |= controlKey;
  return r;
}

Qt::KeyboardModifiers qtModifiers(UInt32 m) {
  Qt::KeyboardModifiers r;
  if (m & shiftKey) r |= Qt::ShiftModifier;
  if (m & optionKey) r |= Qt::AltModifier;
  if (m & cmdKey) r |= Qt::ControlModifier;
  if (m & controlKey) r |= Qt::MetaModifier;
  return r;
}

OSType fourCharCode(const QString& text) {
  if (text.isEmpty()) return 0;
  // "ok" becomes the bytes 6F 6B 20 20, so the code is 0x6F6B2020; empty text has already given 0,
  // not four blanks.
  QByteArray bytes = text.left(4).toLatin1();
  while (bytes.size() < 4) bytes.append(' ');
  return (OSType(UInt8(bytes[0])) << 24) | (OSType(UInt8(bytes[1])) << 16) |
         (OSType(UInt8(bytes[2])) << 8) | OSType(UInt8(bytes[3]));
}

QString fourCharText(OSType code) {
  const char bytes[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
  return QString::fromLatin1(bytes, 4);
}

QString toQString(CFStringRef string) {
  if (!string) return {};
  const CFIndex length = CFStringGetLength(string);
  // A UTF-16 unit needs at most three bytes in UTF-8, so four each plus the terminator is enough.
  std::vector<char> buffer(std::size_t(length) * 4 + 1);
  if (!CFStringGetCString(string, buffer.data(), CFIndex(buffer.size()), kCFStringEncodingUTF8))
    return {};
  return QString::fromUtf8(buffer.data());
}

QString macRomanToQString(const char* bytes, int length) {
  QString result;
  for (int at = 0; at < length; at += 255) {
    // A Pascal string's length byte stops at 255, so 600 bytes go as 255, 255 and 90. Mac Roman
    // has one byte per character, so no cut splits one.
    Str255 piece;
    const int n = std::min(255, length - at);
    piece[0] = static_cast<unsigned char>(n);
    std::memcpy(piece + 1, bytes + at, std::size_t(n));
    CFStringRef s = CFStringCreateWithPascalString(nullptr, piece, kCFStringEncodingMacRoman);
    result += toQString(s);
    CFRelease(s);
  }
  return result;
}

QByteArray qStringToMacRoman(const QString& text) {
  QByteArray result;
  // Converting one unit at a time confines a failure to a single '?'.
  for (QChar ch : text) {
    const QByteArray utf8 = QString(ch).toUtf8();
    CFStringRef s = CFStringCreateWithCString(nullptr, utf8.constData(), kCFStringEncodingUTF8);
    Str255 out;
    if (s && CFStringGetPascalString(s, out, sizeof out, kCFStringEncodingMacRoman) && out[0])
      result.append(reinterpret_cast<const char*>(out + 1), out[0]);
    else
      result.append('?');
    if (s) CFRelease(s);
  }
  return result;
}

}  // namespace tessivane::platform::toolbox
