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
#include <mutex>

#include "mail/mx_exception.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/shared_helpers.h"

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

// Starts writing a fresh file's data out without waiting, so the files of one message go
// to the disk together; WaitWrittenOut then waits for all of them.
int StartWriteOut(int fd) {
  return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno;
}

// Waits until the data of a file of the message being stored is on disk. No journal
// commit of its own: the flush of the record that follows commits the file system's
// journal, and with it the metadata of every file of the message, so a message costs one
// flush, not one a file.
void WaitWrittenOut(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EMxException(FileError("Cannot open file", path, errno));
  const int result = ::sync_file_range(
      fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  const int error = errno;
  ::close(fd);
  if (result != 0) throw EMxException(FileError("Cannot write file", path, error));
}

// Writes a file of a fresh message whole and writes its data out; raises EMxException
// with the file error (a full disk, a folder that cannot be written) and leaves no part of
// the file behind.
void WriteWholeFile(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw EMxException(FileError("Cannot create file", path, errno));
  try {
    WriteAllTo(fd, content, path);
    if (const int error = StartWriteOut(fd)) {
      throw EMxException(FileError("Cannot write file", path, error));
    }
  } catch (const EMxException&) {
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    throw EMxException(FileError("Cannot write file", path, error));
  }
}

void DeleteQuietly(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

// The longest file name the folder's file system takes.
std::size_t LongestName(const std::string& folder) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : 255;
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// `name` cut to `longest` bytes, its extension kept when it is short enough to keep.
std::string FitName(const std::string& name, std::size_t longest) {
  if (name.size() <= longest) return name;
  const std::size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  if (extension.size() > longest / 2) extension.clear();
  const std::string stem = extension.empty() ? name : name.substr(0, dot);
  return CutUtf8(stem, longest - extension.size()) + extension;
}

// Fields 1 (MessageID), 2 (UIDL) and 14 (MessageFileName) of a record line, empty pieces
// passed over as the splitter does.
void IdFieldsOf(std::string_view line, std::string& message_id, std::string& uidl,
                std::string& body_file) {
  message_id.clear();
  uidl.clear();
  body_file.clear();
  int field = 0;
  std::size_t start = 0;
  while (start <= line.size() && field <= rfMessageFileName) {
    std::size_t end = line.find(kRecordSeparator, start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) {
      if (field == rfMessageID) message_id.assign(line.substr(start, end - start));
      if (field == rfUIDL) uidl.assign(line.substr(start, end - start));
      if (field == rfMessageFileName) body_file.assign(line.substr(start, end - start));
      ++field;
    }
    if (end == line.size()) break;
    start = end + kRecordSeparator.size();
  }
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
  std::string name(file_name);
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
  const std::size_t slash = index_path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) ForceFolder(index_path.substr(0, slash));
  const int fd = ::open(index_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw EMxException(FileError("Cannot open file", index_path, errno));
  try {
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
    const std::string text = line + "\r\n";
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
    if (::fdatasync(fd) != 0) {
      const int error = errno;
      if (::ftruncate(fd, end) != 0) {
      }
      throw EMxException(FileError("Cannot write file", index_path, error));
    }
  } catch (const EMxException&) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

// ---------------------------------------------------------------------------------------
// TMailStore

TMailStore::TMailStore(std::string program_folder, std::string account_name, IndexLock& busy)
    : program_folder_(std::move(program_folder)),
      account_name_(std::move(account_name)),
      busy_(busy),
      index_path_(AccountIndexFilePath(program_folder_, account_name_)),
      store_folder_(MessageStoreFolder(program_folder_, account_name_)),
      journal_path_(JournalPath(program_folder_, account_name_)) {}

TMailStore::~TMailStore() {
  try {
    Abandon();
  } catch (const std::exception&) {
    // Nothing to report from here; the journal lets the next opening clear it.
  }
  if (journal_fd_ >= 0) ::close(journal_fd_);
}

std::string TMailStore::JournalPath(const std::string& program_folder,
                                    const std::string& account_name) {
  std::string folder = program_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/MAIL/" + account_name + "store.jnl";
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
  std::string message_id;
  std::string uidl;
  std::string body_file;
  IdFieldsOf(line, message_id, uidl, body_file);
  if (want_message_ids_ && !IsPlaceholderId(message_id)) message_ids_[message_id] = body_file;
  if (want_uidls_ && !IsPlaceholderId(uidl)) uidls_[uidl] = body_file;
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
  std::string pending;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      throw EMxException(FileError("Cannot read file", index_path_, error));
    }
    if (got == 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end = pending.find_first_of("\r\n"); end != std::string::npos;
         end = pending.find_first_of("\r\n", start)) {
      if (end > start) TakeLine(pending.substr(start, end - start));
      start = end + 1;
    }
    pending.erase(0, start);
  }
  ::close(fd);
  // What is left has no line end: a record cut short by a kill, which does not count.
  loaded_ = true;
}

void TMailStore::ReloadIfChanged() {
  if (loaded_ && StampOf(index_path_) == seen_) return;
  IndexLockGuard hold(busy_);
  LoadLocked();
}

void TMailStore::RecoverLocked() {
  const std::optional<std::vector<std::string>> entries = ReadLineFile(journal_path_);
  if (!entries || entries->empty()) {
    DeleteQuietly(journal_path_);
    return;
  }
  std::string base;
  std::string replaced;
  std::vector<std::string> files;
  for (const std::string& entry : *entries) {
    if (entry.size() < 3 || entry[1] != ' ') continue;
    if (entry[0] == 'B') base = entry.substr(2);
    if (entry[0] == 'R') replaced = entry.substr(2);
    if (entry[0] == 'F') files.push_back(entry.substr(2));
  }
  bool recorded = false;
  if (!base.empty()) {
    for (const std::string& line : ReadIndexFileLines(index_path_)) {
      if (line.find(base + ".") != std::string::npos) {
        recorded = true;
        break;
      }
    }
  }
  std::vector<std::string> kept;
  if (recorded) {
    kept = files;
  } else if (!replaced.empty()) {
    kept = ReadLineFile(replaced + ".atc").value_or(std::vector<std::string>());
  }
  for (const std::string& file : files) {
    if (std::find(kept.begin(), kept.end(), file) == kept.end()) DeleteQuietly(file);
  }
  if (!base.empty() && !recorded) {
    for (const char* extension : {".msg", ".htm", ".hdr", ".atc", ".txt"}) {
      DeleteQuietly(base + extension);
    }
  }
  DeleteQuietly(journal_path_);
}

void TMailStore::Open() {
  IndexLockGuard hold(busy_);
  RecoverLocked();
  // Index files and deletion lists are written under the index lock, which is held here;
  // the message store folder also takes a message window's files, so only old ones go.
  RemoveTemporaryFiles(program_folder_ + "/MAIL", 0);
  RemoveTemporaryFiles(store_folder_, 3600);
  LoadLocked();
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

bool TMailStore::StoredWhole(const std::string& id, bool by_uidl) {
  if (IsPlaceholderId(id)) return false;
  if (by_uidl ? !KnowsUidl(id) : !KnowsMessageId(id)) return false;
  const auto& known = by_uidl ? uidls_ : message_ids_;
  const auto found = known.find(id);
  if (found == known.end()) return false;
  // The skip notice is the whole body of a message stored as header only.
  const std::optional<std::vector<std::string>> body = ReadLineFile(found->second);
  if (!body) return true;
  return !(body->size() == 1 && (*body)[0].rfind(kSkipNoticeStart, 0) == 0);
}

void TMailStore::Journal(const std::string& entry) {
  if (journal_fd_ < 0) {
    const std::size_t slash = journal_path_.find_last_of('/');
    ForceFolder(journal_path_.substr(0, slash));
    journal_fd_ = ::open(journal_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (journal_fd_ < 0) throw EMxException(FileError("Cannot open file", journal_path_, errno));
  }
  // The entry is written before the file it names is created, so a kill in between
  // leaves nothing the next opening does not know about.
  WriteAllTo(journal_fd_, entry + "\r\n", journal_path_);
}

void TMailStore::ClearJournal() {
  pending_files_.clear();
  pending_base_.clear();
  if (journal_fd_ >= 0 && ::ftruncate(journal_fd_, 0) != 0) {
    throw EMxException(FileError("Cannot write file", journal_path_, errno));
  }
}

void TMailStore::BeginMessage() {
  Abandon();
}

void TMailStore::Abandon() {
  for (const std::string& file : pending_files_) DeleteQuietly(file);
  if (!pending_base_.empty()) {
    for (const char* extension : {".msg", ".htm", ".hdr", ".atc"}) {
      DeleteQuietly(pending_base_ + extension);
    }
  }
  if (!pending_files_.empty() || !pending_base_.empty()) ClearJournal();
  pending_files_.clear();
  pending_base_.clear();
}

std::string TMailStore::SaveAttachment(const std::string& source_path,
                                       const std::string& file_name) {
  const std::string folder = AttachmentFolder(program_folder_);
  ForceFolder(folder);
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
  if (failure == 0) failure = StartWriteOut(out);
  ::close(in);
  if (::close(out) != 0 && failure == 0) failure = errno;
  if (failure != 0) throw EMxException(FileError("Cannot write file", path, failure));
  return path;
}

std::string TMailStore::StoreNew(TMessageToStore message) {
  ForceFolder(store_folder_);
  const std::string base_name =
      NewFreeMessageBaseName(store_folder_, {".msg", ".htm", ".hdr", ".atc"});
  Journal("B " + base_name);
  pending_base_ = base_name;
  CompleteRecordFileNames(message.Record, base_name, message.Html, message.AttachmentPaths.size());
  const std::string line = BuildRecordLine(message.Record);
  if (!message.AttachmentPaths.empty()) {
    WriteWholeFile(base_name + ".atc", JoinLines(message.AttachmentPaths));
  }
  WriteWholeFile(message.Record.MessageFileName, JoinLines(message.BodyLines));
  WriteWholeFile(base_name + ".hdr", JoinLines(message.HeaderLines));
  for (const std::string& file : pending_files_) WaitWrittenOut(file);
  if (!message.AttachmentPaths.empty()) WaitWrittenOut(base_name + ".atc");
  WaitWrittenOut(message.Record.MessageFileName);
  WaitWrittenOut(base_name + ".hdr");
  {
    IndexLockGuard hold(busy_);
    const bool current = loaded_ && StampOf(index_path_) == seen_;
    AppendRecordLineLocked(index_path_, line);
    if (current) {
      seen_ = StampOf(index_path_);
      TakeLine(line);
    } else {
      LoadLocked();
    }
  }
  pending_files_.clear();
  pending_base_.clear();
  ClearJournal();
  return line;
}

bool TMailStore::StoreReplaced(const std::string& base_name, TMessageToStore message) {
  ForceFolder(store_folder_);
  Journal("R " + base_name);
  CompleteRecordFileNames(message.Record, base_name, message.Html, message.AttachmentPaths.size());
  const std::string line = BuildRecordLine(message.Record);
  // Each file is replaced whole, so a kill leaves the old copy or the new one.
  if (!message.AttachmentPaths.empty()) {
    WriteLineFileAtomic(base_name + ".atc", message.AttachmentPaths);
  }
  WriteLineFileAtomic(message.Record.MessageFileName, message.BodyLines);
  WriteLineFileAtomic(base_name + ".hdr", message.HeaderLines);
  bool replaced = false;
  {
    IndexLockGuard hold(busy_);
    replaced = ReplaceRecordLocked(index_path_, base_name, line);
    LoadLocked();
  }
  pending_files_.clear();
  ClearJournal();
  return replaced;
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
      lists_[list] = ReadLineFile(list).value_or(std::vector<std::string>());
    }
  }
}

bool TMessageFileRemover::MayDeleteAttachment(const std::string& path,
                                              const std::string& own_list) {
  if (!IsInsideFolder(path, attachment_folder_)) return false;
  LoadLists();
  for (const auto& [list, paths] : lists_) {
    if (list == own_list) continue;
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) return false;
  }
  return true;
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
    if (loaded_) lists_.erase(attach_list);
  }
  DeleteQuietly(header_file);
  DeleteQuietly(message_file);
}
