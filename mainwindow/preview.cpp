/*
 * Reads a stored line file for the preview, whole or up to a byte limit, and turns CR LF and lone
 * CR line ends into LF.
 */
#include "mainwindow/preview.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "mail/mx_exception.h"
#include "mainwindow/stored_text.h"
#include "store/line_file.h"
#include "text/utf8.h"

QString StoredFileText(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  QString text = StoredBytesToText(bytes);
  // CR LF goes first so it becomes a single LF. Replacing lone CR first would turn each CR LF into
  // two LFs.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

QString StoredFileHead(const std::string& path, std::size_t max_bytes, bool& whole) {
  const auto failure = [&path](const char* what, int error) {
    return EMxException(std::string(what) + " '" + path + "': " + std::strerror(error));
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) throw failure("Cannot open file", errno ? errno : ENOENT);
  // One byte past the limit tells "exactly max_bytes" from "longer". With max 100, a 100-byte file
  // is whole, while a 150-byte file reads 101 bytes and is cut back.
  std::string bytes(max_bytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A short read sets only eof and fail, so only bad() counts as an error.
  if (in.bad()) throw failure("Cannot read file", errno);
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  whole = bytes.size() <= max_bytes;
  if (!whole) bytes.resize(Utf8CharStart(bytes, max_bytes));
  QString text = StoredBytesToText(bytes);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}
