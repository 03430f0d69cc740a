// The two tests a check runs on the header of a new message before it is fetched: the
// user's sender and subject filters (a match files the message in "TRASH") and the DNS
// blacklist test with the whitelist (a listed address on the mail's path files it in
// "SPAM"), and the spam log "spam.txt" that records every listing found.
//
// The functions run on the check job's worker. What must happen on the main thread (the
// status texts, reading a filter from the settings store, appending to the spam log) is
// handed in as callbacks, which the check job wraps in Synchronize; tests call them
// directly. Every DNS look-up goes through the Resolver interface.
#pragma once

#include <QDateTime>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/record_date.h"

class Resolver;
class SettingsStore;

// ---------------------------------------------------------------------------------------
// Filters

// Filter k: "Filters/" + k + "/FilterSender" and "/FilterSubject".
struct TMessageFilter {
  std::string Sender;
  std::string Subject;
};

// "FilterCount": the index of the last filter; -1 (also for a missing key) means none.
int LastFilterIndex(const SettingsStore& settings);
// Filter k as the check reads it; a text whose key is missing is empty (it names nothing).
TMessageFilter ReadFilter(const SettingsStore& settings, int index);

// Whether a message with this From text (the From item's text form) and subject matches
// the filter: the From text contains the filter's sender text, or the subject contains
// the filter's subject text (byte-wise, case-sensitive). A filter text that names nothing
// (empty, only blanks, or still the text a new filter starts with, kNewFilterText) matches
// no message on its field, and a message without a From or a subject matches no filter on
// that field.
bool FilterMatches(const TMessageFilter& filter, std::string_view from_text,
                   std::string_view subject);

// The check job's side of the filter walk.
struct TFilterSteps {
  // The check's Cancelled flag; the walk stops when it is set. Empty means never set.
  std::function<bool()> Cancelled;
  // SychoFunc33: shows "Filtering Message Number ..." and returns filter k, read from the
  // settings store on the main thread. Required.
  std::function<TMessageFilter(int index)> LoadFilter;
};

// Tests the filters 0 up to and including `last_index` in order until one matches or the
// walk is cancelled; returns whether one matched. No filter (last_index below 0) matches
// nothing.
bool RunFilters(int last_index, std::string_view from_text, std::string_view subject,
                const TFilterSteps& steps);

// ---------------------------------------------------------------------------------------
// Whitelist ("whitelist.dat", kept by the spam commands: WhitelistPath, LoadWhitelist)

// Whether a header line that names the sender (its lower-cased form contains "from",
// "reply", "return" or "sender") contains some entry, both compared in lower case. An
// empty entry is contained in every such line.
bool HeaderIsWhitelisted(const std::vector<std::string>& header_lines,
                         const std::vector<std::string>& whitelist);

// ---------------------------------------------------------------------------------------
// DNS blacklist
//
// "RBLType" selects the zone:
//   0: ".zen.spamhaus.org" (Spamhaus ZEN: 127.0.0.2 for a spam source, 127.0.0.4 for an
//      exploited host, among others)
//   1: ".bl.spamcop.net"   (the SpamCop blocking list: 127.0.0.2 for a listed address);
//      the type whose listings the user can report spam to.
// Any other value selects type 1, the checker's default.

std::string BlacklistZone(int rbl_type);

// For the IPv4 address a.b.c.d the name d.c.b.a followed by the zone; empty when the text
// does not split at "." into exactly four pieces.
std::string BlacklistQuery(const std::string& ipv4_address, int rbl_type);

// Whether a blacklist answer marks the address as listed ("127.0.0.2" or "127.0.0.4").
bool IsListedAnswer(std::string_view answer);

// Whether a header line takes part in the scan: its lower-cased form contains
// "received", "return", "from" or "reply", or contains "by" and no "x-".
bool LineTakesPartInScan(std::string_view line);

// The words of a line that the scan resolves: the line with "(", ")", "[", "]", "@", ">",
// "<" and "?" made blanks, split at blanks, the words that contain a ".".
std::vector<std::string> ScanWords(std::string_view line);

// One listing found: the address and the blacklist name that answered for it.
struct TBlacklistHit {
  std::string Address;
  std::string Query;
};

// The check job's side of the blacklist scan.
struct TBlacklistSteps {
  // DisplaySpamcheck: the status "Checking For Spam On Account " + name, shown before each
  // blacklist query. May be empty.
  std::function<void()> DisplaySpamcheck;
  // SpamLogFile: appends the spam log entry for a listing (AppendSpamLog on the main
  // thread); an exception it raises ends the test and reaches the caller. May be empty.
  std::function<void(const TBlacklistHit& hit)> SpamLogFile;
  // The check's Cancelled flag, tested before each look-up so that a stopping check does
  // not wait for a long series of look-ups; a cancelled scan marks nothing. May be empty.
  std::function<bool()> Cancelled;
};

// The blacklist test of one message header: when no sender line is whitelisted (entries
// of `whitelist`), the header lines are scanned in order; in a line that takes part every
// word with a "." is resolved to an IPv4 address (a word that does not resolve is passed
// over) and that address's blacklist name is resolved in turn. The scan ends after the
// first line that produced a listing, the rest of that line's words still tested. Returns
// whether a listing was found (the message is spam). Failing look-ups count as no answer.
bool RunBlacklistTest(const std::vector<std::string>& header_lines,
                      const std::vector<std::string>& whitelist, int rbl_type, Resolver& resolver,
                      const TBlacklistSteps& steps);

// The same, reading "whitelist.dat" from the program folder afresh (missing: no entries;
// unreadable: raises EMxException, which ends the check).
bool RunBlacklistTest(const std::vector<std::string>& header_lines,
                      const std::string& program_folder, int rbl_type, Resolver& resolver,
                      const TBlacklistSteps& steps);

// ---------------------------------------------------------------------------------------
// Spam log

// "spam.txt" in the program folder.
std::string SpamLogPath(const std::string& program_folder);

// One entry of five lines, each ended by CR LF: the date and time with what became of
// the message (":The following SpamMail was deleted:" when it is deleted on the server as
// it is stored, ":The following SpamMail was left on the server:" when it stays there),
// "From: " + name + "," + address, "Subject: " + subject, "Rejected IP Address: " + address
// + "," + blacklist name, and an empty line.
std::string SpamLogEntry(const QDateTime& now, const TDateFormats& formats,
                         const std::string& from_name, const std::string& from_address,
                         const std::string& subject, const TBlacklistHit& hit,
                         bool deleted_on_server);

// Appends an entry for the current time in the user's date and time formats. Raises
// EMxException when the file cannot be written (the check then ends).
void AppendSpamLog(const std::string& program_folder, const std::string& from_name,
                   const std::string& from_address, const std::string& subject,
                   const TBlacklistHit& hit, bool deleted_on_server);
