#include "store/line_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mail/atomic_file_write.h"
#include "mail/mx_exception.h"

namespace {

std::string FileError(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::strerror(error);
}

}  // namespace

std::string JoinLines(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < size) lines.emplace_back(text.substr(start));
  return lines;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EMxException(FileError("Cannot open file", path, errno ? errno : ENOENT));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw EMxException(FileError("Cannot read file", path, errno));
  return std::move(content).str();
}

std::optional<std::vector<std::string>> ReadLineFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return SplitLines(content.view());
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
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw EMxException(FileError("Cannot create file", path, errno));
  out << JoinLines(lines);
  out.flush();
  if (!out) throw EMxException(FileError("Cannot write file", path, errno));
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}
