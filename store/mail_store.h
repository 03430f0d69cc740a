// Received mail on disk, through one door: the check and re-download jobs store every
// message through TMailStore, and every removal of a record's files goes through
// TMessageFileRemover. Together they own
// - the order of writes: a message's files (attachments, attachment list, body, header)
//   are written and each flushed, then the folders that gained their names are flushed,
//   and only then is the record appended with one write and one flush, so that neither a
//   kill nor a power loss leaves a record naming files that are not complete; the server
//   may delete a message only once its record is on disk;
// - the journal of a message being stored, so that what an interrupted store left (files
//   of no record, attachment copies no list names, temporary index files) is cleared at
//   the next opening of the account; an attachment's line is on disk before its file is
//   made, and what the journal names is removed only where no record names it;
// - the sizes each message's files were written with, so that a file emptied or deleted
//   later is told from one that was empty from the start;
// - the cleaning of attachment names taken from mail;
// - the rule of what a removal may delete.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/message_store.h"

class IndexLock;

// The start of the body of a message stored as header only.
inline constexpr std::string_view kSkipNoticeStart = "This message was skipped because it was ";

// The folder "attach/" of the program folder, where received attachments are saved
// (ends with "/").
std::string AttachmentFolder(const std::string& program_folder);

// An attachment name from mail made safe for one file in the attachment folder: without
// bidi control characters (which would disguise its type), the part after the last "/",
// "\" or ":"; control characters (below 0x20 and DEL) become "_"; a
// name that is empty or names no file ("", ".", "..") becomes "attachment"; a name longer
// than the file system takes is cut to whole UTF-8 characters, keeping its extension.
std::string CleanAttachmentName(std::string_view file_name);

// The name an attachment is saved under in `folder`: the cleaned name, or, when a file of
// that name exists, the name with "(" + k + ")" before its extension for the smallest
// free k (still within the longest name). `taken_below`, when given, remembers per
// cleaned name the number the next search starts from, so that many attachments of one
// name are named in linear time.
std::string FreeAttachmentName(const std::string& folder, const std::string& file_name,
                               std::unordered_map<std::string, int>* taken_below = nullptr);

// Reads an index file; a final line without its line end (an append cut short) is left
// out. A missing file has no lines.
std::vector<std::string> ReadIndexFileLines(const std::string& index_path);

// Appends one record line to an index file with a single write and one flush. A final
// line without its line end, left by an earlier append that was cut short, is cut off
// first so the new record starts on a line of its own. The caller holds the index lock.
void AppendRecordLineLocked(const std::string& index_path, const std::string& line);
// Appends several record lines the same way, with one write and one flush. A kill may
// leave the first of them; a record is never left cut short.
void AppendRecordLinesLocked(const std::string& index_path, const std::vector<std::string>& lines);

// The account's received mail, as one check or re-download job stores it. One message at
// a time: BeginMessage, SaveAttachment for each attachment, then StoreNew, StoreDeferred
// or StoreReplaced; Abandon deletes what a message that is not stored left behind.
// Messages stored with StoreDeferred form a batch whose files share their flushes and
// whose records are appended together by Commit; until then they are not stored (the
// destructor drops them), so nothing may be deleted on the server for them before Commit
// returned.
class TMailStore {
 public:
  TMailStore(std::string program_folder, std::string account_name, IndexLock& busy);
  ~TMailStore();
  TMailStore(const TMailStore&) = delete;
  TMailStore& operator=(const TMailStore&) = delete;

  // Clears what an interrupted store of this account left behind and reads the index.
  // Raises EMxException when the index cannot be read.
  void Open();
  // Only the first step of Open: what the journal names and no record names is removed;
  // returns how many files went.
  int Recover();

  // Whether a record holds exactly this UIDL or this Message-ID. Empty ids and the
  // placeholders are never known. The index is read again only when another writer has
  // changed it since this store last read or wrote it.
  bool KnowsUidl(const std::string& uidl);
  bool KnowsMessageId(const std::string& message_id);
  // How the known message with this UIDL (or Message-ID) is stored: whole; as its header
  // only, with the skip notice for a body; or broken, its record naming a body, header or
  // attachment list that is missing, an empty header or attachment list, or an
  // attachment that is missing (a power loss before its files were on disk). A broken
  // message must stay on the server, to be fetched again and its record mended.
  // An empty body or attachment file is broken too where it was written with bytes.
  enum class State { kUnknown, kWhole, kHeaderOnly, kBroken };
  State StoredState(const std::string& id, bool by_uidl);
  // The same test for the record `line` (as StoreDeferred or StoreNew returned it): made
  // right before the server copy of a message just stored is deleted.
  State StoredStateOfRecord(const std::string& line);
  // Whether the known message was stored whole (StoredState is kWhole).
  bool StoredWhole(const std::string& id, bool by_uidl);
  // Whether the look at the records at the opening of this store found the known
  // message's files broken (no file is looked at here). Every opening looks at every
  // record's files, attachments included, so that damage done while the program runs is
  // found by the next check.
  bool FoundBroken(const std::string& id, bool by_uidl);
  // What the openings of this account found broken and had not told yet in this process:
  // empty when nothing was.
  std::string TakeBrokenReport();
  // Whether the opening found broken records not yet looked for on the server by a walk
  // of this process: true once for them, so that a check whose mailbox did not change
  // walks it to mend them (or to find they are no longer there).
  bool MendingWanted();

