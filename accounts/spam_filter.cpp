/*
 * Implements the header tests a check applies before fetching a message, along with the spam log.
 * RunFilters asks the caller for each filter in turn and stops at the first whose sender or
 * subject text occurs in the message. RunBlacklistTest gives up at once when a sender line holds a
 * whitelist entry. Otherwise it picks header lines about the mail's path, resolves their dotted
 * words to IPv4 addresses and looks each address up in the chosen DNS blacklist zone, reporting
 * each listing through the caller's callbacks. AppendSpamLog formats an entry with SpamLogEntry
 * and appends it to spam.txt.
 */
#include "accounts/spam_filter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mail/mx_exception.h"
#include "mail/mx_text.h"
#include "mail/transport/mx_resolver.h"
#include "mainwindow/spam_commands.h"
#include "store/paths.h"
#include "store/record_splitter.h"
#include "store/settings_numbers.h"
#include "store/settings_store.h"

namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string InProgramFolder(const std::string& program_folder, const std::string& name) {
  return WithoutFinalSlashes(program_folder) + "/" + name;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Filters

int LastFilterIndex(const SettingsStore& settings) {
  // A hand-edited count far beyond the filters kept would make the check walk for ever.
  return std::min(LastStoredFilter(settings), kLastFilterLimit);
}

TMessageFilter ReadFilter(const SettingsStore& settings, int index) {
  TMessageFilter filter;
  filter.Sender = ReadFilterSetting(settings, index, filter_setting::FilterSender).toStdString();
  filter.Subject = ReadFilterSetting(settings, index, filter_setting::FilterSubject).toStdString();
  return filter;
}

namespace {

// Whether a filter text names something to look for: text other than blanks that is not
// the text a new filter starts with.
bool NamesSomething(std::string_view text) {
  // Blanks and tabs are trimmed before the comparison, so "  x\t" is compared as "x", and a text
  // of only blanks names nothing.
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1) != kNewFilterText;
}

// The message's text contains the filter's text, which names something; a message text
// that is empty holds nothing to match.
bool FieldMatches(std::string_view message_text, std::string_view filter_text) {
  // The filter text itself is searched untrimmed, so its surrounding blanks must occur in the
  // message too.
  return !message_text.empty() && NamesSomething(filter_text) &&
         Contains(message_text, filter_text);
}

}  // namespace

bool FilterMatches(const TMessageFilter& filter, std::string_view from_text,
                   std::string_view subject) {
  return FieldMatches(from_text, filter.Sender) || FieldMatches(subject, filter.Subject);
}

