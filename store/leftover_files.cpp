/*
 * Clears what interrupted jobs left: first RemoveLeftoverTempFiles, then scratch and save
 * temporaries directly in MAIL/, then store files no record names, adding up the count of each.
 */
#include "store/leftover_files.h"

#include <filesystem>

#include "mail/mx_message_coder.h"
#include "store/mail_store.h"

int RemoveLeftoverJobFiles(const std::string& program_folder) {
  int removed = RemoveLeftoverTempFiles();
  std::error_code error;
  const std::filesystem::path mail = std::filesystem::path(program_folder) / "MAIL";
  // The walk stops at the first directory error; a missing MAIL folder adds nothing.
  for (std::filesystem::directory_iterator it(mail, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // More than seven characters, so a name before "msg.tmp" is needed; a file named just
    // "msg.tmp" stays.
    const bool scratch = name.size() > 7 && name.ends_with("msg.tmp");
    const bool save = name.starts_with(".tvtmp-");
    // A file that cannot be checked or removed is passed over without ending the walk.
    std::error_code ignored;
    if ((scratch || save) && it->is_regular_file(ignored) &&
        std::filesystem::remove(it->path(), ignored)) {
      ++removed;
    }
  }
  // What a store cut short by a kill or a power loss left in the account folders.
  removed += RemoveUnrecordedStoreFiles(program_folder);
  return removed;
}
