/*
 * Checks account names and builds every account path from them. AccountPlacePath runs
 * AccountNameFileProblem first and throws EMxException for a refused name, so only names that pass
 * reach the MAIL/ folder paths.
 */
#include "store/account_name.h"

#include "mail/mx_exception.h"
#include "store/paths.h"
#include "text/utf8.h"

namespace {

constexpr std::string_view kForbiddenNameCharacters = "/\\:*?\"<>|;";

}  // namespace

std::string AccountNameFileProblem(std::string_view name) {
  if (name.empty()) return "The account needs a name.";
  if (name == "." || name == "..") {
    return "\"" + std::string(name) + "\" cannot be the name of an account.";
  }
  // Each byte is tested on its own, so bytes of 0x80 and above pass here and are judged by the
  // UTF-8 test below.
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || kForbiddenNameCharacters.find(c) != std::string_view::npos) {
      return "An account name cannot contain any of the characters / \\ : * ? \" < > | ; "
             "or control characters, since it names the account's files.";
    }
  }
  // The limit counts bytes, not characters: 243 bytes of UTF-8 may be fewer characters.
  if (name.size() > kMaxAccountNameBytes) {
    return "The account name is too long to name the account's files.";
  }
  if (!IsValidUtf8(name)) return "The account name is not valid text.";
  return std::string();
}

std::string AccountPlacePath(const std::string& program_folder, const std::string& account_name,
                             AccountPlace place) {
  const std::string problem = AccountNameFileProblem(account_name);
  if (!problem.empty()) {
    // The name itself is left out: it may hold anything.
    throw EMxException("An account's files were asked for under a name that cannot name them: " +
                       problem);
  }
  // With the name Work, DeleteList gives <folder>/MAIL/WorkIDdelete.lst; each suffix is appended
  // to the name with no separator.
  const std::string mail = WithoutFinalSlashes(program_folder) + "/MAIL/";
  switch (place) {
    case AccountPlace::Index:
      return mail + account_name + ".idx";
    case AccountPlace::DeleteList:
      return mail + account_name + "IDdelete.lst";
    case AccountPlace::ScratchFile:
      return mail + account_name + "msg.tmp";
    case AccountPlace::Journal:
      return mail + account_name + "store.jnl";
    case AccountPlace::Spool:
      return mail + account_name + ".receiving";
    case AccountPlace::FileSizes:
      return mail + account_name + "sizes.lst";
    // The store folder leaves the switch and takes the return below, which gives a path ending in
    // a slash.
    case AccountPlace::StoreFolder:
      break;
  }
  return mail + "DATA/" + account_name + "/";
}
