// The check and re-download jobs of one account as a plain class without widgets: the POP3
// dialogue, the known-message test, the filters and the blacklist test, storing through
// the mail store, and deletion on the server. The job runs on a worker thread; everything
// it needs of windows goes through TCheckJobWindow, which the checker window implements
// with calls on the main thread and tests implement directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/mx_message_client.h"

#include "accounts/spam_filter.h"
#include "accounts/walk_decision.h"
#include "mail/mx_message.h"
#include "mail/mx_pop3.h"
#include "platform/account_passwords.h"
#include "store/settings_keys.h"

class IndexLock;
class Resolver;
class SettingsStore;
class TMailStore;

// The settings a check or re-download loads at its start (the checker's own defaults).
// Reading raises EMxConvertError for a value that spells no integer.
struct TCheckSettings {
  int CheckInterval = account_setting::CheckInterval.Default;
  std::string ServerName = "ERROR";
  std::string PasswordName = "ERROR";
  // Where Load found the password: ReadPassword reads it into PasswordName on the job's own
  // thread, since the secret store may keep it waiting. Unset where PasswordName is given.
  std::optional<TAccountPasswordSource> PasswordSource;
  // The line to log once about a security choice that names none (it reads as TLS).
  std::string SecurityNotice;
  std::string UserName = "ERROR";
  int PortNumber = account_setting::PortNumber.Default;
  // Plain, TLS from the start, or TLS after STLS (required, or only when offered); Load
  // reads the account's choice.
  TMxSecurityMode SecurityMode = smNone;
  int TimeoutInterVal = account_setting::TimeoutInterVal.Default;
  std::int64_t MailBoxSize = 0;
  int ServerMsgCount = 0;
  std::string AccountName = "ERROR";
  std::string AccountTitle = "NoBody";  // the account name in status texts
  std::string ServerTitle = "NoBody";   // the server name in status texts
  int DeleteMailFromServerAfter = account_setting::DeleteMailFromServerAfter.Default;
  int LeaveMailOnServer = account_setting::LeaveMailOnServer.Default;
  int RadioNumber = 0;
  int UseFilters = 0;
  int FilterCount = -1;
  std::vector<TMessageFilter> Filters;  // filters 0 to FilterCount
  int UseRBL = 0;
  int RBLType = setting::RBLType.Default;
  int SkipMessage = 0;
  int SkipMessageSize = setting::SkipMessageSize.Default;
  int DeleteDetectedSpamfromServer = 0;
  int DeleteFilteresFromServer = 0;

  static TCheckSettings Load(const SettingsStore& settings, int account_index);
  // PasswordName from PasswordSource; raises EAccountPasswordUnreadable.
  void ReadPassword();
  // Known mail is deleted on the server at the next walk.
  bool DeletesKnownMail() const { return DeleteMailFromServerAfter == 0 && LeaveMailOnServer == 0; }
};

// What a check hands its window at its end.
struct TCheckSummary {
  bool PlayWave = false;          // a message was stored while the action is "Play Wave File"
  bool StoredAny = false;         // a message was stored
  int MessageCount = 0;           // N of the latest walk ("ServerMsgCount")
  std::int64_t MailBoxSize = -1;  // "MailBoxSize" to save
};

// The window side of the jobs. Every call comes from the job's worker; the checker window
// carries each out on the main thread. ShowStatus need not wait for painting.
class TCheckJobWindow {
 public:
  virtual ~TCheckJobWindow() = default;
  // OpenEasy: the account's settings, and the account node's checking image.
  virtual TCheckSettings OpenEasy() = 0;
  virtual void ShowStatus(const std::string& text) = 0;
  // Account node images: 13 error, 155 idle.
  virtual void ShowImage(int image) = 0;
  // The first message of a check was fetched: "NewMail" = 1.
  virtual void NewMailFetched() = 0;
  // End of a check: the new-mail signals, the run-program action, the counts saved.
  virtual void FinishCheck(const TCheckSummary& summary) = 0;
  // A record stored by the check, handed to the main window's list.
  virtual void RecordStored(const std::string& account_name, const std::string& line) = 0;
  // After the records: the new-mail image when "NewMail" is set.
  virtual void RecordsHandedOver() = 0;
  // The HTML-to-text converter for a stored HTML body (started without waiting).
  virtual void StartHtmlToText(const std::string& program_folder, const std::string& base_name) = 0;
  // Re-download: the message is no longer on the server.
  virtual void ReDownloadNotFound() = 0;
  // Re-download ended (found or not): the row and the preview refreshed, status cleared.
  virtual void ReDownloadEnded(const std::string& account_name, const std::string& base_name) = 0;
};

