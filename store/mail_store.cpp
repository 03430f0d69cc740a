#include "store/mail_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "mail/mx_exception.h"
#include "mail/mx_message.h"
#include "mail/mx_text.h"
#include "store/account_name.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/paths.h"
#include "store/record_splitter.h"
#include "text/utf8.h"

// Appends whole lines to a line file as AppendRecordLinesLocked does, flushed with
// `flush`; returns the open file, which the caller closes (after flushing it otherwise).
int AppendLines(const std::string& path, const std::vector<std::string>& lines, bool flush);

namespace {

std::string WithSlash(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + "/";
}

std::string FileError(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::strerror(error);
}

void WriteAllTo(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw EMxException(FileError("Cannot write file", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Creates a file of a fresh message and writes it whole; returns the open file, which the
// caller flushes (with the batch it belongs to) and closes. Raises EMxException with the
// file error (a full disk, a folder that cannot be written) and then leaves no part of the
// file behind.
int CreateWholeFile(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw EMxException(FileError("Cannot create file", path, errno));
  try {
    WriteAllTo(fd, content, path);
  } catch (const EMxException&) {
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  return fd;
}

// CreateWholeFile for text lines, each ended by CR LF, written in blocks of about a
// megabyte, so that a large body is not put together whole once more.
int CreateLinesFile(const std::string& path, const std::vector<std::string>& lines,
                    std::size_t& bytes) {
  constexpr std::size_t kBlock = 1u << 20;
  std::string block;
  std::size_t at = 0;
  const auto next_block = [&] {
    block.clear();
    while (at < lines.size() && block.size() < kBlock) {
      block += lines[at++];
      block += "\r\n";
    }
    bytes += block.size();
  };
  next_block();
  const int fd = CreateWholeFile(path, block);
  try {
    while (at < lines.size()) {
      next_block();
      WriteAllTo(fd, block, path);
    }
  } catch (const EMxException&) {
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  return fd;
}

// CreateWholeFile for a body kept in a spill file, whose bytes are already those of a body
// file: copied in blocks, so that memory stays bounded whatever its size.
int CreateFileFromSpill(const std::string& path, const TMxSpilledLines& spill, std::size_t& bytes) {
  spill.Flush();
  const int in = ::open(spill.Path().c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw EMxException(FileError("Cannot open file", spill.Path(), errno));
  int fd = -1;
  try {
    fd = CreateWholeFile(path, {});
    std::vector<char> block(1u << 20);
    for (;;) {
      const ssize_t got = ::read(in, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw EMxException(FileError("Cannot read file", spill.Path(), errno));
      if (got == 0) break;
      WriteAllTo(fd, std::string_view(block.data(), static_cast<std::size_t>(got)), path);
      bytes += static_cast<std::size_t>(got);
    }
  } catch (const EMxException&) {
    ::close(in);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
    }
    throw;
  }
  ::close(in);
  return fd;
}

void DeleteQuietly(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

// The longest file name the folder's file system takes.
std::size_t LongestName(const std::string& folder) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : 255;
}

// `name` cut to `longest` bytes, its extension kept when it is short enough to keep.
std::string FitName(const std::string& name, std::size_t longest) {
  if (name.size() <= longest) return name;
  const std::size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  if (extension.size() > longest / 2) extension.clear();
  const std::string stem = extension.empty() ? name : name.substr(0, dot);
  return std::string(CutUtf8(stem, longest - extension.size())) + extension;
}

// The identity and file-name fields of a record line: 1 (MessageID), 2 (UIDL), 14
// (MessageFileName), 15 (HeaderFileName) and 17 (AttachList), empty pieces passed over as
// the splitter does.
struct RecordIdFields {
  std::string message_id, uidl, body, header, attach_list;
};

void IdFieldsOf(std::string_view line, RecordIdFields& out) {
  out = RecordIdFields();
  int field = 0;
  std::size_t start = 0;
  while (start <= line.size() && field <= rfAttachList) {
    std::size_t end = line.find(kRecordSeparator, start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) {
      const std::string_view piece = line.substr(start, end - start);
      if (field == rfMessageID) out.message_id.assign(piece);
      if (field == rfUIDL) out.uidl.assign(piece);
      if (field == rfMessageFileName) out.body.assign(piece);
      if (field == rfHeaderFileName) out.header.assign(piece);
      if (field == rfAttachList) out.attach_list.assign(piece);
      ++field;
    }
    if (end == line.size()) break;
    start = end + kRecordSeparator.size();
  }
}

// The size of a file, or -1 when it is missing.
std::int64_t SizeOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

// The base name of a record's body file (its name without ".msg" or ".htm").
std::string BaseOfBodyFile(const std::string& body) {
  const std::size_t dot = body.find_last_of('.');
  const std::size_t slash = body.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return body;
  return body.substr(0, dot);
}

// Reads the lines of the index file open as `fd` in pieces, so that no copy of the whole
// index is held, and looks at every byte once: the time is linear in the file's size,
// whatever its longest line. Calls `take` with each line that is not empty. A line longer
// than kLongestRecordLine is not held: it is counted in `overlong` (with the size of the
// first such line) and left out. A final line without its line end (an append cut short)
// is left out. Returns 0, or the errno of a read that failed.
struct OverlongLines {
  std::size_t count = 0;
  std::size_t first_bytes = 0;
};

int ReadIndexLines(int fd, const std::function<void(std::string_view)>& take,
                   OverlongLines* overlong) {
  std::string pending;
  bool skipping = false;  // inside a line already found too long
  std::size_t skipped = 0;
  std::vector<char> buffer(1 << 16);
  auto too_long = [&](std::size_t bytes) {
    if (overlong != nullptr && overlong->count++ == 0) overlong->first_bytes = bytes;
  };
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    const char* at = buffer.data();
    const char* const end = at + got;
    while (at < end) {
      const char* line_end = std::find_if(at, end, [](char c) { return c == '\r' || c == '\n'; });
      const std::size_t piece = static_cast<std::size_t>(line_end - at);
      if (skipping) {
        skipped += piece;
      } else if (pending.size() + piece > kLongestRecordLine) {
        skipping = true;
        skipped = pending.size() + piece;
        pending.clear();
        pending.shrink_to_fit();
      } else {
        pending.append(at, piece);
      }
      if (line_end == end) break;
      if (skipping) {
        too_long(skipped);
        skipping = false;
      } else if (!pending.empty()) {
        take(pending);
      }
      pending.clear();
      at = line_end + 1;
    }
  }
  return 0;
}

// Calls `take` with each whole line of an index file (ReadIndexLines). A missing file has
// no lines; false when the file is there and cannot be read (the lines given until then
// are all it gave).
bool ForEachIndexLine(const std::string& path, const std::function<void(std::string_view)>& take,
                      OverlongLines* overlong = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool whole = ReadIndexLines(fd, take, overlong) == 0;
  ::close(fd);
  return whole;
}

// The length of a base name in a store folder (33 upper-case hexadecimal digits).
constexpr std::size_t kBaseNameLength = 33;

bool IsBaseName(std::string_view name) {
  if (name.size() != kBaseNameLength) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The base name of a file a store folder holds ("<33 digits>.msg" and so on), or empty
// when the name is none the store makes.
std::string_view StoreFileBase(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot != kBaseNameLength || !IsBaseName(name.substr(0, dot))) return {};
  const std::string_view extension = name.substr(dot);
  for (const char* made : {".msg", ".htm", ".hdr", ".atc", ".txt"}) {
    if (extension == made) return name.substr(0, dot);
  }
  return {};
}

// Adds every base name a record line holds in a path ("/" + 33 digits + "."), whichever
// field it stands in, so that a line whose fields are out of place still keeps its files.
void AddNamedBases(std::string_view line, std::unordered_set<std::string>& bases) {
  for (std::size_t slash = line.find('/'); slash != std::string_view::npos;
       slash = line.find('/', slash + 1)) {
    const std::size_t start = slash + 1;
    if (start + kBaseNameLength < line.size() && line[start + kBaseNameLength] == '.' &&
        IsBaseName(line.substr(start, kBaseNameLength))) {
      bases.emplace(line.substr(start, kBaseNameLength));
    }
  }
}

// The file name of a base name's path, without its folder.
std::string NameOfBase(const std::string& base) {
  const std::size_t slash = base.find_last_of('/');
  return slash == std::string::npos ? base : base.substr(slash + 1);
}

// What the records of every account name: the base names of their message files and the
// attachments their lists name (by path, and by file where the file is there, so that the
// same file under another spelling of its path counts).
struct NamedFiles {
  std::unordered_set<std::string> bases;
  std::unordered_set<std::string> attachments;
  std::set<std::pair<std::uint64_t, std::uint64_t>> attachment_files;
  bool Names(const std::string& attachment) const {
    if (attachments.count(attachment) > 0) return true;
    struct stat info {};
    if (::stat(attachment.c_str(), &info) != 0) return false;
    return attachment_files.count({static_cast<std::uint64_t>(info.st_dev),
                                   static_cast<std::uint64_t>(info.st_ino)}) > 0;
  }
};

// Reads every index file of the program folder (and, with `attachments`, every
// attachment list a record names). Nothing when some index or list is there and cannot be
// read: then nobody can tell what is named, and nothing may be removed.
std::optional<NamedFiles> CollectNamedFiles(const std::string& program_folder, bool attachments) {
  namespace fs = std::filesystem;
  NamedFiles named;
  std::error_code error;
  const fs::path mail = fs::path(program_folder) / "MAIL";
  std::unordered_set<std::string> lists;
  bool whole = true;
  for (fs::directory_iterator it(mail, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".idx") continue;
    // A line too long to be a record is not read, so what it names cannot be told.
    OverlongLines overlong;
    whole = ForEachIndexLine(
                it->path().string(),
                [&](std::string_view line) {
                  AddNamedBases(line, named.bases);
                  if (!attachments) return;
                  std::size_t start = 0;
                  while (start < line.size()) {
                    std::size_t stop = line.find(kRecordSeparator, start);
                    if (stop == std::string_view::npos) stop = line.size();
                    const std::string_view piece = line.substr(start, stop - start);
                    if (piece.size() > 4 && piece.ends_with(".atc")) lists.emplace(piece);
                    start = stop + kRecordSeparator.size();
                  }
                },
                &overlong) &&
            overlong.count == 0 && whole;
  }
  if (error && error != std::errc::no_such_file_or_directory) return std::nullopt;
  if (!whole) return std::nullopt;
  for (const std::string& list : lists) {
    const std::optional<std::vector<std::string>> paths = ReadLineFile(list);
    if (!paths) {
      struct stat info {};
      if (::stat(list.c_str(), &info) == 0) return std::nullopt;
      continue;
    }
    for (const std::string& path : *paths) {
      named.attachments.insert(path);
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0) {
        named.attachment_files.emplace(static_cast<std::uint64_t>(info.st_dev),
                                       static_cast<std::uint64_t>(info.st_ino));
      }
    }
  }
  return named;
}

// Journaled files of stores of this process that are not settled yet (committed or
// removed): a recovery running meanwhile (another account's opening) leaves them alone.
struct LiveFiles {
  std::mutex mutex;
  std::unordered_map<std::string, int> paths;
};

LiveFiles& Live() {
  static LiveFiles live;
  return live;
}

bool IsLive(const std::string& path) {
  LiveFiles& live = Live();
  std::lock_guard<std::mutex> hold(live.mutex);
  return live.paths.count(path) > 0;
}

// What the openings of each account in this process found broken: index path -> base
// names of records whose files are missing or emptied, those told already, those no walk
// has looked for yet, and the report not handed out yet.
struct BrokenRegistry {
  std::mutex mutex;
  struct Found {
    std::unordered_set<std::string> bases;
    std::unordered_set<std::string> told;
    std::unordered_set<std::string> unlooked;
    std::string report;
  };
  std::unordered_map<std::string, Found> by_index;
};

BrokenRegistry& Broken() {
  static BrokenRegistry registry;
  return registry;
}

bool IsPlaceholderId(const std::string& id) {
  return id.empty() || id == kNoMessageID || id == kNoUIDL || id == kNoHashString;
}

// Whether `path` is absolute and lies inside `folder` once both are made normal.
bool IsInsideFolder(const std::string& path, const std::string& folder) {
  namespace fs = std::filesystem;
  if (path.empty() || path[0] != '/') return false;
  std::string trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const fs::path file = fs::path(path).lexically_normal();
  const fs::path root = fs::path(trimmed).lexically_normal();
  auto file_it = file.begin();
  for (auto root_it = root.begin(); root_it != root.end(); ++root_it, ++file_it) {
    if (file_it == file.end() || *file_it != *root_it) return false;
  }
  return file_it != file.end() && !file_it->empty();
}

// Saving attachments of the same name from two checkers must not pick the same free name.
std::mutex& AttachmentMutex() {
  static std::mutex mutex;
  return mutex;
}

// Removes temporary files an interrupted atomic write left in `folder` that are older than
// `min_age_seconds` (a write of another thread may be under way with a young one).
void RemoveTemporaryFiles(const std::string& folder, long min_age_seconds) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, ".tvtmp-", 7) != 0) continue;
    const std::string path = WithSlash(folder) + entry->d_name;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && now - info.st_mtime >= min_age_seconds) {
      DeleteQuietly(path);
    }
  }
  ::closedir(dir);
}

}  // namespace

