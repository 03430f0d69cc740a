/*
 * Reads and writes the program's line files as whole texts. Reading goes through ReadFileInto,
 * which fills a string reserved from the file's size and reports an errno; ReadWholeFile turns a
 * failure into EMxException, ReadLineFile into an empty optional, and both line readers end in
 * SplitLines. Writing goes through JoinLines, then either WriteFileAtomically or a plain
 * truncating ofstream.
 */
#include "store/line_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "mail/atomic_file_write.h"
#include "mail/mx_exception.h"

namespace {

std::string FileError(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::strerror(error);
}

}  // namespace

std::string JoinLines(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  // Two bytes per line for CR LF, so the text is built in one allocation.
  for (const auto& line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// "a\r\nb\rc\n" gives "a", "b", "c"; "a\n\nb" keeps the empty middle line; "\r\n" alone gives one
// empty line; empty text gives none.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // Only CR followed by LF is taken as one break; "\n\r" makes two.
      if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < size) lines.emplace_back(text.substr(start));
  return lines;
}

namespace {

// The whole file into `content`, read into room of the file's size at once; 0 or the
// errno of the failure (`opened` tells whether it was the opening).
int ReadFileInto(const std::string& path, std::string& content, bool& opened) {
  opened = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  opened = true;
  struct stat info {};
  // The reserve is only a hint: reading goes on until read returns 0, so bytes beyond the stated
  // size are still read.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[1 << 16];
  int error = 0;
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A failed read keeps the bytes read so far in `content` and returns the errno.
    if (got < 0) error = errno;
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return error;
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  std::string content;
  bool opened = false;
  if (const int error = ReadFileInto(path, content, opened)) {
    throw EMxException(FileError(opened ? "Cannot read file" : "Cannot open file", path, error));
  }
  return content;
}

std::optional<std::vector<std::string>> ReadLineFile(const std::string& path) {
  std::string content;
  bool opened = false;
  // Open and read failures both give nothing here; ReadWholeFile tells them apart in its message.
  if (ReadFileInto(path, content, opened) != 0) return std::nullopt;
  return SplitLines(content);
}

std::vector<std::string> ReadLineFileOrThrow(const std::string& path) {
  return SplitLines(ReadWholeFile(path));
}

void WriteFileAtomic(const std::string& path, std::string_view content) {
  const std::error_code error = WriteFileAtomically(path, content);
  if (error) throw EMxException(FileError("Cannot write file", path, error.value()));
}

void WriteLineFileAtomic(const std::string& path, const std::vector<std::string>& lines) {
  WriteFileAtomic(path, JoinLines(lines));
}

void WriteLineFile(const std::string& path, const std::vector<std::string>& lines) {
  // The old contents are gone as soon as the file opens, before anything is written.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw EMxException(FileError("Cannot create file", path, errno));
  out << JoinLines(lines);
  out.flush();
  if (!out) throw EMxException(FileError("Cannot write file", path, errno));
}

// True for any entry stat reaches, a folder included.
bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}