// A re-download request: the record's base name, Message-ID and UIDL.
struct TReDownloadRequest {
  std::string BaseName;
  std::string MessageID;
  std::string UIDL;
};

class TCheckJob {
 public:
  TCheckJob(TCheckJobWindow& window, IndexLock& busy, std::string program_folder);
  ~TCheckJob();
  TCheckJob(const TCheckJob&) = delete;
  TCheckJob& operator=(const TCheckJob&) = delete;

  // One check. Never raises: every failure is logged to error.txt and shown.
  void RunCheck();
  // One re-download. Never raises.
  void RunReDownload(const TReDownloadRequest& request);

  // Stops a running job at its next test and cuts a blocking network wait short; any
  // thread.
  void Cancel();
  // Before a job starts again after a stop (main thread, no job running).
  void Reset();
  bool Cancelled() const { return cancelled_.load(); }

  // The DNS resolver of the blacklist test (the process-wide one when null).
  void SetResolver(std::shared_ptr<Resolver> resolver) { resolver_ = std::move(resolver); }
  // Bounds of the blacklist test: each look-up, and the whole test of one message.
  void SetBlacklistBounds(int lookup_ms, int message_ms);

  // Kept between checks.
  int WalkMessageCount() const { return message_count_.load(); }
  int ServerCount() const { return server_count_.load(); }

  TMxPOP3& Client() { return client_; }

 private:
  struct Run;
  void Connect(Run& run);
  void Check(Run& run);
  void Walk(Run& run);
  // What the walk knows of the message being taken up.
  struct Sighting {
    bool by_uidl = false;              // recognised by a unique id of its own
    bool have_header = false;          // the message's header (or whole message) is at hand
    KnownBy known_by = KnownBy::kNot;  // how `key` is compared
    std::string key;                   // the id a record would know it by
    std::size_t queued_entry = 0;      // the "remove for good" entry naming it, or past the end
    MessageFacts facts;
  };
  bool TakeUpMessage(Run& run, int i);
  // Whether a record knows `seen.key`, and how it is stored, into `seen.facts`.
  void LookUpStored(Run& run, Sighting& seen);
  // Carries out what needs no fetch; true when the message is done, false when it is to be
  // fetched (new mail, or mail to mend).
  bool CarryOut(Run& run, int number, const Sighting& seen, MessageAction action);
  bool FetchAndStore(Run& run, int number, Sighting& seen, bool header_only,
                     bool queue_compared_before);
  // The filters and the blacklist test on the message's header (fetched when asked); false
  // when the walk is to end.
  bool RunTests(Run& run, int number, bool fetch_header, bool& spam, bool& filtered,
                bool& tests_on_whole);
  // DELE for the stored messages that leave the server, once their batch is on disk and no
  // reply written ahead is outstanding.
  void DeleteStoredMail(Run& run);
  void TurnOffPipelining(Run& run, const std::string& why);
  // The server as the job remembers it between checks: name, port and user.
  static std::string PipeliningKey(const TCheckSettings& settings);
  // Commits the batch of stored messages; false (logged) when it could not be stored.
  bool CommitStored(Run& run);
  // RETR n into the message by way of a file (SpoolPath); false on -ERR.
  bool FetchWhole(Run& run, int number);
  // Whether message `number` of the walk is fetched whole with nothing asked before: new by
  // its unique id, its listed size under the skip size, no filter, blacklist or queued
  // deletion needing its header.
  bool FetchedWholeWithoutHeader(const Run& run, int number) const;
  // Announces message `number` and those after it fetched whole likewise, a window at a
  // time, so that their RETR lines can be pipelined.
  void AnnounceWholeFetches(Run& run, int number);
  std::string SpoolPath(const Run& run) const;
  // Whether the server pipelines, asked once a walk; an unreadable answer to CAPA counts
  // as no capabilities where the connection is still in step, else it ends the check.
  void AskPipelining(Run& run);
  // TOP n 0 into the message; false, logged once a job, when the server refuses it.
  bool FetchHeader(Run& run, int number);
  // The "remove for good" list: loaded as a walk begins; an entry carried out only on the
  // message it names (by UIDL where the walk knows the message's UIDL, else by Message-ID
  // form and header digest, fetching the header when `may_fetch_header`); entries a walk
  // that compared every message did not meet are dropped at its end.
  void LoadQueue(Run& run);
  // The index of the entry that names message `number`, or the queue's size for none.
  std::size_t FindQueuedEntry(Run& run, int number, bool by_uidl, bool& have_header,
                              bool may_fetch_header);
  // The entry of a message noted without header or unique id names it by the id it was
  // noted with (HeaderlessMessageKey): a size and place cannot tell that the message there
  // is the noted one, so the entry is kept and never carried out, and the user told once.
  // True when an entry names it.
  bool KeepHeaderlessRemoval(Run& run);
  // DELE of the message entry `found` names, and the entry taken out of the list.
  bool CarryOutEntry(Run& run, int number, std::size_t found);
  void DropQueueEntriesNotMet(Run& run);
  // DELE n; a refusal is logged once a check and the walk goes on (false).
  bool DeleteOnServer(Run& run, int number);
  // `leaves_server`: once its batch is on disk the message is deleted on the server.
  bool StoreMessage(Run& run, int number, bool spam, bool filtered, bool header_only,
                    std::int64_t skip_kilobytes, bool header_missing, bool leaves_server);
  void ReDownload(Run& run, const TReDownloadRequest& request);
  void LogError(const Run& run, const std::string& message);
  void Disconnect(Run& run);