bool RunFilters(int last_index, std::string_view from_text, std::string_view subject,
                const TFilterSteps& steps) {
  // The bound is inclusive, so last_index 2 tests filters 0, 1 and 2; each filter is fetched
  // through LoadFilter only when its turn comes, and cancellation is checked before each fetch.
  for (int k = 0; k <= last_index; ++k) {
    if (steps.Cancelled && steps.Cancelled()) return false;
    if (FilterMatches(steps.LoadFilter(k), from_text, subject)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Whitelist

bool HeaderIsWhitelisted(const std::vector<std::string>& header_lines,
                         const std::vector<std::string>& whitelist) {
  if (whitelist.empty()) return false;
  std::vector<std::string> entries;
  entries.reserve(whitelist.size());
  // Entries are lower-cased once here, not once for every header line.
  for (const std::string& entry : whitelist) entries.push_back(LowerAscii(entry));
  for (const std::string& line : header_lines) {
    const std::string lower = LowerAscii(line);
    // Only lines naming a sender take part; the words may appear anywhere in the line, so
    // "Subject: from home" counts too.
    if (!Contains(lower, "from") && !Contains(lower, "reply") && !Contains(lower, "return") &&
        !Contains(lower, "sender")) {
      continue;
    }
    for (const std::string& entry : entries) {
      if (Contains(lower, entry)) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// DNS blacklist

std::string BlacklistZone(int rbl_type) {
  // Zero selects the Spamhaus zone; every other value, negative ones included, selects SpamCop.
  return rbl_type == 0 ? ".zen.spamhaus.org" : ".bl.spamcop.net";
}

std::string BlacklistQuery(const std::string& ipv4_address, int rbl_type) {
  // The program's splitter drops empty pieces, so "1..2.3.4" counts four numbers too; the
  // resolver's IPv4 test has ruled such text out before a query is made.
  const std::vector<std::string> numbers = SplitText(ipv4_address, ".");
  if (numbers.size() != 4) return {};
  return numbers[3] + "." + numbers[2] + "." + numbers[1] + "." + numbers[0] +
         BlacklistZone(rbl_type);
}

bool IsListedAnswer(std::string_view answer) {
  return answer == "127.0.0.2" || answer == "127.0.0.4";
}

bool LineTakesPartInScan(std::string_view line) {
  const std::string lower = LowerAscii(line);
  if (Contains(lower, "received") || Contains(lower, "return") || Contains(lower, "from") ||
      Contains(lower, "reply")) {
    return true;
  }
  // The "by" and "x-" tests match substrings, so any line containing "by" counts unless "x-"
  // appears anywhere in it.
  return Contains(lower, "by") && !Contains(lower, "x-");
}

std::vector<std::string> ScanWords(std::string_view line) {
  std::string blanked(line);
  for (char& c : blanked) {
    switch (c) {
      case '(':
      case ')':
      case '[':
      case ']':
      case '@':
      case '>':
      case '<':
      case '?':
        c = ' ';
        break;
      default:
        break;
    }
  }
  std::vector<std::string> words;
  for (std::string& piece : SplitText(blanked, " ")) {
    if (Contains(piece, ".")) words.push_back(std::move(piece));
  }
  return words;
}

namespace {

// A look-up whose failure counts as no answer.
std::string ResolveOrEmpty(Resolver& resolver, const std::string& name) {
  try {
    return resolver.ResolveIPv4(name);
  } catch (const EMxException&) {
    // Only EMxException is caught; any other exception from the resolver passes to the caller.
    return {};
  }
}

}  // namespace

bool RunBlacklistTest(const std::vector<std::string>& header_lines,
                      const std::vector<std::string>& whitelist, int rbl_type, Resolver& resolver,
                      const TBlacklistSteps& steps) {
  // A whitelisted header skips all look-ups and reports no spam.
  if (HeaderIsWhitelisted(header_lines, whitelist)) return false;
  const auto cancelled = [&]() { return steps.Cancelled && steps.Cancelled(); };
  bool spam = false;
  for (const std::string& line : header_lines) {
    if (!LineTakesPartInScan(line)) continue;
    for (const std::string& word : ScanWords(line)) {
      if (cancelled()) return false;
      std::string address = ResolveOrEmpty(resolver, word);
      if (address.empty()) address = word;
      if (!resolver.IsIPv4(address)) continue;
      if (steps.DisplaySpamcheck) steps.DisplaySpamcheck();
      const std::string query = BlacklistQuery(address, rbl_type);
      if (query.empty()) continue;
      // Cancellation is tested again before the blacklist look-up, so a stop between the two
      // look-ups of one word is noticed.
      if (cancelled()) return false;
      if (!IsListedAnswer(ResolveOrEmpty(resolver, query))) continue;
      if (steps.SpamLogFile) steps.SpamLogFile(TBlacklistHit{address, query});
      spam = true;
    }
    // Once a line has produced a listing, the later lines are skipped; every listing in that line
    // has already been logged.
    if (spam) break;
  }
  return spam;
}

bool RunBlacklistTest(const std::vector<std::string>& header_lines,
                      const std::string& program_folder, int rbl_type, Resolver& resolver,
                      const TBlacklistSteps& steps) {
  // The whitelist file is read on every call, so an edit to it takes effect with the next message.
  return RunBlacklistTest(header_lines, LoadWhitelist(WhitelistPath(program_folder)), rbl_type,
                          resolver, steps);
}

// ---------------------------------------------------------------------------------------
// Spam log

std::string SpamLogPath(const std::string& program_folder) {
  return InProgramFolder(program_folder, "spam.txt");
}

namespace {

// A text from the message on one line, so that every entry keeps its five lines.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

std::string SpamLogEntry(const QDateTime& now, const TDateFormats& formats,
                         const std::string& from_name, const std::string& from_address,
                         const std::string& subject, const TBlacklistHit& hit,
                         bool deleted_on_server) {
  // The date and time are formatted separately, each with its own format from the same
  // TDateFormats.
  const std::string date = formats.Locale.toString(now.date(), formats.DateFormat).toStdString();
  const std::string time = formats.Locale.toString(now.time(), formats.TimeFormat).toStdString();
  std::string entry;
  entry += date + "," + time +
           (deleted_on_server ? ":The following SpamMail was deleted:\r\n"
                              : ":The following SpamMail was left on the server:\r\n");
  entry += "From: " + OneLine(from_name) + "," + OneLine(from_address) + "\r\n";
  entry += "Subject: " + OneLine(subject) + "\r\n";
  entry += "Rejected IP Address: " + hit.Address + "," + hit.Query + "\r\n";
  entry += "\r\n";
  return entry;
}

void AppendSpamLog(const std::string& program_folder, const std::string& from_name,
                   const std::string& from_address, const std::string& subject,
                   const TBlacklistHit& hit, bool deleted_on_server) {
  const std::string path = SpamLogPath(program_folder);
  const std::string entry = SpamLogEntry(QDateTime::currentDateTime(), TDateFormats::System(),
                                         from_name, from_address, subject, hit, deleted_on_server);
  // Binary append writes the CR LF line ends as they are, with no text-mode translation.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    throw EMxException("Cannot open file \"" + path + "\". " + std::strerror(errno));
  }
  const bool written = std::fwrite(entry.data(), 1, entry.size(), file) == entry.size();
  // errno is saved before fclose, which may change it; a failed write then reports the write's
  // error, and a failure in the close alone reports the close's.
  const int saved_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    throw EMxException("Cannot write file \"" + path + "\". " +
                       std::strerror(written ? errno : saved_errno));
  }
}
