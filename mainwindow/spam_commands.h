// The user's side of spam handling: taking a message out of "SPAM" with its sender put on
// the whitelist ("whitelist.dat", one sender address a line), and the text of the spam
// report command.
#pragma once

#include <string>
#include <vector>

// The whitelist file in the program folder (with or without a final slash).
std::string WhitelistPath(const std::string& program_folder);

// The lines of the whitelist; an absent file is an empty whitelist. A file that exists but
// cannot be read raises EMxException, so that nobody writes it back with entries missing.
std::vector<std::string> LoadWhitelist(const std::string& whitelist_path);
// Replaces the file by these lines (no lines: an empty file), written whole and renamed
// over the old one, so a check that reads it at the same moment sees the old or the new
// list. Raises EMxException when it cannot be written.
void SaveWhitelist(const std::string& whitelist_path, const std::vector<std::string>& lines);

// Whether some line of the whitelist contains `address` (case-sensitive substring).
bool WhitelistContains(const std::vector<std::string>& lines, const std::string& address);

// The bare sender address of a list's "Who" text: "Name <a@b>", "Name<a@b>" and "a@b" all
// give "a@b"; a text with blanks or "<" but no piece with "@" (such as "No From Address")
// gives an empty address, any other text is taken as it stands.
std::string GetSenderAddress(const std::string& who);

// Whether UnSpam offers the sender's bare address for the whitelist: it is not empty and no
// line of the whitelist holds it yet. The file is not changed: the whitelist dialog writes
// it when the user confirms.
bool SenderIsNewToWhitelist(const std::string& address, const std::string& whitelist_path);

// The message of "Report This Message As Spam" when the blacklist in use takes no reports.
inline constexpr const char* kSpamReportUnavailableText =
    "At present Spam Reporting is only available\n      When using the SummitBlocking List";