  // Starts storing a message (journal emptied).
  void BeginMessage();
  // Copies an attachment's bytes from `source_path` into the attachment folder under a
  // free cleaned name and returns its full path; a file ReceivedAttachmentFiles made is
  // taken over where it is instead (the same path is returned: its part must no longer
  // delete it). Raises EMxException with the file error when it cannot.
  std::string SaveAttachment(const std::string& source_path, const std::string& file_name);
  // The maker of attachment files for the message reader: each attachment read goes
  // straight into the attachment folder under a free cleaned name (journaled, so that
  // what a kill leaves is cleared), up to `most` files a message; the others go to
  // temporary files of the reader. A file it made stays the part's until SaveAttachment
  // takes it over.
  std::function<int(const std::string& file_name, std::string& path)> ReceivedAttachmentFiles(
      std::size_t most = 1000);
  // Stores a new message under a fresh base name: attachment list, body and header files
  // written and flushed, then the record appended and flushed (with the batch waiting, if
  // any). Returns the record line.
  std::string StoreNew(TMessageToStore message);
  // Writes a new message's files under a fresh base name and adds it to the batch;
  // returns the record line Commit will append.
  std::string StoreDeferred(TMessageToStore message);
  // Whether the batch is large or old enough to be committed.
  bool CommitDue() const;
  // The batch made durable: every file flushed, the folders that gained names flushed,
  // then all its records appended with one write and one flush. On failure none of them
  // is stored (their files are deleted) and EMxException is raised.
  void Commit();
  std::size_t DeferredCount() const { return deferred_.size(); }

  // The bounds of a batch: messages, bytes of their files, and the time since its first.
  // The first batch of a store is one message, and each next one twice the one before up
  // to kBatchMessages, so that the first messages of a check are on disk at once.
  static constexpr std::size_t kBatchMessages = 64;
  static constexpr std::size_t kBatchBytes = 8u << 20;
  static constexpr std::chrono::milliseconds kBatchTime{250};
  // From this many files on, a batch is made durable by one flush of its file system.
  static constexpr std::size_t kFilesForOneFlush = 8;
  // Stores a message again under its base name, every file replaced whole, then its
  // record replaced in place; when no record holds the base name the new record is
  // dropped. Returns whether it was replaced.
  bool StoreReplaced(const std::string& base_name, TMessageToStore message);
  // Stores a known message again whose record was found broken: every file replaced
  // whole under the record's base name, and the record replaced in place, keeping its
  // folder and read mark. Returns the new record line, or an empty text when the record
  // was no longer there to mend (the new files are then dropped).
  std::string StoreMended(const std::string& id, bool by_uidl, TMessageToStore message);
  // Deletes the files the current message created (it will not be stored).
  void Abandon();

  const std::string& IndexPath() const { return index_path_; }
  const std::string& StoreFolder() const { return store_folder_; }

  // The journal of the message being stored (one path a line; "B " a fresh base name,
  // "F " a file).
  static std::string JournalPath(const std::string& program_folder,
                                 const std::string& account_name);
  // The sizes the files of each stored message were written with, one message a line:
  // its file name without folder and extension, the bytes of its body and of its header,
  // then of each attachment in the order of its attachment list, separated by blanks. A
  // later line of the same name holds (a message stored again).
  static std::string FileSizesPath(const std::string& program_folder,
                                   const std::string& account_name);