std::string AttachmentFolder(const std::string& program_folder) {
  // Attachment lists hold absolute paths, whatever folder the program was started in.
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(program_folder, error).string();
  return WithSlash(error ? program_folder : absolute) + "attach/";
}

std::string CleanAttachmentName(std::string_view file_name) {
  std::string name = WithoutBidiControls(file_name);
  const std::size_t slash = name.find_last_of("/\\:");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "attachment";
  return FitName(name, 255);
}

std::string FreeAttachmentName(const std::string& folder, const std::string& file_name,
                               std::unordered_map<std::string, int>* taken_below) {
  const std::size_t longest = std::min<std::size_t>(LongestName(folder), 255);
  const std::string name = FitName(CleanAttachmentName(file_name), longest);
  const std::string base_folder = WithSlash(folder);
  int* first = taken_below != nullptr ? &(*taken_below)[name] : nullptr;
  if ((first == nullptr || *first == 0) && !FileExists(base_folder + name)) return name;
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int k = first != nullptr ? std::max(*first, 1) : 1;; ++k) {
    std::string number = "(";
    number += std::to_string(k);
    number += ')';
    std::string kept = stem;
    if (kept.size() + number.size() + extension.size() > longest) {
      kept = CutUtf8(stem, longest > number.size() + extension.size()
                               ? longest - number.size() - extension.size()
                               : 0);
    }
    std::string candidate = kept + number + extension;
    if (!FileExists(base_folder + candidate)) {
      // The next search for this name starts after the number given now.
      if (first != nullptr) *first = k + 1;
      return candidate;
    }
  }
}

