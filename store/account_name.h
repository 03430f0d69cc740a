// Account names and the paths made from them. An account's name is the stem of its files
// under the program folder's MAIL/ folder (its index file, deletion list, scratch message,
// journal, download spool) and the name of its message store folder MAIL/DATA/<name>/, so
// a name is usable only where it cannot reach outside those places: the account dialog
// refuses other names, and names read from the settings file are held to the same rule
// when the file is loaded.
#pragma once

#include <string>
#include <string_view>

// The longest name in bytes: the deletion list adds "IDdelete.lst" to the name, and a file
// name has at most 255 bytes.
inline constexpr std::size_t kMaxAccountNameBytes = 255 - 12;

// Why `name` (UTF-8) cannot name an account's files, or an empty text when it can: it is
// empty, "." or "..", longer than kMaxAccountNameBytes, not valid UTF-8, or holds a control
// character or one of / \ : * ? " < > | ; (characters no file name may hold on the
// desktops the program folder may travel to, and the separator of the index records).
std::string AccountNameFileProblem(std::string_view name);

// The files and folders of an account.
enum class AccountPlace {
  Index,        // MAIL/<name>.idx
  DeleteList,   // MAIL/<name>IDdelete.lst
  ScratchFile,  // MAIL/<name>msg.tmp
  Journal,      // MAIL/<name>store.jnl
  Spool,        // MAIL/<name>.receiving
  FileSizes,    // MAIL/<name>sizes.lst
  StoreFolder,  // MAIL/DATA/<name>/ (ends with a slash)
};

// The path of one of the account's places under `program_folder`. Every path the program
// makes from an account name comes from here. A name that AccountNameFileProblem refuses
// raises EMxException instead of giving a path, so no name can lead a write or a removal
// outside the account's own places.
std::string AccountPlacePath(const std::string& program_folder, const std::string& account_name,
                             AccountPlace place);
