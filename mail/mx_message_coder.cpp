/*
 * Implements the buffered file target for attachment bytes, the temporary files such targets
 * usually write into, the process-wide registries of part readers and attachment writers, and two
 * helpers the writers share. Temporary file names carry the creating process id, so
 * RemoveLeftoverTempFiles can tell the files of ended processes from files still in use. Each
 * registry is a lazily built singleton guarded by a shared mutex. Lookups take a shared lock and
 * registration takes an exclusive one. Built-in entries are added first, so they are tried before
 * any entry registered later.
 */
#include "mail/mx_message_coder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "mail/mx_exception.h"
#include "mail/mx_header_list.h"
#include "mail/mx_message_coder_mime.h"
#include "mail/mx_message_coder_uue.h"
#include "mail/mx_stream_io.h"
#include "mail/mx_tcp_connection.h"

namespace {

// Bytes a TMxFileTarget gathers before it writes them to its file.
constexpr std::size_t kFileBlock = 65536;

}  // namespace

// ---------------------------------------------------------------------------------------
// Targets and temporary files

TMxFileTarget::TMxFileTarget(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  // Reserving the whole block up front keeps appends from reallocating as the buffer fills.
  buffer_.reserve(kFileBlock);
}

TMxFileTarget::~TMxFileTarget() {
  if (fd_ >= 0) ::close(fd_);
}

// Example: with 60000 bytes buffered, a 10000-byte write would pass 65536, so the 60000 are
// flushed first and the 10000 start a new buffer; a write of 65536 bytes or more is written at
// once after that flush instead of staying buffered.
void TMxFileTarget::Write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kFileBlock) {
    Flush();
    if (bytes.size() >= kFileBlock) {
      buffer_.assign(bytes);
      Flush();
      return;
    }
  }
  buffer_.append(bytes);
}

void TMxFileTarget::Flush() {
  if (!buffer_.empty()) {
    // Buffered bytes with no open file raise EMxNotConnected; an empty buffer without a file is no
    // error.
    if (fd_ < 0) throw EMxNotConnected();
    MxWriteAllToFile(fd_, buffer_.data(), buffer_.size(), path_);
  }
  buffer_.clear();
}

void TMxFileTarget::Close() {
  // A target without a descriptor does nothing here; otherwise the buffered bytes reach the file
  // before it is closed.
  if (fd_ < 0) return;
  Flush();
  MxCloseWrittenFile(fd_, path_);
}

namespace {

// Falls back to /tmp when the system temporary folder cannot be found; creation and cleanup use
// the same folder.
std::filesystem::path TempFolder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) folder = "/tmp";
  return folder;
}