std::vector<std::string> ReadIndexFileLines(const std::string& index_path) {
  if (!FileExists(index_path)) return {};
  const std::string content = ReadWholeFile(index_path);
  std::vector<std::string> lines = SplitLines(content);
  // An append cut short by a kill leaves a last line without its line end: the record is
  // incomplete and is left out; every earlier record stands.
  if (!content.empty() && content.back() != '\n' && content.back() != '\r' && !lines.empty()) {
    lines.pop_back();
  }
  return lines;
}

void AppendRecordLineLocked(const std::string& index_path, const std::string& line) {
  AppendRecordLinesLocked(index_path, {line});
}

void AppendRecordLinesLocked(const std::string& index_path, const std::vector<std::string>& lines) {
  ::close(AppendLines(index_path, lines, true));
}

int AppendLines(const std::string& index_path, const std::vector<std::string>& lines, bool flush) {
  const std::size_t slash = index_path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) ForceFolder(index_path.substr(0, slash));
  int fd = ::open(index_path.c_str(), O_RDWR | O_CLOEXEC);
  // A fresh index file gets its name made durable with its first record.
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(index_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    created = fd >= 0;
  }
  if (fd < 0) throw EMxException(FileError("Cannot open file", index_path, errno));
  try {
    if (created) {
      const std::string folder = slash == std::string::npos ? "." : index_path.substr(0, slash);
      if (const int error = SyncFolder(folder)) {
        throw EMxException(FileError("Cannot write folder", folder, error));
      }
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      throw EMxException(FileError("Cannot read file", index_path, errno));
    }
    off_t end = info.st_size;
    if (end > 0) {
      // Cut off a record that an earlier append left without its line end.
      char last = '\n';
      if (::pread(fd, &last, 1, end - 1) != 1) {
        throw EMxException(FileError("Cannot read file", index_path, errno));
      }
      if (last != '\n' && last != '\r') {
        const off_t chunk = std::min<off_t>(end, 1 << 16);
        std::string tail(static_cast<std::size_t>(chunk), '\0');
        if (::pread(fd, tail.data(), tail.size(), end - chunk) != chunk) {
          throw EMxException(FileError("Cannot read file", index_path, errno));
        }
        const std::size_t line_end = tail.find_last_of("\r\n");
        end = line_end == std::string::npos ? end - chunk
                                            : end - chunk + static_cast<off_t>(line_end) + 1;
        if (::ftruncate(fd, end) != 0) {
          throw EMxException(FileError("Cannot write file", index_path, errno));
        }
      }
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t put =
          ::pwrite(fd, text.data() + done, text.size() - done, end + static_cast<off_t>(done));
      if (put < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        // A record that did not fit is taken back whole.
        if (::ftruncate(fd, end) != 0) {
        }
        throw EMxException(FileError("Cannot write file", index_path, error));
      }
      done += static_cast<std::size_t>(put);
    }
    if (const int error = flush ? FlushFile(fd, true) : 0) {
      if (::ftruncate(fd, end) != 0) {
      }
      throw EMxException(FileError("Cannot write file", index_path, error));
    }
  } catch (const EMxException&) {
    ::close(fd);
    throw;
  }
  return fd;
}

// ---------------------------------------------------------------------------------------
// TMailStore

TMailStore::TMailStore(std::string program_folder, std::string account_name, IndexLock& busy)
    : program_folder_(std::move(program_folder)),
      account_name_(std::move(account_name)),
      busy_(busy),
      index_path_(AccountIndexFilePath(program_folder_, account_name_)),
      store_folder_(MessageStoreFolder(program_folder_, account_name_)),
      journal_path_(JournalPath(program_folder_, account_name_)),
      sizes_path_(FileSizesPath(program_folder_, account_name_)) {}

TMailStore::~TMailStore() {
  try {
    Abandon();
  } catch (const std::exception&) {
    // Nothing to report from here; the journal lets the next opening clear it.
  }
  DropDeferred();
  if (journal_fd_ >= 0) ::close(journal_fd_);
  ReleaseLive();
}

std::string TMailStore::JournalPath(const std::string& program_folder,
                                    const std::string& account_name) {
  return AccountPlacePath(program_folder, account_name, AccountPlace::Journal);
}

TMailStore::FileStamp TMailStore::StampOf(const std::string& path) {
  FileStamp stamp;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.mtime_ns =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return stamp;
}

void TMailStore::TakeLine(const std::string& line) {
  RecordIdFields fields;
  IdFieldsOf(line, fields);
  const KnownFiles files{fields.body, fields.header, fields.attach_list};
  if (want_message_ids_ && !IsPlaceholderId(fields.message_id)) {
    message_ids_[fields.message_id] = files;
  }
  if (want_uidls_ && !IsPlaceholderId(fields.uidl)) uidls_[fields.uidl] = files;
}

void TMailStore::LoadLocked() {
  uidls_.clear();
  message_ids_.clear();
  seen_ = StampOf(index_path_);
  // Read in pieces, a line at a time, so that the walk holds the ids and not the index.
  const int fd = ::open(index_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) throw EMxException(FileError("Cannot open file", index_path_, errno));
    loaded_ = true;
    return;
  }
  const int error = ReadIndexLines(
      fd, [this](std::string_view line) { TakeLine(std::string(line)); }, nullptr);
  ::close(fd);
  if (error != 0) throw EMxException(FileError("Cannot read file", index_path_, error));
  loaded_ = true;
}

void TMailStore::ReloadIfChanged() {
  if (loaded_ && StampOf(index_path_) == seen_) return;
  IndexLockGuard hold(busy_);
  LoadLocked();
}

int TMailStore::RecoverLocked() {
  const std::optional<std::vector<std::string>> entries = ReadLineFile(journal_path_);
  if (!entries || entries->empty()) {
    DeleteQuietly(journal_path_);
    return 0;
  }
  // The journal names what stores cut short may have left: attachments ("F"), fresh base
  // names ("B") and a message being stored again ("R"). Its lines may be older than the
  // records (a file system that wrote the journal out while a message arrived, and not
  // its emptying after the message was stored), so what a record names stays, whatever
  // the journal says: only what no record of any account names is removed, and only
  // where the store makes its files.
  std::vector<std::string> files;
  std::vector<std::string> bases;
  std::string replaced;
  for (const std::string& entry : *entries) {
    if (entry.size() < 3 || entry[1] != ' ') continue;
    if (entry[0] == 'B') bases.push_back(entry.substr(2));
    if (entry[0] == 'R') replaced = entry.substr(2);
    if (entry[0] == 'F') files.push_back(entry.substr(2));
  }
  const std::optional<NamedFiles> named = CollectNamedFiles(program_folder_, !files.empty());
  if (!named) {
    // An index or attachment list that cannot be read: nothing is removed, and the journal
    // stays for the next opening.
    return 0;
  }
  const std::vector<std::string> kept_by_replaced =
      replaced.empty() ? std::vector<std::string>()
                       : ReadLineFile(replaced + ".atc").value_or(std::vector<std::string>());
  const std::string attachment_folder = AttachmentFolder(program_folder_);
  int removed = 0;
  for (const std::string& file : files) {
    if (!IsInsideFolder(file, attachment_folder) || named->Names(file) || IsLive(file) ||
        std::find(kept_by_replaced.begin(), kept_by_replaced.end(), file) !=
            kept_by_replaced.end()) {
      continue;
    }
    if (::unlink(file.c_str()) == 0) ++removed;
  }
  for (const std::string& base : bases) {
    if (!IsInsideFolder(base, store_folder_) || !IsBaseName(NameOfBase(base)) ||
        named->bases.count(NameOfBase(base)) > 0 || IsLive(base)) {
      continue;
    }
    for (const char* extension : {".msg", ".htm", ".hdr", ".atc", ".txt"}) {
      if (::unlink((base + extension).c_str()) == 0) ++removed;
    }
  }
  DeleteQuietly(journal_path_);
  return removed;
}

