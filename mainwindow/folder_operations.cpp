#include "mainwindow/folder_operations.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "mainwindow/run_in_parts.h"
#include "platform/program_folder.h"
#include "store/account_settings.h"
#include "store/deletion_queue.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/mail_store.h"
#include "store/message_store.h"
#include "store/number_text.h"
#include "store/paths.h"
#include "store/record_splitter.h"
#include "store/settings_keys.h"
#include "store/settings_store.h"
#include "store/time_stamp.h"

namespace {

std::vector<std::string> SplitFields(const std::string& line) {
  return SplitText(line, std::string(kRecordSeparator));
}

// Fields 0 to 16, and AttachList when FileCount is greater than 0. Raises the conversion
// error when FileCount is not an integer.
std::string RebuildRecord(const std::vector<std::string>& fields) {
  const bool attachments = FieldToInt(fields[rfFileCount]) > 0;
  const std::size_t count =
      std::min(fields.size(), static_cast<std::size_t>(kRecordFieldCount + (attachments ? 1 : 0)));
  return JoinRecordPieces(std::vector<std::string>(fields.begin(), fields.begin() + count));
}

// The MessageFileName field of a whole record, found the way the splitter finds it (the
// leftmost separator each time, empty pieces passed over) without taking the record
// apart; empty when the line is no whole record. Most lines of a big index only need this.
std::string_view BodyFileField(std::string_view line) {
  std::string_view body;
  int piece = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t hit = line.find(kRecordSeparator, start);
    const std::size_t end = hit == std::string_view::npos ? line.size() : hit;
    if (end > start) {
      if (piece == rfMessageFileName) body = line.substr(start, end - start);
      ++piece;
    }
    if (hit == std::string_view::npos) break;
    start = hit + kRecordSeparator.size();
  }
  return piece >= kRecordFieldCount ? body : std::string_view();
}

bool IsReceived(const std::vector<std::string>& fields) {
  int read = -1;
  if (!TryStrToInt(QString::fromStdString(fields[rfRead]), &read)) return false;
  if (read != rcUnread && read != rcRead) return false;
  // A sent message marked read keeps where it came from.
  std::vector<std::string> coded = fields;
  coded[rfRead] = std::to_string(read);
  return IsReceivedRecord(coded);
}

bool StillOnServer(const std::string& delete_from_server) {
  int value = -1;
  return TryStrToInt(QString::fromStdString(delete_from_server), &value) && value == 0;
}

}  // namespace

