/*
 * Keeps the whitelist of sender addresses as a line file in the program folder. The whitelist can
 * be loaded and saved, and a line test tells whether an address is already listed.
 * GetSenderAddress takes the bare address from a sender field, and SenderIsNewToWhitelist puts
 * these steps together.
 */
#include "mainwindow/spam_commands.h"

#include "platform/program_folder.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/record_splitter.h"

std::string WhitelistPath(const std::string& program_folder) {
  // "/opt/t" and "/opt/t/" both give "/opt/t/whitelist.dat", while an empty folder gives the bare
  // name "whitelist.dat".
  if (program_folder.empty() || program_folder.back() == '/') {
    return program_folder + "whitelist.dat";
  }
  return program_folder + "/whitelist.dat";
}

std::vector<std::string> LoadWhitelist(const std::string& whitelist_path) {
  // A missing file counts as an empty whitelist rather than as an error.
  if (!FileExists(whitelist_path)) return {};
  return ReadLineFileOrThrow(whitelist_path);
}

void SaveWhitelist(const std::string& whitelist_path, const std::vector<std::string>& lines) {
  WriteLineFileAtomic(whitelist_path, lines);
}

bool WhitelistContains(const std::vector<std::string>& lines, const std::string& address) {
  for (const std::string& line : lines) {
    if (line.find(address) != std::string::npos) return true;
  }
  return false;
}

namespace {

// The last piece of `text` split at `separator` that contains "@", or empty.
std::string LastPieceWithAt(const std::string& text, const std::string& separator) {
  std::string found;
  for (const std::string& piece : SplitText(text, separator)) {
    if (piece.find('@') != std::string::npos) found = piece;
  }
  return found;
}

// The first piece of `text` split at `separator` (empty when every piece is empty).
std::string FirstPiece(const std::string& text, const std::string& separator) {
  const std::vector<std::string> pieces = SplitText(text, separator);
  return pieces.empty() ? std::string() : pieces.front();
}

}  // namespace

std::string GetSenderAddress(const std::string& who) {
  std::string address;
  if (who.find(' ') != std::string::npos) {
    address = LastPieceWithAt(who, " ");
  } else if (who.find('<') != std::string::npos) {
    address = LastPieceWithAt(who, "<");
  } else {
    address = who;
  }
  // Cutting at "<" and then at ">" strips the angle brackets from the piece that was picked.
  if (address.find('<') != std::string::npos) address = FirstPiece(address, "<");
  if (address.find('>') != std::string::npos) address = FirstPiece(address, ">");
  return address;
}

bool SenderIsNewToWhitelist(const std::string& address, const std::string& whitelist_path) {
  // An empty address is never new, and the whitelist is read again from its file on each call.
  return !address.empty() && !WhitelistContains(LoadWhitelist(whitelist_path), address);
}