 private:
  struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0;
    bool exists = false;
    bool operator==(const FileStamp&) const = default;
  };
  // The file names of a known record.
  struct KnownFiles {
    std::string body, header, attach_list;
  };
  static FileStamp StampOf(const std::string& path);
  const KnownFiles* Known(const std::string& id, bool by_uidl);
  struct DeferredMessage {
    std::string base;
    std::vector<std::string> attachments;
    std::string line;
    std::string sizes;  // its line of the sizes file
  };
  State StateOfFiles(const KnownFiles& files);
  void LoadSizes();
  void TakeSizesLine(std::string_view line);
  void CompactSizesLocked(const std::unordered_set<std::string>& recorded);
  std::string SizesLine(const std::string& base, std::int64_t body, std::int64_t header,
                        const std::vector<std::string>& attachments) const;
  void Scan();
  void Live(const std::string& entry, bool add);
  void ReleaseLive();
  void FlushFiles(std::vector<std::pair<int, std::string>>& files, bool store_folder);
  void DropDeferred();
  void MakeFolder(bool attachments);
  int CreateReceivedAttachment(const std::string& file_name, std::string& path);
  std::string FreshBaseName();
  void ReloadIfChanged();
  void LoadLocked();
  void TakeLine(const std::string& line);
  void Journal(const std::string& entry);
  void ClearJournal();
  // Removes what the journal names and no record names; returns how many files went.
  int RecoverLocked();

  std::string program_folder_;
  std::string account_name_;
  IndexLock& busy_;
  std::string index_path_;
  std::string store_folder_;
  std::string journal_path_;
  FileStamp seen_;
  bool loaded_ = false;
  // Known ids -> the record's files; each map is filled once a walk asks for its kind
  // (a server answers UIDL or it does not), so only one is kept.
  bool want_uidls_ = false;
  bool want_message_ids_ = false;
  std::unordered_map<std::string, KnownFiles> uidls_;
  std::unordered_map<std::string, KnownFiles> message_ids_;
  std::unordered_map<std::string, int> taken_below_;  // see FreeAttachmentName
  std::vector<std::string> pending_files_;
  // Attachment files made for the reader and not yet taken over.
  std::unordered_set<std::string> received_files_;
  // Base names the store folder held when it was listed (after the first few messages of
  // a store, a fresh name is told free by this list instead of a look at each file), and
  // how many names were drawn before.
  std::unordered_set<std::string> listed_bases_;
  bool store_folder_listed_ = false;
  std::size_t names_drawn_ = 0;
  // Files of the message being stored, and of the batch, written and waiting for their
  // flush.
  std::vector<std::pair<int, std::string>> current_fds_;
  std::vector<std::pair<int, std::string>> unflushed_;
  bool attachments_written_ = false;
  std::vector<DeferredMessage> deferred_;
  std::size_t deferred_bytes_ = 0;
  std::size_t batch_limit_ = 1;
  std::chrono::steady_clock::time_point deferred_since_;
  bool store_folder_made_ = false;
  bool attach_folder_made_ = false;
  std::string pending_base_;
  int journal_fd_ = -1;
  // Sizes file: path, and name -> the sizes its files were written with.
  std::string sizes_path_;
  bool sizes_loaded_ = false;
  std::size_t sizes_lines_ = 0;
  // Base names journaled since the journal's last flush.
  bool journal_unflushed_ = false;
  std::unordered_map<std::string, std::vector<std::int64_t>> sizes_;
  // What this store journaled and has not settled: no recovery of this process removes it.
  std::unordered_set<std::string> live_;
};

// What the journals of every account name and no record names, and the message files in
// the accounts' store folders that no record names, left by stores a kill or a power loss
// interrupted: removed. Only files of the store's own names are touched (a store folder's
// 33-hexadecimal-digit base names with ".msg", ".htm", ".hdr", ".atc" or ".txt", and the
// attachments a journal lists), only in the store folders of accounts that have an index
// file, and never one whose name a record of any account holds. For the start of the
// program, before any job runs; returns how many files went.
int RemoveUnrecordedStoreFiles(const std::string& program_folder);

// Whether a failure's text tells of a full disk or an exhausted quota.
bool IsDiskFullError(std::string_view what);

// Messages a check could not store, told in one line at its end: how many, and why (the
// first reason, and how many others there were).
class StoreFailures {
 public:
  // `messages` that failed for `reason`; `number`, when not 0, is the message's number on
  // the server (the first few are named).
  void Add(const std::string& reason, std::size_t messages = 1, int number = 0);
  // The line to log, or empty when every message was stored; starts over.
  std::string TakeSummary();

 private:
  std::size_t messages_ = 0;
  std::vector<int> numbers_;
  std::size_t unnamed_ = 0;
  std::string first_;
  std::size_t other_reasons_ = 0;
};

// The one rule of what removing a record may delete, used by every deleter: the record's
// body, header and attachment-list files and, when asked for and the record is of a
// received message, those files its attachment list names that lie inside the attachment
// folder (files the message itself saved) and that no other record of any account still
// lists. Deleting a file that is gone already is no failure.
class TMessageFileRemover {
 public:
  explicit TMessageFileRemover(std::string program_folder);

  // `received`: the record is of a received message (Read "0" or "1" and not "OUT").
  void RemoveFiles(const std::string& message_file, const std::string& header_file,
                   const std::string& attach_list, bool received, bool delete_attachments);
  // Whether the attachment `path` of the record whose list is `own_list` may be deleted.
  bool MayDeleteAttachment(const std::string& path, const std::string& own_list);
  // Reads every record's attachment list now (the first removal would). The caller holds
  // the index lock, since the index files are read; removals may follow without it.
  void LoadLists();

 private:
  void Forget(const std::string& list);

  std::string program_folder_;
  std::string attachment_folder_;
  bool loaded_ = false;
  // Attachment-list file of every record of every account -> the paths it names.
  std::unordered_map<std::string, std::vector<std::string>> lists_;
  // Path -> how many of those lists name it, so that a removal asks once, not every list.
  std::unordered_map<std::string, int> named_;
};
