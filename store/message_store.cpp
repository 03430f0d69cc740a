/*
 * Keeps an account's message files and their index on disk. Path helpers map an account name to
 * its index file, deletion list, store folder and scratch file, and each flush of a file, folder
 * or file system that goes through FlushFile or FlushFileSystem adds one to a process-wide
 * counter. Index and deletion-list edits follow one pattern: load all lines, change them in
 * memory, then write the whole file back through WriteLineFileAtomic after making sure its parent
 * folder exists. The functions without the suffix take the IndexLock for that whole span, while
 * the ...Locked ones expect the caller to hold it. Fresh message names come from one process-wide
 * registry guarded by a mutex.
 */
#include "store/message_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <unordered_set>

#include "mail/mx_exception.h"
#include "store/account_name.h"
#include "store/account_settings.h"
#include "store/digest.h"
#include "store/index_lock.h"
#include "store/line_file.h"
#include "store/mail_store.h"
#include "store/paths.h"
#include "store/settings_store.h"

namespace {

// Only FlushFile, FlushFileSystem and StoreFlushCount touch the counter, and it orders no other
// memory, so relaxed atomics are enough.
std::atomic<std::uint64_t> flush_count{0};

}  // namespace

// A relaxed load gives a snapshot that may lag flushes running at the same moment on other
// threads.
std::uint64_t StoreFlushCount() {
  return flush_count.load(std::memory_order_relaxed);
}

int FlushFile(int fd, bool data_only) {
  // The count goes up before the call, so a flush that fails still counts once.
  flush_count.fetch_add(1, std::memory_order_relaxed);
  const int result = data_only ? ::fdatasync(fd) : ::fsync(fd);
  // errno is read right after the call, before anything else can change it; 0 means success.
  return result == 0 ? 0 : errno;
}

int FlushFileSystem(int fd) {
  flush_count.fetch_add(1, std::memory_order_relaxed);
  return ::syncfs(fd) == 0 ? 0 : errno;
}

int SyncFolder(const std::string& folder) {
  // An empty folder name means the current folder, and O_DIRECTORY makes the open fail on a path
  // that is not a folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // A folder is flushed with its metadata (fsync), because the names it holds are what must
  // persist.
  const int error = FlushFile(fd, false);
  ::close(fd);
  return error;
}

std::string AccountIndexFilePath(const std::string& program_folder,
                                 const std::string& account_name) {
  return AccountPlacePath(program_folder, account_name, AccountPlace::Index);
}

std::string IdDeleteListPath(const std::string& program_folder, const std::string& account_name) {
  return AccountPlacePath(program_folder, account_name, AccountPlace::DeleteList);
}

std::string MessageStoreFolder(const std::string& program_folder, const std::string& account_name) {
  return AccountPlacePath(program_folder, account_name, AccountPlace::StoreFolder);
}

std::string ScratchMessagePath(const std::string& program_folder, const std::string& account_name) {
  return AccountPlacePath(program_folder, account_name, AccountPlace::ScratchFile);
}

void ForceFolder(const std::string& folder) {
  struct stat found {};
  // A folder that already exists needs no walk and no flush.
  if (::stat(folder.c_str(), &found) == 0 && S_ISDIR(found.st_mode)) return;
  std::string path;
  std::size_t pos = 0;
  // Each prefix ending before a '/' is tried, then the whole path: "a/b/c" tries "a", "a/b",
  // "a/b/c". For "/x" the first prefix is empty and is skipped.
  while (pos <= folder.size()) {
    std::size_t next = folder.find('/', pos);
    if (next == std::string::npos) next = folder.size();
    path = folder.substr(0, next);
    if (!path.empty() && ::mkdir(path.c_str(), 0700) == 0) {
      // A folder made here holds mail soon: its name is made durable in its parent at once,
      // so that nothing stored in it can vanish with it at a power loss.
      const std::size_t slash = path.find_last_of('/');
      const std::string parent =
          slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
      if (const int error = SyncFolder(parent)) {
        throw EMxException("Cannot write folder '" + parent + "': " + std::strerror(error));
      }
    } else if (!path.empty() && errno != EEXIST) {
      // EEXIST covers a folder that existed earlier or was made meanwhile by someone else; any
      // other mkdir error stops the walk.
      throw EMxException("Cannot create folder '" + folder + "': " + std::strerror(errno));
    }
    pos = next + 1;
  }
  struct stat info {};
  // This last check catches a prefix that exists as a file: mkdir returned EEXIST for it, yet the
  // result is not a folder.
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw EMxException("Cannot create folder '" + folder + "'");
  }
}

namespace {

// Names handed out during this run, so that two draws never give the same name, also
// before the first of them has a file on disk.
struct NameRegistry {
  std::mutex mutex;
  std::mt19937_64 random{std::random_device{}()};
  // Entries are full paths (folder plus name), so the same name may be drawn for two different
  // folders. Entries are never removed, so the set grows with each name drawn during the run.
  std::unordered_set<std::string> drawn;
};

NameRegistry& Names() {
  // A function-local static is built on first use, and C++11 makes that first construction
  // thread-safe.
  static NameRegistry registry;
  return registry;
}

}  // namespace

std::string NewMessageFileName(const std::string& store_folder) {
  NameRegistry& names = Names();
  std::lock_guard<std::mutex> hold(names.mutex);
  while (true) {
    const std::uint64_t number = names.random();
    const std::string digest = Ripemd256Hex(std::to_string(number));
    std::string name = digest.substr(digest.size() - 33);
    // The loop draws again only when this run already handed out the same path; files already on
    // disk are checked by NewFreeMessageBaseName.
    if (names.drawn.insert(store_folder + name).second) return store_folder + name;
  }
}