int TMailStore::Recover() {
  IndexLockGuard hold(busy_);
  return RecoverLocked();
}

void TMailStore::Open() {
  {
    IndexLockGuard hold(busy_);
    RecoverLocked();
    // Index files and deletion lists are written under the index lock, which is held here;
    // the message store folder also takes a message window's files, so only old ones go.
    RemoveTemporaryFiles(program_folder_ + "/MAIL", 0);
    RemoveTemporaryFiles(store_folder_, 3600);
    LoadLocked();
  }
  Scan();
}

std::string TMailStore::FileSizesPath(const std::string& program_folder,
                                      const std::string& account_name) {
  return AccountPlacePath(program_folder, account_name, AccountPlace::FileSizes);
}

void TMailStore::TakeSizesLine(std::string_view line) {
  ++sizes_lines_;
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return;
  std::vector<std::int64_t> sizes;
  std::size_t at = blank + 1;
  while (at < line.size()) {
    std::size_t stop = line.find(' ', at);
    if (stop == std::string_view::npos) stop = line.size();
    std::int64_t value = 0;
    for (std::size_t k = at; k < stop; ++k) {
      const char c = line[k];
      if (c < '0' || c > '9' || value > (INT64_MAX - 9) / 10) return;
      value = value * 10 + (c - '0');
    }
    sizes.push_back(value);
    at = stop + 1;
  }
  sizes_[std::string(line.substr(0, blank))] = std::move(sizes);
}

void TMailStore::LoadSizes() {
  if (sizes_loaded_) return;
  sizes_loaded_ = true;
  sizes_.clear();
  sizes_lines_ = 0;
  ForEachIndexLine(sizes_path_, [&](std::string_view line) { TakeSizesLine(line); });
}

void TMailStore::CompactSizesLocked(const std::unordered_set<std::string>& recorded) {
  // Lines of records that are gone are dropped once they outnumber the others.
  if (sizes_lines_ <= 2 * recorded.size() + 64) return;
  std::vector<std::string> lines;
  for (const auto& [name, sizes] : sizes_) {
    if (recorded.count(name) == 0) continue;
    std::string line = name;
    for (const std::int64_t size : sizes) line += " " + std::to_string(size);
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  try {
    WriteLineFileAtomic(sizes_path_, lines);
    sizes_lines_ = lines.size();
    std::erase_if(sizes_, [&](const auto& entry) { return recorded.count(entry.first) == 0; });
  } catch (const EMxException&) {
    // Kept as it is; the next opening tries again.
  }
}

std::string TMailStore::SizesLine(const std::string& base, std::int64_t body, std::int64_t header,
                                  const std::vector<std::string>& attachments) const {
  std::string line = NameOfBase(base) + " " + std::to_string(body) + " " + std::to_string(header);
  for (const std::string& path : attachments)
    line += " " + std::to_string(std::max<std::int64_t>(SizeOf(path), 0));
  return line;
}

TMailStore::State TMailStore::StateOfFiles(const KnownFiles& files) {
  // What a power loss before the files were on disk leaves fails this test (files missing,
  // or there but empty), and so does damage done since: a body, header or attachment found
  // empty that was written with bytes. Every stored message has a header; a body may be
  // empty (a message of attachments only). Each file is looked at once.
  const std::int64_t body = SizeOf(files.body);
  if (files.body.empty() || body < 0 || SizeOf(files.header) <= 0) return State::kBroken;
  LoadSizes();
  const auto found = sizes_.find(NameOfBase(BaseOfBodyFile(files.body)));
  const std::vector<std::int64_t>* sizes = found == sizes_.end() ? nullptr : &found->second;
  if (sizes != nullptr && !sizes->empty() && (*sizes)[0] > 0 && body == 0) return State::kBroken;
  if (files.attach_list.empty()) return State::kWhole;
  const std::optional<std::vector<std::string>> paths = ReadLineFile(files.attach_list);
  if (!paths || paths->empty()) return State::kBroken;
  for (std::size_t k = 0; k < paths->size(); ++k) {
    const std::int64_t size = SizeOf((*paths)[k]);
    if (size < 0) return State::kBroken;
    if (size == 0 && sizes != nullptr && k + 2 < sizes->size() && (*sizes)[k + 2] > 0) {
      return State::kBroken;
    }
  }
  return State::kWhole;
}

void TMailStore::Scan() {
  BrokenRegistry& registry = Broken();
  bool first = false;
  {
    std::lock_guard<std::mutex> hold(registry.mutex);
    first = registry.by_index.count(index_path_) == 0;
    registry.by_index[index_path_];
  }
  if (first) {
    // Folders an earlier run made but never flushed (it ended without its shut-down) are
    // made durable before anything of this run depends on them.
    std::string folder = WithoutFinalSlashes(program_folder_);
    for (const std::string& path :
         {folder, folder + "/MAIL", folder + "/MAIL/DATA", WithoutFinalSlashes(store_folder_),
          WithoutFinalSlashes(AttachmentFolder(program_folder_))}) {
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) SyncFolder(path);
    }
  }
  // The records whose files are missing, or emptied since they were written (a power loss
  // before they were on disk, or damage done since): told once, and mended while the
  // server still holds their messages. Every opening looks, so that damage done while the
  // program runs is found by the next check.
  sizes_loaded_ = false;
  std::unordered_set<std::string> bases;
  std::unordered_set<std::string> recorded;
  RecordIdFields fields;
  OverlongLines overlong;
  const bool whole = ForEachIndexLine(
      index_path_,
      [&](std::string_view line) {
        IdFieldsOf(line, fields);
        if (fields.body.empty()) return;
        const std::string base = BaseOfBodyFile(fields.body);
        recorded.insert(NameOfBase(base));
        if (StateOfFiles({fields.body, fields.header, fields.attach_list}) == State::kBroken) {
          bases.insert(base);
        }
      },
      &overlong);
  LoadSizes();
  if (whole) {
    IndexLockGuard hold(busy_);
    CompactSizesLocked(recorded);
  }
  std::lock_guard<std::mutex> hold(registry.mutex);
  BrokenRegistry::Found& found = registry.by_index[index_path_];
  std::size_t fresh = 0;
  std::string first_fresh;
  for (const std::string& base : bases) {
    if (!found.told.insert(base).second) continue;
    found.unlooked.insert(base);
    if (fresh++ == 0 || base < first_fresh) first_fresh = base;
  }
  // What is whole again (mended, or put back) is told anew when it breaks again.
  std::erase_if(found.told, [&](const std::string& base) { return bases.count(base) == 0; });
  std::erase_if(found.unlooked, [&](const std::string& base) { return bases.count(base) == 0; });
  if (fresh > 0) {
    if (!found.report.empty()) found.report += "\n";
    found.report += std::to_string(fresh) + " stored message" + (fresh == 1 ? "" : "s") +
                    " of account " + account_name_ +
                    " found with missing or empty files (the first: " + first_fresh +
                    "); each is fetched again and mended while the server still holds it, "
                    "and is not deleted on the server before";
  }
  // Damaged lines are told by the first opening of the account in this run.
  if (first && overlong.count > 0) {
    if (!found.report.empty()) found.report += "\n";
    found.report += std::to_string(overlong.count) + " line" + (overlong.count == 1 ? "" : "s") +
                    " of '" + index_path_ + "' " + (overlong.count == 1 ? "is" : "are") +
                    " longer than any record can be (the first holds " +
                    std::to_string(overlong.first_bytes) +
                    " bytes): damaged, left out, and kept in the file as " +
                    (overlong.count == 1 ? "it stands" : "they stand");
  }
  found.bases = std::move(bases);
}

