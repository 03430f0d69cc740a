// An account's messages on disk: the index file of records, the deletion list, the
// message store folder with the files of each message, fresh message file names and the
// message digest. Every load-change-save of an index file or deletion list happens under
// the index lock; the functions named ...Locked expect the caller to hold it already.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/index_record.h"

class IndexLock;
class TMxSpilledLines;
class SettingsStore;

// Paths of an account's files under the program folder (which ends without a slash).
std::string AccountIndexFilePath(const std::string& program_folder,
                                 const std::string& account_name);
std::string IdDeleteListPath(const std::string& program_folder, const std::string& account_name);
// Ends with a slash.
std::string MessageStoreFolder(const std::string& program_folder, const std::string& account_name);
std::string ScratchMessagePath(const std::string& program_folder, const std::string& account_name);

// Creates a folder with all missing parents; raises EMxException when it cannot. Each
// folder it makes is made durable in its parent (the parent flushed) before it returns.
void ForceFolder(const std::string& folder);

// Flushes a file to disk: its data (and the size that reaches it) with `data_only`, else
// its data and metadata. Returns 0 or the error. Every flush of the store goes through it,
// so that StoreFlushCount can count them.
int FlushFile(int fd, bool data_only);
// Flushes the whole file system `fd` lies on: the data and metadata of every file and
// folder written there. Returns 0 or the error (counted as one flush).
int FlushFileSystem(int fd);
// Flushes a folder, so that the names made or removed in it survive a power loss. Returns 0
// or the error.
int SyncFolder(const std::string& folder);
// The flushes of files and folders the store asked for in this process (for benchmarks).
std::uint64_t StoreFlushCount();

// A fresh MessageBaseName in `store_folder`: the folder followed by the last 33 of the 64
// upper-case hexadecimal digits of the RIPEMD-256 digest of a random number's decimal
// text. No name is handed out twice during a run, whatever the thread. The numbers are
// drawn from the full 64-bit range, so a folder never runs out of names.
std::string NewMessageFileName(const std::string& store_folder);

// The same for account n: its MessageStore folder under the program folder, the account
// name read from "MailUser/" + n + "/AccountName" (default "ERROR").
std::string NewMessageFileName(const SettingsStore& settings, const std::string& program_folder,
                               int account_index);

// The name of account n ("ERROR" when it has none), and the first account index from 0 to
// "MailUserCount" with this name, or -1.
std::string AccountNameOf(const SettingsStore& settings, int account_index);
int AccountIndexByName(const SettingsStore& settings, const std::string& account_name);

// Draws names until no file of the name with any of the extensions exists.
std::string NewFreeMessageBaseName(const std::string& store_folder,
                                   const std::vector<std::string>& extensions);

// The RIPEMD-256 digest of a whole file as 64 upper-case hexadecimal digits, or an empty
// text when the file cannot be hashed (a writer then stores "No Hash String").
std::string MessageDigest(const std::string& path);

// Index files. A missing file has no lines; a last line cut short by a kill during an
// append is left out.
std::vector<std::string> LoadIndexLinesLocked(const std::string& index_path);
void SaveIndexLinesLocked(const std::string& index_path, const std::vector<std::string>& lines);

// Loads the lines under the lock (the folder view reads this way).
std::vector<std::string> LoadIndexLines(IndexLock& busy, const std::string& index_path);

// Appends one record line with one write and one flush.
void AppendRecord(IndexLock& busy, const std::string& index_path, const std::string& line);

// Replaces the first line that contains `base_name` by `line` and saves the whole file;
// when no line contains it, the file is saved unchanged. Returns whether a line was
// replaced.
bool ReplaceRecordLocked(const std::string& index_path, const std::string& base_name,
                         const std::string& line);
bool ReplaceRecord(IndexLock& busy, const std::string& index_path, const std::string& base_name,
                   const std::string& line);

// Loads the lines, lets `edit` change them, and saves them when it returns true.
void RewriteIndex(IndexLock& busy, const std::string& index_path,
                  const std::function<bool(std::vector<std::string>& lines)>& edit);

// The position of the first line that contains `text` (a row's MessageFileName), or -1.
int FindRecordLine(const std::vector<std::string>& lines, const std::string& text);

// Deletion lists: one Message-ID a line.
std::vector<std::string> LoadDeleteListLocked(const std::string& list_path);
void SaveDeleteListLocked(const std::string& list_path, const std::vector<std::string>& ids);
// Adds a Message-ID unless it is queued already; returns whether it was added.
bool QueueDeletionLocked(const std::string& list_path, const std::string& message_id);
bool QueueDeletion(IndexLock& busy, const std::string& list_path, const std::string& message_id);

// A message ready to be stored: its record without the file-name fields, its body and
// header lines and the paths of its saved attachments.
struct TMessageToStore {
  TIndexRecord Record;
  bool Html = false;  // the body goes to ".htm" instead of ".msg"
  std::vector<std::string> BodyLines;
  // Instead of BodyLines, when set: a body too large to hold, whose lines lie in a file.
  std::shared_ptr<TMxSpilledLines> BodySpill;
  std::vector<std::string> HeaderLines;
  std::vector<std::string> AttachmentPaths;
};

// Completes the record with its file names (".msg" or ".htm", ".hdr", the attachment
// count and, with attachments, ".atc") for `base_name`.
void CompleteRecordFileNames(TIndexRecord& record, const std::string& base_name, bool html,
                             std::size_t attachment_count);
