// Stored bytes and fields from mail as the windows show them: the text of bytes a record
// or a message file holds, and fields without the characters that reorder text.
#pragma once

#include <QChar>
#include <QString>

#include <string_view>

// Stored bytes as text: valid UTF-8 as UTF-8, anything else as Windows-1252.
QString StoredBytesToText(std::string_view bytes);

// Whether `c` reorders the text around it: the bidi embeddings and overrides U+202A-U+202E,
// the isolates U+2066-U+2069 and the marks U+200E, U+200F and U+061C.
bool IsBidiControl(QChar c);
// A field from mail (subject, name, address, file name) as a window shows it: without bidi
// control characters, so that no override can reverse a part of it or the text beside it
// ("Payment " U+202E "fdp.exe" would read "Payment exe.pdf").
QString ShownMailText(QString text);