std::string AccountNameOf(const SettingsStore& settings, int account_index) {
  return ReadSetting(settings, account_index, account_setting::AccountName).toStdString();
}

int AccountIndexByName(const SettingsStore& settings, const std::string& account_name) {
  // Indices run from 0 to LastAccountIndex inclusive, and the first match wins, so a duplicated
  // name resolves to the lower index.
  const int last = LastAccountIndex(settings);
  for (int n = 0; n <= last; ++n) {
    if (AccountNameOf(settings, n) == account_name) return n;
  }
  return -1;
}

std::string NewMessageFileName(const SettingsStore& settings, const std::string& program_folder,
                               int account_index) {
  return NewMessageFileName(
      MessageStoreFolder(program_folder, AccountNameOf(settings, account_index)));
}

std::string NewFreeMessageBaseName(const std::string& store_folder,
                                   const std::vector<std::string>& extensions) {
  while (true) {
    std::string base = NewMessageFileName(store_folder);
    bool taken = false;
    // Each draw is already unique within this run; this check adds files left by earlier runs or
    // other processes. With an empty extensions list, the first draw is returned.
    for (const auto& extension : extensions) taken = taken || FileExists(base + extension);
    if (!taken) return base;
  }
}

std::string MessageDigest(const std::string& path) {
  // An empty string stands for a file that could not be hashed.
  return Ripemd256HexOfFile(path).value_or(std::string());
}

std::vector<std::string> LoadIndexLinesLocked(const std::string& index_path) {
  return ReadIndexFileLines(index_path);
}

namespace {

// "MAIL/" may be missing at the first start of an account: it is made when first needed.
void ForceParentFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // A path with no slash, or with only a leading one, has no parent folder to create.
  if (slash != std::string::npos && slash > 0) ForceFolder(path.substr(0, slash));
}

}  // namespace

void SaveIndexLinesLocked(const std::string& index_path, const std::vector<std::string>& lines) {
  // The parent folder is made first, so the write has somewhere to land on an account's first
  // start.
  ForceParentFolder(index_path);
  WriteLineFileAtomic(index_path, lines);
}

std::vector<std::string> LoadIndexLines(IndexLock& busy, const std::string& index_path) {
  IndexLockGuard hold(busy);
  return LoadIndexLinesLocked(index_path);
}

void AppendRecord(IndexLock& busy, const std::string& index_path, const std::string& line) {
  IndexLockGuard hold(busy);
  AppendRecordLineLocked(index_path, line);
}

int FindRecordLine(const std::vector<std::string>& lines, const std::string& text) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The match is on a substring, not on a field: the first line that contains the text anywhere
    // counts.
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

bool ReplaceRecordLocked(const std::string& index_path, const std::string& base_name,
                         const std::string& line) {
  std::vector<std::string> lines = LoadIndexLinesLocked(index_path);
  const int found = FindRecordLine(lines, base_name);
  if (found >= 0) lines[static_cast<std::size_t>(found)] = line;
  SaveIndexLinesLocked(index_path, lines);
  return found >= 0;
}

bool ReplaceRecord(IndexLock& busy, const std::string& index_path, const std::string& base_name,
                   const std::string& line) {
  IndexLockGuard hold(busy);
  return ReplaceRecordLocked(index_path, base_name, line);
}

void RewriteIndex(IndexLock& busy, const std::string& index_path,
                  const std::function<bool(std::vector<std::string>& lines)>& edit) {
  IndexLockGuard hold(busy);
  std::vector<std::string> lines = LoadIndexLinesLocked(index_path);
  // When edit returns false the file is not rewritten, so a pass that only reads costs no write.
  if (edit(lines)) SaveIndexLinesLocked(index_path, lines);
}

std::vector<std::string> LoadDeleteListLocked(const std::string& list_path) {
  // A missing list reads as an empty queue, so the first queued id creates the file.
  if (!FileExists(list_path)) return {};
  return ReadLineFileOrThrow(list_path);
}

void SaveDeleteListLocked(const std::string& list_path, const std::vector<std::string>& ids) {
  ForceParentFolder(list_path);
  WriteLineFileAtomic(list_path, ids);
}

bool QueueDeletionLocked(const std::string& list_path, const std::string& message_id) {
  // A Message-ID is one line; a line break in it would queue two wrong entries.
  const std::string id = CleanRecordField(message_id, kNoMessageID);
  std::vector<std::string> ids = LoadDeleteListLocked(list_path);
  // This linear check runs over the whole list; an id that is already queued leaves the file
  // untouched.
  for (const auto& queued : ids) {
    if (queued == id) return false;
  }
  ids.push_back(id);
  SaveDeleteListLocked(list_path, ids);
  return true;
}

bool QueueDeletion(IndexLock& busy, const std::string& list_path, const std::string& message_id) {
  IndexLockGuard hold(busy);
  return QueueDeletionLocked(list_path, message_id);
}

void CompleteRecordFileNames(TIndexRecord& record, const std::string& base_name, bool html,
                             std::size_t attachment_count) {
  // For example, base "X" with html false and 2 attachments gives "X.msg", "X.hdr", FileCount "2"
  // and AttachList "X.atc"; with 0 attachments, AttachList is empty.
  record.MessageFileName = base_name + (html ? ".htm" : ".msg");
  record.HeaderFileName = base_name + ".hdr";
  record.FileCount = std::to_string(attachment_count);
  record.AttachList = attachment_count > 0 ? base_name + ".atc" : std::string();
}