std::string TMailStore::TakeBrokenReport() {
  BrokenRegistry& registry = Broken();
  std::lock_guard<std::mutex> hold(registry.mutex);
  const auto found = registry.by_index.find(index_path_);
  if (found == registry.by_index.end()) return {};
  return std::exchange(found->second.report, std::string());
}

bool TMailStore::MendingWanted() {
  BrokenRegistry& registry = Broken();
  std::lock_guard<std::mutex> hold(registry.mutex);
  const auto found = registry.by_index.find(index_path_);
  if (found == registry.by_index.end() || found->second.unlooked.empty()) return false;
  found->second.unlooked.clear();
  return true;
}

bool TMailStore::KnowsUidl(const std::string& uidl) {
  if (IsPlaceholderId(uidl)) return false;
  if (!want_uidls_) {
    want_uidls_ = true;
    loaded_ = false;
  }
  ReloadIfChanged();
  return uidls_.count(uidl) > 0;
}

bool TMailStore::KnowsMessageId(const std::string& message_id) {
  if (IsPlaceholderId(message_id)) return false;
  if (!want_message_ids_) {
    want_message_ids_ = true;
    loaded_ = false;
  }
  ReloadIfChanged();
  return message_ids_.count(message_id) > 0;
}

const TMailStore::KnownFiles* TMailStore::Known(const std::string& id, bool by_uidl) {
  if (IsPlaceholderId(id)) return nullptr;
  if (by_uidl ? !KnowsUidl(id) : !KnowsMessageId(id)) return nullptr;
  const auto& known = by_uidl ? uidls_ : message_ids_;
  const auto found = known.find(id);
  return found == known.end() ? nullptr : &found->second;
}

TMailStore::State TMailStore::StoredState(const std::string& id, bool by_uidl) {
  const KnownFiles* files = Known(id, by_uidl);
  if (files == nullptr) return State::kUnknown;
  if (StateOfFiles(*files) == State::kBroken) return State::kBroken;
  // The skip notice is the whole body of a message stored as header only.
  const std::optional<std::vector<std::string>> body = ReadLineFile(files->body);
  if (!body) return State::kBroken;
  if (body->size() == 1 && (*body)[0].rfind(kSkipNoticeStart, 0) == 0) return State::kHeaderOnly;
  return State::kWhole;
}

TMailStore::State TMailStore::StoredStateOfRecord(const std::string& line) {
  RecordIdFields fields;
  IdFieldsOf(line, fields);
  if (fields.body.empty()) return State::kUnknown;
  if (StateOfFiles({fields.body, fields.header, fields.attach_list}) == State::kBroken) {
    return State::kBroken;
  }
  const std::optional<std::vector<std::string>> body = ReadLineFile(fields.body);
  if (!body) return State::kBroken;
  if (body->size() == 1 && (*body)[0].rfind(kSkipNoticeStart, 0) == 0) return State::kHeaderOnly;
  return State::kWhole;
}

bool TMailStore::StoredWhole(const std::string& id, bool by_uidl) {
  return StoredState(id, by_uidl) == State::kWhole;
}

bool TMailStore::FoundBroken(const std::string& id, bool by_uidl) {
  BrokenRegistry& registry = Broken();
  {
    std::lock_guard<std::mutex> hold(registry.mutex);
    const auto found = registry.by_index.find(index_path_);
    if (found == registry.by_index.end() || found->second.bases.empty()) return false;
  }
  const KnownFiles* files = Known(id, by_uidl);
  if (files == nullptr) return false;
  std::lock_guard<std::mutex> hold(registry.mutex);
  return registry.by_index[index_path_].bases.count(BaseOfBodyFile(files->body)) > 0;
}

void TMailStore::Live(const std::string& entry, bool add) {
  LiveFiles& live = ::Live();
  std::lock_guard<std::mutex> hold(live.mutex);
  if (add) {
    if (live_.insert(entry).second) ++live.paths[entry];
    return;
  }
  if (live_.erase(entry) == 0) return;
  const auto found = live.paths.find(entry);
  if (found != live.paths.end() && --found->second <= 0) live.paths.erase(found);
}

void TMailStore::ReleaseLive() {
  const std::vector<std::string> entries(live_.begin(), live_.end());
  for (const std::string& entry : entries) Live(entry, false);
}

