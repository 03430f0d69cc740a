// The pieces of a check that need no window: the settings a check loads at its start, the
// state of one running check, whether the mailbox must be walked, and the known-message
// test against the account's index lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IndexLock;
class SettingsStore;

// The settings a check or re-download loads at its start (the checker's own defaults).
// Reading raises EMxConvertError for a value that spells no integer.
struct TCheckSettings {
  int CheckInterval = 300;
  std::string ServerName = "ERROR";
  std::string PasswordName = "ERROR";
  std::string UserName = "ERROR";
  int PortNumber = 110;
  int TimeoutInterVal = 300;
  std::int64_t MailBoxSize = 0;
  int ServerMsgCount = 0;
  std::string AccountName = "ERROR";
  int DeleteMailFromServerAfter = 1;
  int LeaveMailOnServer = 1;
  int RadioNumber = 0;
  int UseFilters = 0;
  int FilterCount = -1;
  int UseRBL = 0;
  int RBLType = 1;
  int SkipMessage = 0;
  int SkipMessageSize = 0;

  static TCheckSettings Load(const SettingsStore& settings, int account_index);
  // Known mail is deleted on the server at the next walk.
  bool DeletesKnownMail() const { return DeleteMailFromServerAfter == 0 && LeaveMailOnServer == 0; }
};

// The state of one running check or re-download (the job's own; the window keeps only
// the counts between checks).
struct TCheckState {
  TCheckSettings Settings;
  std::string ProgramFolder;  // ends with "/"
  IndexLock* Busy = nullptr;
  bool Connected = false;
  bool UidlSupported = false;
  std::vector<std::string> UidlLines;
  int WalkCount = 0;  // N of this check's walk
  bool Walked = false;
  bool WalkIncomplete = false;  // a fetch failed or the walk was cut short
  bool PlayWave = false;
  bool StoredAny = false;        // a message was stored by this check
  std::int64_t MessageSize = 0;  // LIST size of the message being handled, in octets
  std::vector<std::string> RecordsToAdd;
};

// The connect time-out in milliseconds for "TimeoutInterVal" seconds. A value of 0 or less
// would mean no limit at all and a huge one would overflow: both are held to what a
// connection can really wait (1 second to the longest time an int holds in ms).
int ConnectTimeoutMs(int seconds);

// Whether the mailbox has changed since the counts saved by the previous check.
bool MailboxChanged(std::int64_t mailbox_size, int server_count, const TCheckSettings& saved);

// The unique id of a UIDL listing line ("n uid"): its second piece; empty when it has none.
std::string UidOfListingLine(const std::string& line);

// Whether some index line contains `text` (an empty text is contained in every line).
bool IsKnownMessage(const std::vector<std::string>& index_lines, const std::string& text);
