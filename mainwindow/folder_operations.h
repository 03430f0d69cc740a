// The folder commands of the main window without the window: deleting (to "TRASH", or for
// good from "TRASH" and "SPAM"), undeleting, and marking messages as read or unread, each a
// rewrite of the account's index file under the index lock `busy`; deleting for good also
// removes the message's files and queues its deletion on the server.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class IndexLock;
class SettingsStore;

// The cells of a message list row that the folder commands read.
struct TListedMessage {
  std::string MessageID;
  std::string HeaderFileName;
  std::string MessageFileName;
  std::string DeleteFromServer;
  std::string AttachList;
  int FileCount = 0;
};

// Where an account's files are and how its folder commands may change them.
struct TFolderCommandPlace {
  std::string ProgramFolder;  // with or without a final slash
  std::string AccountName;
  std::string Folder;     // "IN", "OUT", "TRASH" or "SPAM"
  int AccountIndex = -1;  // -1 when no account has this name
};

// A file name without its folder and extension ("/a/b/0F.msg" gives "0F").
std::string MessageBaseNameOnly(const std::string& path);

// Ends the account's new-mail state in the settings: "MailUser/" + n + "/NewMail" = 0.
// Nothing when `account_index` is negative.
void ClearNewMailFlag(SettingsStore& settings, int account_index);

// Deletes the given rows' messages (rows in list order; they are visited from the last to
// the first, each taking the first record of its body file's base name). In "IN" and
// "OUT" a record moves to "TRASH" with a fresh time stamp; in "TRASH" and "SPAM" it is
// removed for good: its Message-ID is queued on the server's deletion list when the
// message is still there (and "MailBoxSize" is set to 0), the saved attachments of a
// received message go when "AutoDeleteFileAttach" is 1, and its header and body files are
// deleted. One pass over the index whatever the number of rows; the deletion list and the
// index are each written once, under the index lock. Then, without the lock, `written` is
// told which rows were handled, and the files of the removed messages are deleted, with
// `progress` told (done, total) as they go. The index file is written back also when a
// record cannot be read (the error is raised at the end, the records before it done).
// Returns, per row, whether its record was found and handled (the row leaves the list).
// The index work (taking the lock, reading and writing the index and the deletion list) is
// pure file work handed to `run_aside`, which runs it to its end before it returns (on a
// worker thread, say, while the window goes on); without it, it runs on this thread. With
// `run_aside` the files are deleted through it too, after `written` (on a few threads at
// once when no attachment lists are involved), and `progress` hears only the start and the
// end.
using TIndexWritten = std::function<void(const std::vector<bool>& handled)>;
using TDeleteProgress = std::function<void(std::size_t done, std::size_t total)>;
using TRunAside = std::function<void(const std::function<void()>& work)>;
std::vector<bool> DeleteMessages(IndexLock& busy, SettingsStore& settings,
                                 const TFolderCommandPlace& place,
                                 const std::vector<TListedMessage>& rows,
                                 const TIndexWritten& written = {},
                                 const TDeleteProgress& progress = {},
                                 const TRunAside& run_aside = {});

// Sets `Read` of every record whose MessageFileName equals a row's ("1" read, "0" unread)
// and writes the index back, all under `busy`.
void MarkMessages(IndexLock& busy, const std::string& index_path,
                  const std::vector<std::string>& message_file_names, int read);

// Moves the first record that contains `message_file_name` to "IN", every other field as it
// was (UnDelete from "TRASH", UnSpam from "SPAM"), and writes the index back, also when
// nothing matched, all under `busy`. Returns whether a record was moved.
bool MoveRecordToIn(IndexLock& busy, const std::string& index_path,
                    const std::string& message_file_name);
