#include "store/error_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "mail/mx_exception.h"
#include "text/utf8.h"

std::string ErrorLogPath(const std::string& program_folder) {
  std::string folder = program_folder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "error.txt";
}

namespace {

// A message's bytes as they may stand in the log: servers put any text into their replies,
// so escape sequences and other control characters, which would act on a terminal that
// shows the log, become blanks; line feeds and the carriage returns before them stay (a
// failure may span several lines). The message is cut after kErrorLogMessageLimit bytes,
// at the start of a character, so one hostile reply cannot grow the log by megabytes.
std::string PrintableMessage(const std::string& message) {
  std::string_view kept = message;
  bool cut = false;
  if (kept.size() > kErrorLogMessageLimit) {
    kept = CutUtf8(kept, kErrorLogMessageLimit);
    cut = true;
  }
  std::string text;
  text.reserve(kept.size() + 4);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(kept[i]);
    const bool line_end = c == '\n' || (c == '\r' && i + 1 < kept.size() && kept[i + 1] == '\n');
    if ((c < 0x20 && !line_end) || c == 0x7F) {
      text += ' ';
    } else if (c == 0xC2 && i + 1 < kept.size() &&
               static_cast<unsigned char>(kept[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(kept[i + 1]) <= 0x9F) {
      // A C1 control character in UTF-8 (U+0080 to U+009F; U+009B starts a sequence too).
      text += ' ';
      ++i;
    } else {
      text += static_cast<char>(c);
    }
  }
  if (cut) text += "...";
  return text;
}

}  // namespace

std::string ErrorLogEntry(const QDateTime& now, const TDateFormats& formats,
                          const std::string& user_name, const std::string& message) {
  std::string text = PrintableMessage(message);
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