void TMailStore::Journal(const std::string& entry) {
  if (journal_fd_ < 0) {
    const std::size_t slash = journal_path_.find_last_of('/');
    const std::string folder = journal_path_.substr(0, slash);
    ForceFolder(folder);
    const bool existed = ::access(journal_path_.c_str(), F_OK) == 0;
    journal_fd_ = ::open(journal_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (journal_fd_ < 0) throw EMxException(FileError("Cannot open file", journal_path_, errno));
    // The journal's own name is on disk before anything it will name.
    if (!existed) {
      if (const int error = SyncFolder(folder)) {
        throw EMxException(FileError("Cannot write folder", folder, error));
      }
    }
  }
  // The entry is written before the file it names is created, so a kill in between
  // leaves nothing the next opening does not know about.
  Live(entry.substr(2), true);
  WriteAllTo(journal_fd_, entry + "\r\n", journal_path_);
  if (entry[0] == 'F') {
    // An attachment's line reaches the disk before its file is made: a file system may
    // write the new file out at any moment (a commit of its own while the message arrives),
    // and the shared attachment folder is cleared only through the journal. Base names are
    // flushed with their batch, before its files (FlushFiles); a store folder's files of
    // no record are found without the journal at the next start.
    if (const int error = FlushFile(journal_fd_, true)) {
      throw EMxException(FileError("Cannot write file", journal_path_, error));
    }
  } else {
    journal_unflushed_ = true;
  }
}

void TMailStore::ClearJournal() {
  pending_files_.clear();
  pending_base_.clear();
  if (journal_fd_ >= 0 && ::ftruncate(journal_fd_, 0) != 0) {
    throw EMxException(FileError("Cannot write file", journal_path_, errno));
  }
  journal_unflushed_ = false;
  // Everything it named is settled: stored under a record, or removed.
  ReleaseLive();
}

void TMailStore::BeginMessage() {
  Abandon();
}

void TMailStore::MakeFolder(bool attachments) {
  // Each is made (and made durable) once a store, not once a message.
  bool& made = attachments ? attach_folder_made_ : store_folder_made_;
  if (made) return;
  ForceFolder(attachments ? AttachmentFolder(program_folder_) : store_folder_);
  made = true;
}

void TMailStore::Abandon() {
  for (const auto& file : current_fds_) ::close(file.first);
  current_fds_.clear();
  for (const std::string& file : pending_files_) DeleteQuietly(file);
  if (!pending_base_.empty()) {
    for (const char* extension : {".msg", ".htm", ".hdr", ".atc"}) {
      DeleteQuietly(pending_base_ + extension);
    }
  }
  // The journal still serves the messages waiting for their records; what it names of
  // this one is gone already.
  if ((!pending_files_.empty() || !pending_base_.empty()) && deferred_.empty()) ClearJournal();
  pending_files_.clear();
  pending_base_.clear();
}

void TMailStore::DropDeferred() {
  for (const auto& file : unflushed_) ::close(file.first);
  unflushed_.clear();
  for (const DeferredMessage& message : deferred_) {
    for (const std::string& file : message.attachments) DeleteQuietly(file);
    for (const char* extension : {".msg", ".htm", ".hdr", ".atc"}) {
      DeleteQuietly(message.base + extension);
    }
  }
  const bool had = !deferred_.empty();
  deferred_.clear();
  deferred_bytes_ = 0;
  attachments_written_ = false;
  if (had && pending_files_.empty() && pending_base_.empty()) {
    try {
      ClearJournal();
    } catch (const EMxException&) {
      // The next opening clears what the journal still names.
    }
  }
}

void TMailStore::FlushFiles(std::vector<std::pair<int, std::string>>& files, bool store_folder) {
  // Each file's data and size first, then the folders that gained the names: the records
  // that follow never reach the disk before what they name. A batch of several messages
  // shares one flush of each file system it wrote to (its files, and its folders with
  // them) instead of a flush a file, which on a file system that logs each flush on its own
  // (btrfs) costs a disk write each.
  int error = 0;
  std::string failed;
  // The journal's base names reach the disk before the files they name (a batch flushed by
  // one flush of its file system takes the journal with it).
  if (store_folder && journal_unflushed_ && journal_fd_ >= 0 && files.size() < kFilesForOneFlush) {
    if (const int failure = FlushFile(journal_fd_, true)) {
      for (const auto& file : files) ::close(file.first);
      files.clear();
      throw EMxException(FileError("Cannot write file", journal_path_, failure));
    }
    journal_unflushed_ = false;
  }
  if (files.size() >= kFilesForOneFlush) {
    std::vector<dev_t> devices;
    for (const auto& [fd, path] : files) {
      struct stat info {};
      if (error == 0 && ::fstat(fd, &info) != 0) {
        error = errno;
        failed = path;
      }
      if (error == 0 && std::find(devices.begin(), devices.end(), info.st_dev) == devices.end()) {
        devices.push_back(info.st_dev);
        error = FlushFileSystem(fd);
        if (error != 0) failed = path;
      }
    }
    for (const auto& file : files) ::close(file.first);
    files.clear();
    if (error != 0) throw EMxException(FileError("Cannot write file", failed, error));
    attachments_written_ = false;
    return;
  }
  for (const auto& [fd, path] : files) {
    if (error == 0) {
      error = FlushFile(fd, true);
      if (error != 0) failed = path;
    }
    ::close(fd);
  }
  files.clear();
  if (error != 0) throw EMxException(FileError("Cannot write file", failed, error));
  if (attachments_written_) {
    const std::string folder = AttachmentFolder(program_folder_);
    if (const int failure = SyncFolder(folder)) {
      throw EMxException(FileError("Cannot write folder", folder, failure));
    }
    attachments_written_ = false;
  }
  if (store_folder) {
    if (const int failure = SyncFolder(store_folder_)) {
      throw EMxException(FileError("Cannot write folder", store_folder_, failure));
    }
  }
}

int TMailStore::CreateReceivedAttachment(const std::string& file_name, std::string& path) {
  const std::string folder = AttachmentFolder(program_folder_);
  MakeFolder(true);
  std::lock_guard<std::mutex> hold(AttachmentMutex());
  path = folder + FreeAttachmentName(folder, file_name, &taken_below_);
  // Named in the journal before it exists, as every file of a message being stored.
  Journal("F " + path);
  // O_EXCL: an existing file is never touched.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // The reader then keeps the attachment in a file of its own, copied when it is saved.
    path.clear();
    return -1;
  }
  received_files_.insert(path);
  return fd;
}

std::function<int(const std::string&, std::string&)> TMailStore::ReceivedAttachmentFiles(
    std::size_t most) {
  auto made = std::make_shared<std::size_t>(0);
  return [this, made, most](const std::string& file_name, std::string& path) {
    if (*made >= most) return -1;
    int fd = -1;
    try {
      fd = CreateReceivedAttachment(file_name, path);
    } catch (const EMxException&) {
      // Reading goes on into a temporary file; saving it meets the same fault and tells it.
      path.clear();
    }
    if (fd >= 0) ++*made;
    return fd;
  };
}

std::string TMailStore::SaveAttachment(const std::string& source_path,
                                       const std::string& file_name) {
  const std::string folder = AttachmentFolder(program_folder_);
  MakeFolder(true);
  if (received_files_.erase(source_path) > 0) {
    // Written where it stays while the message was read: opened again only to be flushed
    // with the message's other files.
    const int fd = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EMxException(FileError("Cannot open file", source_path, errno));
    pending_files_.push_back(source_path);
    current_fds_.emplace_back(fd, source_path);
    attachments_written_ = true;
    return source_path;
  }
  const int in = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw EMxException(FileError("Cannot open file", source_path, errno));
  std::string path;
  int out = -1;
  {
    std::lock_guard<std::mutex> hold(AttachmentMutex());
    path = folder + FreeAttachmentName(folder, file_name, &taken_below_);
    try {
      Journal("F " + path);
    } catch (const EMxException&) {
      ::close(in);
      throw;
    }
    // O_EXCL: an existing file is never touched.
    out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (out < 0) {
    const int error = errno;
    ::close(in);
    throw EMxException(FileError("Cannot create file", path, error));
  }
  pending_files_.push_back(path);
  int failure = 0;
  char buffer[65536];
  while (failure == 0) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = errno;
    if (got <= 0) break;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got) - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        failure = errno;
        break;
      }
      done += static_cast<std::size_t>(put);
    }
  }
  ::close(in);
  if (failure != 0) {
    ::close(out);
    throw EMxException(FileError("Cannot write file", path, failure));
  }
  // Flushed with the message's other files before its record.
  current_fds_.emplace_back(out, path);
  attachments_written_ = true;
  return path;
}

std::string TMailStore::StoreNew(TMessageToStore message) {
  std::string line = StoreDeferred(std::move(message));
  Commit();
  return line;
}