std::string MessageBaseNameOnly(const std::string& path) {
  std::string name = path;
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

void ClearNewMailFlag(SettingsStore& settings, int account_index) {
  if (account_index < 0) return;
  WriteSetting(settings, account_index, account_setting::NewMail, 0);
}

namespace {

// The files of a message removed for good, deleted once the index no longer names them.
struct TRemovedMessage {
  std::string MessageFileName;
  std::string HeaderFileName;
  std::string AttachList;  // empty when its attachments stay
  bool Received = false;
};

// Messages whose files one thread removes; more are shared out among several.
constexpr std::size_t kRemovalsPerThread = 512;
constexpr std::size_t kMostRemovalThreads = 4;
// Index lines one thread looks at before the pass; more are shared out among several.
constexpr std::size_t kLinesPerThread = 4096;

}  // namespace

std::vector<bool> DeleteMessages(IndexLock& busy, SettingsStore& settings,
                                 const TFolderCommandPlace& place,
                                 const std::vector<TListedMessage>& rows,
                                 const TIndexWritten& written, const TDeleteProgress& progress,
                                 const TRunAside& run_aside) {
  const std::string program_folder = WithoutFinalSlashes(place.ProgramFolder);
  const std::string index_path = AccountIndexFilePath(program_folder, place.AccountName);
  const std::string delete_list_path = IdDeleteListPath(program_folder, place.AccountName);
  TMessageFileRemover remover(program_folder);
  const bool to_trash = place.Folder == kFolderIn || place.Folder == kFolderOut;
  const bool for_good = place.Folder == kFolderTrash || place.Folder == kFolderSpam;
  const bool delete_attachments = ReadSetting(settings, setting::AutoDeleteFileAttach) == 1;

  std::vector<bool> handled(rows.size(), false);
  std::vector<TRemovedMessage> removed;
  std::exception_ptr failure;
  // Failures of the index work as a whole (the index or the deletion list cannot be read or
  // written): no file is deleted, the error goes to the caller.
  std::exception_ptr fatal;
  auto index_work = [&] {
    try {
      // The rows by the base name of their body file, the last row first: rows are visited
      // from the last to the first and each takes the first record of its name that is left.
      std::unordered_map<std::string, std::vector<std::size_t>> wanted;
      wanted.reserve(rows.size());
      for (std::size_t r = rows.size(); r-- > 0;) {
        wanted[MessageBaseNameOnly(rows[r].MessageFileName)].push_back(r);
      }
      std::unordered_map<std::string, std::size_t> next_of_name;

      IndexLockGuard hold(busy);
      std::vector<std::string> lines = LoadIndexLinesLocked(index_path);
      std::vector<std::string> kept;
      kept.reserve(lines.size());
      // Records of rows still on the server, by row, in the order the rows are visited:
      // their removal entries are made after the pass.
      std::vector<std::pair<std::size_t, std::vector<std::string>>> queued_rows;
      const std::string now = IntToText(MinutesSince1970());
      // What the pass asks of each line is found first on a few threads: the base name of
      // its body file and, for a line of a wanted message, its fields (or what reading it
      // raised, raised again where the pass comes to the line).
      struct TLineFacts {
        bool Wanted = false;
        std::string BaseName;
        std::vector<std::string> Fields;
        std::exception_ptr Error;
      };
      std::vector<TLineFacts> facts(lines.size());
      if (to_trash || for_good) {
        const std::size_t threads =
            std::clamp<std::size_t>(lines.size() / kLinesPerThread, 1, kMostRemovalThreads);
        const std::size_t per_part = (lines.size() + threads - 1) / threads;
        RunInParts(threads, [&](std::size_t k) {
          const std::size_t last = std::min(lines.size(), (k + 1) * per_part);
          for (std::size_t i = k * per_part; i < last; ++i) {
            TLineFacts& fact = facts[i];
            try {
              const std::string_view body = BodyFileField(lines[i]);
              if (body.empty()) continue;
              fact.BaseName = MessageBaseNameOnly(std::string(body));
              if (wanted.count(fact.BaseName) == 0) continue;
              fact.Wanted = true;
              fact.Fields = SplitFields(lines[i]);
            } catch (...) {
              fact.Error = std::current_exception();
            }
          }
        });
      }
      for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        if (failure || wanted.empty() || !(to_trash || for_good)) {
          kept.push_back(std::move(line));
          continue;
        }
        try {
          TLineFacts& fact = facts[i];
          if (fact.Error) std::rethrow_exception(fact.Error);
          const auto found = fact.Wanted ? wanted.find(fact.BaseName) : wanted.end();
          if (found == wanted.end()) {
            kept.push_back(std::move(line));
            continue;
          }
          std::vector<std::string> fields = std::move(fact.Fields);
          if (to_trash) {
            // Every row of the name finds this record: it stays where it is.
            fields[rfFolder] = std::string(kFolderTrash);
            fields[rfUnixTime] = now;
            kept.push_back(RebuildRecord(fields));
            for (std::size_t r : found->second) handled[r] = true;
            wanted.erase(found);
            continue;
          }
          // For good: the next row of the name takes this record, the one after it the next.
          std::size_t& next = next_of_name[found->first];
          const std::size_t r = found->second[next++];
          if (next == found->second.size()) wanted.erase(found);
          const TListedMessage& row = rows[r];
          TRemovedMessage files;
          files.MessageFileName = row.MessageFileName;
          files.HeaderFileName = row.HeaderFileName;
          if (delete_attachments && row.FileCount != 0) files.AttachList = row.AttachList;
          files.Received = IsReceived(fields) && fields[rfFolder] != kFolderOut;
          if (StillOnServer(row.DeleteFromServer)) queued_rows.emplace_back(r, std::move(fields));
          removed.push_back(std::move(files));
          handled[r] = true;
        } catch (...) {
          // What was done to the records before is written, so the index matches the files.
          failure = std::current_exception();
          kept.push_back(std::move(line));
        }
      }
      if (!queued_rows.empty()) {
        std::sort(queued_rows.begin(), queued_rows.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        // Each entry carries a digest of its header file: reading and hashing thousands of
        // files is shared out among a few threads.
        std::vector<std::string> entries(queued_rows.size());
        const std::size_t threads = std::clamp<std::size_t>(queued_rows.size() / kRemovalsPerThread,
                                                            1, kMostRemovalThreads);
        // Nothing is written when an entry cannot be made: the records and files stay.
        RunInParts(threads, [&](std::size_t k) {
          for (std::size_t i = k; i < queued_rows.size(); i += threads) {
            entries[i] = DeletionEntryForRecord(queued_rows[i].second).Line();
          }
        });
        std::vector<std::string> queued = LoadDeleteListLocked(delete_list_path);
        queued.reserve(queued.size() + entries.size());
        for (std::string& entry : entries) queued.push_back(std::move(entry));
        SaveDeleteListLocked(delete_list_path, queued);
        if (place.AccountIndex >= 0) {
          WriteSetting(settings, place.AccountIndex, account_setting::MailBoxSize, 0);
        }
      }
      SaveIndexLinesLocked(index_path, kept);
      // Which saved attachments another record still lists is read from the index files,
      // so under the lock; the files themselves go after it.
      const bool attachments = std::any_of(removed.begin(), removed.end(), [](const auto& m) {
        return m.Received && !m.AttachList.empty();
      });
      if (delete_attachments && attachments) remover.LoadLists();
    } catch (...) {
      fatal = std::current_exception();
    }
  };
  if (run_aside) {
    run_aside(index_work);
  } else {
    index_work();
  }
  if (fatal) std::rethrow_exception(fatal);

  if (written) written(handled);
  if (run_aside && !removed.empty()) {
    // The files go aside as well. Without attachment lists to follow a removal is only
    // unlinking two files, which several threads do side by side; the remover's lists of
    // saved attachments are kept by one.
    if (progress) progress(0, removed.size());
    const bool lists = std::any_of(removed.begin(), removed.end(),
                                   [](const TRemovedMessage& m) { return !m.AttachList.empty(); });
    std::exception_ptr removal_failure;
    run_aside([&] {
      const std::size_t threads = lists
                                      ? 1
                                      : std::clamp<std::size_t>(removed.size() / kRemovalsPerThread,
                                                                1, kMostRemovalThreads);
      try {
        RunInParts(threads, [&](std::size_t k) {
          for (std::size_t i = k; i < removed.size(); i += threads) {
            const TRemovedMessage& files = removed[i];
            remover.RemoveFiles(files.MessageFileName, files.HeaderFileName, files.AttachList,
                                files.Received, delete_attachments);
          }
        });
      } catch (...) {
        removal_failure = std::current_exception();
      }
    });
    if (removal_failure) std::rethrow_exception(removal_failure);
  } else {
    for (std::size_t done = 0; done < removed.size(); ++done) {
      if (progress && done % 256 == 0) progress(done, removed.size());
      const TRemovedMessage& files = removed[done];
      remover.RemoveFiles(files.MessageFileName, files.HeaderFileName, files.AttachList,
                          files.Received, delete_attachments);
    }
  }
  if (progress && !removed.empty()) progress(removed.size(), removed.size());
  if (failure) std::rethrow_exception(failure);
  return handled;
}

void MarkMessages(IndexLock& busy, const std::string& index_path,
                  const std::vector<std::string>& message_file_names, int read) {
  const std::string code = IntToText(read);
  const std::unordered_set<std::string> names(message_file_names.begin(), message_file_names.end());
  IndexLockGuard hold(busy);
  std::vector<std::string> lines = LoadIndexLinesLocked(index_path);
  for (std::string& line : lines) {
    const std::string_view body = BodyFileField(line);
    if (body.empty() || names.count(std::string(body)) == 0) continue;
    std::vector<std::string> fields = SplitFields(line);
    fields[rfRead] = code;
    line = RebuildRecord(fields);
  }
  SaveIndexLinesLocked(index_path, lines);
}
bool MoveRecordToIn(IndexLock& busy, const std::string& index_path,
                    const std::string& message_file_name) {
  IndexLockGuard hold(busy);
  std::vector<std::string> lines = LoadIndexLinesLocked(index_path);
  bool moved = false;
  const int found = FindRecordLine(lines, message_file_name);
  if (found >= 0) {
    std::string& line = lines[static_cast<std::size_t>(found)];
    std::vector<std::string> fields = SplitText(line, std::string(kRecordSeparator));
    if (!fields.empty()) {
      fields.front() = std::string(kFolderIn);
      line = JoinRecordPieces(fields);
      moved = true;
    }
  }
  SaveIndexLinesLocked(index_path, lines);
  return moved;
}