  TCheckJobWindow& window_;
  IndexLock& busy_;
  std::string program_folder_;
  TMxPOP3 client_;
  TMxMessage message_;
  std::atomic<bool> cancelled_{false};
  std::atomic<int> message_count_{0};
  std::atomic<int> server_count_{0};
  std::shared_ptr<Resolver> resolver_;
  int lookup_ms_ = 2000;
  int blacklist_ms_ = 10000;
  // Said once while the job lives: the server refuses TOP; a large message it sends
  // neither UIDL nor header for, and whose size the listing does not give, is left on the
  // server.
  bool top_refusal_logged_ = false;
  bool unrecognised_large_logged_ = false;
  bool oversized_logged_ = false;
  bool headerless_removal_logged_ = false;
  // Servers (name, port and user) whose replies to commands sent ahead failed: mail from
  // them is fetched one message at a time while the job lives.
  std::vector<std::string> no_pipelining_;
  // Servers (the same way) that refused DELE: an unchanged mailbox there is not walked
  // again only to be refused once more.
  std::vector<std::string> refuses_dele_;
};

// The connect time-out in milliseconds for "TimeoutInterVal" seconds. A value of 0 or less
// would mean no limit at all and a huge one would overflow: both are held to what a
// connection can really wait (1 second to the longest time an int holds in ms).
int ConnectTimeoutMs(int seconds);
// A timer interval in milliseconds for a number of seconds from the settings, held the
// same way: at least 1 s (0 would run a timer flat out), at most what an int holds in ms.
int TimerIntervalMs(int seconds);

// Whether the mailbox has changed since the counts saved by the previous check.
bool MailboxChanged(std::int64_t mailbox_size, int server_count, const TCheckSettings& saved);

// The unique id of a UIDL listing line ("n uid"): its second piece; empty when it has none.
std::string UidOfListingLine(const std::string& line);
// The message number of a UIDL listing line ("n uid"): n, or 0 when it carries none.
int NumberOfListingLine(const std::string& line);

// The id a message over the size limit is noted by when the server sends neither its
// header nor a unique id of its own: its size in octets and its place among the messages
// of that size in the listing (1 for the first). A later walk knows the note by it, and a
// re-download finds the message by it. Never a Message-ID form (those are "<...>" or a
// header digest).
std::string HeaderlessMessageKey(std::int64_t octets, int place);
// The size and place a HeaderlessMessageKey names; false for any other text.
bool ParseHeaderlessMessageKey(const std::string& key, std::int64_t& octets, int& place);
// The place of message `number` among the messages of its size in the listing `sizes`
// (octets by number - 1), or 0 when the listing gives no size for it.
int PlaceAmongSameSize(const std::vector<std::int64_t>& sizes, int number);
// The number of the message at `place` among those of `octets` octets, or 0.
int NumberAtPlaceAmongSameSize(const std::vector<std::int64_t>& sizes, std::int64_t octets,
                               int place);

// "MailUser/n/MailBoxSize" as a 64-bit number (a mailbox may hold 2 GiB or more).
std::int64_t ReadMailBoxSize(const SettingsStore& settings, int account_index);
void WriteMailBoxSize(SettingsStore& settings, int account_index, std::int64_t size);

// A password masked in a text wherever it occurs, whatever the letter case (MaskSecrets).
std::string MaskPassword(std::string text, const std::string& password);
