#include "store/error_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mail/mx_exception.h"

std::string ErrorLogPath(const std::string& program_folder) {
  std::string folder = program_folder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "error.txt";
}

std::string ErrorLogEntry(const QDateTime& now, const TDateFormats& formats,
                          const std::string& user_name, const std::string& message) {
  std::string text = message;
  const std::size_t line_feed = text.find('\n');
  if (line_feed != std::string::npos) {
    // The CR of a CR LF goes with it; a bare LF takes nothing else along.
    const bool with_cr = line_feed > 0 && text[line_feed - 1] == '\r';
    const std::size_t start = with_cr ? line_feed - 1 : line_feed;
    text.replace(start, line_feed + 1 - start, " ");
  }
  std::string entry = formats.Locale.toString(now.date(), formats.DateFormat).toStdString();
  entry += ",";
  entry += formats.Locale.toString(now.time(), formats.TimeFormat).toStdString();
  entry += "," + user_name + "," + text;
  if (entry.empty() || entry.back() != '\n') entry += "\r\n";
  return entry;
}

void AppendErrorLog(const std::string& program_folder, const std::string& user_name,
                    const std::string& message) {
  const std::string path = ErrorLogPath(program_folder);
  const std::string entry =
      ErrorLogEntry(QDateTime::currentDateTime(), TDateFormats::System(), user_name, message);
  // The log may carry server replies and account names: readable by its owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "ab");
  if (file == nullptr) {
    if (fd >= 0) ::close(fd);
    throw EMxException("Cannot open '" + path + "': " + std::strerror(errno));
  }
  const bool written = std::fwrite(entry.data(), 1, entry.size(), file) == entry.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw EMxException("Cannot write '" + path + "'");
}