std::string TMailStore::FreshBaseName() {
  static const std::vector<std::string> kExtensions = {".msg", ".htm", ".hdr", ".atc"};
  // The first few names of a store are each looked for on disk; a store that goes on
  // lists its folder once and tells names free by that list: the folder's other names are
  // drawn by this process, which never draws a name twice, and no other program writes
  // there while this one runs on the program folder.
  constexpr std::size_t kNamesLookedFor = 16;
  if (names_drawn_ < kNamesLookedFor) {
    ++names_drawn_;
    return NewFreeMessageBaseName(store_folder_, kExtensions);
  }
  if (!store_folder_listed_) {
    DIR* dir = ::opendir(store_folder_.c_str());
    if (dir == nullptr) return NewFreeMessageBaseName(store_folder_, kExtensions);
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name(entry->d_name);
      const std::size_t dot = name.rfind('.');
      if (dot != std::string_view::npos) name = name.substr(0, dot);
      listed_bases_.emplace(name);
    }
    ::closedir(dir);
    store_folder_listed_ = true;
  }
  while (true) {
    std::string base = NewMessageFileName(store_folder_);
    if (listed_bases_.count(base.substr(store_folder_.size())) == 0) return base;
  }
}

std::string TMailStore::StoreDeferred(TMessageToStore message) {
  MakeFolder(false);
  const std::string base_name = FreshBaseName();
  Journal("B " + base_name);
  pending_base_ = base_name;
  CompleteRecordFileNames(message.Record, base_name, message.Html, message.AttachmentPaths.size());
  std::string line = BuildRecordLine(message.Record);
  std::size_t bytes = 0;
  auto create = [&](const std::string& path, const std::string& content) {
    current_fds_.emplace_back(CreateWholeFile(path, content), path);
    bytes += content.size();
  };
  if (!message.AttachmentPaths.empty()) {
    create(base_name + ".atc", JoinLines(message.AttachmentPaths));
  }
  const std::size_t before_body = bytes;
  current_fds_.emplace_back(
      message.BodySpill && message.BodySpill->Active()
          ? CreateFileFromSpill(message.Record.MessageFileName, *message.BodySpill, bytes)
          : CreateLinesFile(message.Record.MessageFileName, message.BodyLines, bytes),
      message.Record.MessageFileName);
  const std::size_t body_bytes = bytes - before_body;
  message.BodySpill.reset();
  // Its lines are on their way to the disk: they are let go of at once.
  std::vector<std::string>().swap(message.BodyLines);
  // A header is never empty on disk, so that an empty one is known as lost.
  const std::size_t before_header = bytes;
  create(base_name + ".hdr",
         message.HeaderLines.empty() ? std::string("\r\n") : JoinLines(message.HeaderLines));
  if (deferred_.empty()) deferred_since_ = std::chrono::steady_clock::now();
  deferred_.push_back(
      {base_name, std::move(pending_files_), line,
       SizesLine(base_name, static_cast<std::int64_t>(body_bytes),
                 static_cast<std::int64_t>(bytes - before_header), message.AttachmentPaths)});
  deferred_bytes_ += bytes;
  for (auto& file : current_fds_) unflushed_.push_back(std::move(file));
  current_fds_.clear();
  pending_files_.clear();
  pending_base_.clear();
  return line;
}

bool TMailStore::CommitDue() const {
  if (deferred_.empty()) return false;
  return deferred_.size() >= batch_limit_ || deferred_bytes_ >= kBatchBytes ||
         std::chrono::steady_clock::now() - deferred_since_ >= kBatchTime;
}

void TMailStore::Commit() {
  if (deferred_.empty()) return;
  try {
    std::vector<std::string> lines;
    std::vector<std::string> sizes;
    lines.reserve(deferred_.size());
    sizes.reserve(deferred_.size());
    for (const DeferredMessage& message : deferred_) {
      lines.push_back(message.line);
      sizes.push_back(message.sizes);
    }
    // The sizes the files were written with reach the disk with them, before the records
    // that name them.
    unflushed_.emplace_back(AppendLines(sizes_path_, sizes, false), sizes_path_);
    FlushFiles(unflushed_, true);
    if (sizes_loaded_) {
      for (const std::string& sizes_line : sizes) TakeSizesLine(sizes_line);
    }
    IndexLockGuard hold(busy_);
    const bool current = loaded_ && StampOf(index_path_) == seen_;
    AppendRecordLinesLocked(index_path_, lines);
    if (current) {
      seen_ = StampOf(index_path_);
      for (const std::string& line : lines) TakeLine(line);
    } else {
      LoadLocked();
    }
  } catch (const EMxException&) {
    // None of the batch is stored: its messages stay on the server for the next check.
    DropDeferred();
    throw;
  }
  deferred_.clear();
  deferred_bytes_ = 0;
  batch_limit_ = std::min(batch_limit_ * 2, kBatchMessages);
  if (pending_files_.empty() && pending_base_.empty()) ClearJournal();
}

bool TMailStore::StoreReplaced(const std::string& base_name, TMessageToStore message) {
  MakeFolder(false);
  // The attachments saved for it are on disk before the files that name them; it is no
  // part of a batch.
  std::vector<std::pair<int, std::string>> attachments = std::move(current_fds_);
  current_fds_.clear();
  Commit();
  FlushFiles(attachments, false);
  Journal("R " + base_name);
  CompleteRecordFileNames(message.Record, base_name, message.Html, message.AttachmentPaths.size());
  const std::string line = BuildRecordLine(message.Record);
  // Each file is replaced whole, so a kill leaves the old copy or the new one.
  if (!message.AttachmentPaths.empty()) {
    WriteLineFileAtomic(base_name + ".atc", message.AttachmentPaths);
  }
  if (message.BodySpill && message.BodySpill->Active()) {
    // A message stored again (asked for by the user, or mended) is read back whole.
    message.BodySpill->ForEach([&](const std::string& line) { message.BodyLines.push_back(line); });
    message.BodySpill.reset();
  }
  WriteLineFileAtomic(message.Record.MessageFileName, message.BodyLines);
  WriteLineFileAtomic(base_name + ".hdr", message.HeaderLines.empty()
                                              ? std::vector<std::string>{std::string()}
                                              : message.HeaderLines);
  bool replaced = false;
  {
    IndexLockGuard hold(busy_);
    AppendRecordLineLocked(sizes_path_,
                           SizesLine(base_name, SizeOf(message.Record.MessageFileName),
                                     SizeOf(base_name + ".hdr"), message.AttachmentPaths));
    sizes_loaded_ = false;
    replaced = ReplaceRecordLocked(index_path_, base_name, line);
    LoadLocked();
  }
  pending_files_.clear();
  ClearJournal();
  return replaced;
}