// The process id a temporary file name "Tvm<pid>-XXXXXX" carries, or 0.
pid_t TempFileOwner(const std::string& name) {
  // Example: "Tvm4321-a8Bq2z" gives 4321; a dash right after "Tvm", more than ten digits, or a
  // non-digit before the dash gives 0, which callers treat as not such a file.
  if (name.compare(0, 3, "Tvm") != 0) return 0;
  const std::size_t dash = name.find('-', 3);
  if (dash == std::string::npos || dash == 3 || dash > 13) return 0;
  long long pid = 0;
  for (std::size_t i = 3; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid > 0 && pid <= 0x7FFFFFFF ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

int RemoveLeftoverTempFiles() {
  int removed = 0;
  std::error_code error;
  const std::filesystem::path folder = TempFolder();
  // A directory error ends the scan quietly, and the count removed so far is returned.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    const pid_t owner = TempFileOwner(name);
    // The files of this process are skipped because they may still be in use.
    if (owner == 0 || owner == ::getpid()) continue;
    // Only files of this user whose process has ended: another running copy of the
    // program keeps its own.
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    // Signal 0 only probes: the file goes only when the probe fails with ESRCH, so a live process
    // or one not ours to signal keeps it.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

int CreateTempFile(std::string& path) {
  const std::filesystem::path folder = TempFolder();
  // The process id in the name tells the files of a run that was killed from those of a
  // program still running.
  std::string name = (folder / ("Tvm" + std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkostemp rewrites the XXXXXX in place, so it needs a writable NUL-terminated copy; O_CLOEXEC
  // keeps the descriptor out of child processes.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    throw EMxException("Cannot create temporary file in \"" + folder.string() + "\". " +
                       std::strerror(errno));
  }
  path.assign(buffer.data());
  return fd;
}

// ---------------------------------------------------------------------------------------
// Part readers

std::unique_ptr<TMxMessageDecoder> TMxMessageDecoder::ReadBody(TMxPartTarget& /*target*/,
                                                               bool& message_end) {
  // The base reader reads nothing: there is no next part and the message has not ended.
  message_end = false;
  return nullptr;
}

std::string TMxMessageDecoder::HeaderValue(std::string_view name) const {
  for (const std::string& line : Headers) {
    // The line is split at its first '=', so a value may itself contain '='; lines without one are
    // skipped.
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (SameTextIgnoringCase(std::string_view(line).substr(0, equals), name)) {
      return line.substr(equals + 1);
    }
  }
  return std::string();
}

std::string TMxMessageDecoder::ReadLn() {
  // A reader used before SetSource raises EMxNotConnected.
  if (source_ == nullptr) throw EMxNotConnected();
  return source_->ReadLn();
}

namespace {

struct DecoderRegistry {
  std::shared_mutex mutex;
  std::vector<std::pair<std::string, std::unique_ptr<TMxMessageDecoderInfo>>> entries;

  DecoderRegistry() {
    // The function-local static builds this once, so MIME is asked before UUE and both before any
    // later registration.
    entries.emplace_back("MIME", std::make_unique<TMxMessageDecoderInfoMIME>());
    entries.emplace_back("UUE", std::make_unique<TMxMessageDecoderInfoUUE>());
  }
  static DecoderRegistry& Instance() {
    static DecoderRegistry registry;
    return registry;
  }
};

struct EncoderRegistry {
  std::shared_mutex mutex;
  std::vector<std::pair<std::string, std::unique_ptr<TMxMessageEncoderInfo>>> entries;

  EncoderRegistry() {
    entries.emplace_back("MIME", std::make_unique<TMxMessageEncoderInfoMIME>());
    entries.emplace_back("UUE", std::make_unique<TMxMessageEncoderInfoUUE>());
    entries.emplace_back("XXE", std::make_unique<TMxMessageEncoderInfoXXE>());
  }
  static EncoderRegistry& Instance() {
    static EncoderRegistry registry;
    return registry;
  }
};

}  // namespace

void TMxMessageDecoderList::RegisterDecoder(const std::string& name,
                                            std::unique_ptr<TMxMessageDecoderInfo> info) {
  DecoderRegistry& registry = DecoderRegistry::Instance();
  std::unique_lock lock(registry.mutex);
  // Appended at the end: a duplicate name is added, not replaced, and is asked only after earlier
  // entries.
  registry.entries.emplace_back(name, std::move(info));
}

std::unique_ptr<TMxMessageDecoder> TMxMessageDecoderList::CheckForStart(TMxMessage& message,
                                                                        const std::string& line) {
  DecoderRegistry& registry = DecoderRegistry::Instance();
  std::shared_lock lock(registry.mutex);
  for (const auto& entry : registry.entries) {
    // The first entry that answers wins; the shared lock is held during each CheckForStart, so an
    // entry must not register readers from there.
    if (auto reader = entry.second->CheckForStart(message, line)) return reader;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Attachment writers

void TMxMessageEncoder::Encode(std::istream& /*source*/, TMxTCPConnection& /*target*/) {}

void TMxMessageEncoder::Encode(const std::string& path, TMxTCPConnection& target) {
  std::ifstream source(path, std::ios::binary);
  if (!source) {
    throw EMxException("Cannot open file \"" + path + "\". " + std::strerror(errno));
  }
  Encode(source, target);
}

void TMxMessageEncoderList::RegisterEncoder(const std::string& name,
                                            std::unique_ptr<TMxMessageEncoderInfo> info) {
  EncoderRegistry& registry = EncoderRegistry::Instance();
  std::unique_lock lock(registry.mutex);
  registry.entries.emplace_back(name, std::move(info));
}

TMxMessageEncoderInfo& TMxMessageEncoderList::ByName(const std::string& name) {
  EncoderRegistry& registry = EncoderRegistry::Instance();
  std::shared_lock lock(registry.mutex);
  for (const auto& entry : registry.entries) {
    // The reference stays valid after the lock is released because entries live in unique_ptrs and
    // none is removed here.
    if (SameTextIgnoringCase(entry.first, name)) return *entry.second;
  }
  throw EMxException("Message encoder not found: " + name);
}

void ForEachPieceFromStart(std::istream& source, std::size_t piece_size,
                           const std::function<void(std::string_view)>& take_piece) {
  // The block holds 1024 pieces, so no piece spans two reads; with 57-byte pieces a 60000-byte
  // file reads 58368 bytes (1024 pieces), then 1632 (28 pieces and one of 36).
  std::vector<char> block(piece_size * 1024);
  // Resetting the end-of-file flags makes the seek work on a stream already read to its end.
  source.clear();
  source.seekg(0);
  for (;;) {
    source.read(block.data(), static_cast<std::streamsize>(block.size()));
    std::size_t got = static_cast<std::size_t>(source.gcount());
    if (got == 0) break;
    for (std::size_t at = 0; at < got; at += piece_size) {
      take_piece(std::string_view(block.data() + at, std::min(piece_size, got - at)));
    }
    // A short read means the stream ended, so no further read is tried.
    if (got < block.size()) break;
  }
}

void WriteStuffedLine(TMxTCPConnection& connection, const std::string& line) {
  // Only a leading '.' is doubled: "..x" goes out as "...x" and a lone "." as "..", so the line
  // cannot end the data.
  if (!line.empty() && line[0] == '.') {
    connection.WriteLn("." + line);
  } else {
    connection.WriteLn(line);
  }
}
