/*
 * Turns the bytes a record or message file holds into QString, trying ASCII, then UTF-8, then
 * Windows-1252, and strips bidi control characters from mail fields before they are shown.
 */
#include "mainwindow/stored_text.h"

#include "mail/mx_charset.h"
#include "mail/mx_text.h"

namespace {

bool IsAscii(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

QString StoredBytesToText(std::string_view bytes) {
  // Pure ASCII decodes the same in every one of these charsets, so the cheap Latin-1 decoder
  // serves it without the UTF-8 check.
  if (IsAscii(bytes))
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (IsValidUtf8(bytes)) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  const std::string utf8 = Windows1252ToUtf8(bytes);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

bool IsBidiControl(QChar c) {
  return IsBidiControl(static_cast<char32_t>(c.unicode()));
}

QString ShownMailText(QString text) {
  text.removeIf([](QChar c) { return IsBidiControl(c); });
  return text;
}