std::string TMailStore::StoreMended(const std::string& id, bool by_uidl, TMessageToStore message) {
  const KnownFiles* files = Known(id, by_uidl);
  if (files == nullptr) {
    Abandon();
    return {};
  }
  const std::string base_name = BaseOfBodyFile(files->body);
  {
    // The record keeps where the user filed it and whether it was read.
    IndexLockGuard hold(busy_);
    const std::vector<std::string> lines = LoadIndexLinesLocked(index_path_);
    const int found = FindRecordLine(lines, base_name + ".");
    if (found < 0) {
      Abandon();
      return {};
    }
    const std::vector<std::string> fields =
        SplitText(lines[static_cast<std::size_t>(found)], std::string(kRecordSeparator));
    if (fields.size() > static_cast<std::size_t>(rfRead)) {
      message.Record.Folder = fields[rfFolder];
      message.Record.Read = fields[rfRead];
    }
  }
  const std::string old_body = files->body;
  const std::string new_body = base_name + (message.Html ? ".htm" : ".msg");
  TIndexRecord record = message.Record;
  CompleteRecordFileNames(record, base_name, message.Html, message.AttachmentPaths.size());
  const std::string line = BuildRecordLine(record);
  const bool replaced = StoreReplaced(base_name, std::move(message));
  // A body that moved between ".msg" and ".htm" leaves no old one behind.
  if (replaced && old_body != new_body) DeleteQuietly(old_body);
  BrokenRegistry& registry = Broken();
  std::lock_guard<std::mutex> hold(registry.mutex);
  BrokenRegistry::Found& found = registry.by_index[index_path_];
  found.bases.erase(base_name);
  found.told.erase(base_name);
  found.unlooked.erase(base_name);
  return replaced ? line : std::string();
}

// ---------------------------------------------------------------------------------------
// TMessageFileRemover

TMessageFileRemover::TMessageFileRemover(std::string program_folder)
    : program_folder_(std::move(program_folder)),
      attachment_folder_(AttachmentFolder(program_folder_)) {}

void TMessageFileRemover::LoadLists() {
  if (loaded_) return;
  loaded_ = true;
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path mail = fs::path(program_folder_) / "MAIL";
  for (fs::directory_iterator it(mail, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".idx") continue;
    for (const std::string& line : ReadIndexFileLines(it->path().string())) {
      const std::vector<std::string> fields = SplitText(line, std::string(kRecordSeparator));
      if (fields.size() <= static_cast<std::size_t>(rfAttachList)) continue;
      const std::string& list = fields[rfAttachList];
      if (lists_.count(list) > 0) continue;
      std::vector<std::string>& paths = lists_[list];
      paths = ReadLineFile(list).value_or(std::vector<std::string>());
      std::sort(paths.begin(), paths.end());
      paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
      for (const std::string& path : paths) ++named_[path];
    }
  }
}

void TMessageFileRemover::Forget(const std::string& list) {
  const auto found = lists_.find(list);
  if (found == lists_.end()) return;
  for (const std::string& path : found->second) {
    const auto count = named_.find(path);
    if (count != named_.end() && --count->second <= 0) named_.erase(count);
  }
  lists_.erase(found);
}

bool TMessageFileRemover::MayDeleteAttachment(const std::string& path,
                                              const std::string& own_list) {
  if (!IsInsideFolder(path, attachment_folder_)) return false;
  LoadLists();
  const auto count = named_.find(path);
  int others = count == named_.end() ? 0 : count->second;
  const auto own = lists_.find(own_list);
  if (own != lists_.end() && std::binary_search(own->second.begin(), own->second.end(), path)) {
    --others;
  }
  return others <= 0;
}

void TMessageFileRemover::RemoveFiles(const std::string& message_file,
                                      const std::string& header_file,
                                      const std::string& attach_list, bool received,
                                      bool delete_attachments) {
  if (!attach_list.empty()) {
    if (delete_attachments && received) {
      if (auto paths = ReadLineFile(attach_list)) {
        for (const std::string& path : *paths) {
          if (MayDeleteAttachment(path, attach_list)) DeleteQuietly(path);
        }
      }
    }
    DeleteQuietly(attach_list);
    if (loaded_) Forget(attach_list);
  }
  DeleteQuietly(header_file);
  DeleteQuietly(message_file);
}

// ---------------------------------------------------------------------------------------
// What interrupted stores left

int RemoveUnrecordedStoreFiles(const std::string& program_folder) {
  namespace fs = std::filesystem;
  const std::string folder = WithoutFinalSlashes(program_folder);
  const fs::path mail = fs::path(folder) / "MAIL";
  int removed = 0;
  // First what each account's journal names.
  static constexpr std::string_view kJournalEnd = "store.jnl";
  std::vector<std::string> journaled;
  std::vector<std::string> indexed;
  std::error_code error;
  for (fs::directory_iterator it(mail, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > kJournalEnd.size() && name.ends_with(kJournalEnd)) {
      journaled.push_back(name.substr(0, name.size() - kJournalEnd.size()));
    }
    if (name.size() > 4 && name.ends_with(".idx"))
      indexed.push_back(name.substr(0, name.size() - 4));
  }
  if (error) return removed;
  for (const std::string& account : journaled) {
    IndexLock busy;
    TMailStore store(folder, account, busy);
    removed += store.Recover();
  }
  // Then the store folders of the accounts: files of the store's own names that no record
  // of any account names. Nothing goes when an index cannot be read whole.
  const std::optional<NamedFiles> named = CollectNamedFiles(folder, false);
  if (!named) return removed;
  for (const std::string& account : indexed) {
    const std::string store_folder = MessageStoreFolder(folder, account);
    struct stat info {};
    if (::lstat(WithoutFinalSlashes(store_folder).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      continue;
    }
    DIR* dir = ::opendir(store_folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view base = StoreFileBase(entry->d_name);
      if (base.empty() || named->bases.count(std::string(base)) > 0) continue;
      const std::string path = WithSlash(store_folder) + entry->d_name;
      struct stat file {};
      if (::lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
          ::unlink(path.c_str()) == 0) {
        ++removed;
      }
    }
    ::closedir(dir);
  }
  return removed;
}

// ---------------------------------------------------------------------------------------
// StoreFailures

bool IsDiskFullError(std::string_view what) {
  return what.find(std::strerror(ENOSPC)) != std::string_view::npos ||
         what.find(std::strerror(EDQUOT)) != std::string_view::npos;
}

void StoreFailures::Add(const std::string& reason, std::size_t messages, int number) {
  if (messages == 0) return;
  messages_ += messages;
  if (number > 0 && messages == 1 && numbers_.size() < 5) {
    numbers_.push_back(number);
  } else {
    unnamed_ += messages;
  }
  if (first_.empty()) {
    first_ = reason;
  } else if (reason != first_) {
    ++other_reasons_;
  }
}

std::string StoreFailures::TakeSummary() {
  if (messages_ == 0) return {};
  std::string line = std::to_string(messages_);
  line += messages_ == 1 ? " message could not be stored" : " messages could not be stored";
  if (!numbers_.empty()) {
    line += numbers_.size() == 1 && unnamed_ == 0 ? " (message " : " (messages ";
    for (std::size_t k = 0; k < numbers_.size(); ++k) {
      if (k > 0) line += ", ";
      line += std::to_string(numbers_[k]);
    }
    if (unnamed_ > 0) {
      line += " and ";
      line += std::to_string(unnamed_);
      line += " more";
    }
    line += ")";
  }
  line += ": ";
  line += first_;
  if (other_reasons_ > 0) {
    line += " (and ";
    line += std::to_string(other_reasons_);
    line += other_reasons_ == 1 ? " failure for other reasons)" : " failures for other reasons)";
  }
  line += messages_ == 1 ? "; it stays on the server for the next check."
                         : "; they stay on the server for the next check.";
  messages_ = 0;
  numbers_.clear();
  unnamed_ = 0;
  first_.clear();
  other_reasons_ = 0;
  return line;
}
