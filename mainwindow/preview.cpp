#include "mainwindow/preview.h"

#include "mainwindow/stored_text.h"
#include "store/line_file.h"

QString StoredFileText(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  QString text = StoredBytesToText(bytes);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}
