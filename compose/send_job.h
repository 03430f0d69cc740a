// Sending and keeping the content of a message window: picking the sending account from
// the From text, building the outgoing message and its files in the account's message
// store (body, header, attachment list, the message text that is hashed for the record's
// identity), talking SMTP with the account's server, and filing the message as an "OUT"
// record in the account's index file.
//
// A TMessageSender belongs to one message window. The send job runs on the window's worker
// thread and reaches the window and the settings store only through Synchronize; saving
// runs on the main thread.
#pragma once

#include <QTextDocument>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/mx_message.h"
#include "mail/mx_smtp.h"

class IndexLock;
class SettingsStore;

// The window's values a send or a save takes. Read on the main thread.
struct TComposeFields {
  std::string From;  // the From box's text
  std::string To;    // address lists as typed
  std::string Cc;
  std::string Bcc;
  std::string Subject;
  bool Formatted = false;  // formatted text: the body becomes XHTML
  std::string PlainText;   // the editor's text (lines split at CR LF, CR or LF)
  std::string Rtf;         // the editor's document as RTF, used when Formatted
  // "Attached Files": full paths separated by ";" (see SplitAttachedFiles).
  std::string AttachedFiles;
  TMxMessagePriority Priority = mpNormal;
  bool RequestReceipt = false;                // asks for a read receipt to the From address
  bool ParseFromText = false;                 // take the name and address from the From text
  std::string ReplacedBase;                   // base name of the stored message the window opened
  std::vector<std::string> ExtraHeaderLines;  // e.g. "In-Reply-To: <...>"
  // The header the outgoing message starts from; the fields the writer sets replace their
  // lines in it (a forward or redirect carries the stored message's header this way).
  std::vector<std::string> HeaderLines;
  // The window sends a stored message on as it is (a redirect): the message keeps the
  // Message-ID of HeaderLines and gets Resent-Date and Resent-Message-ID beside its
  // Resent-From. Any other message gets a Message-ID of its own.
  bool Resend = false;

  // Fills PlainText and, when Formatted, Rtf from an editor document.
  void SetDocument(const QTextDocument& document);
};

// Where the sender works and how it reaches its window. Every function is called on the
// main thread (the job calls them through Synchronize); each may be empty.
struct TSendEnvironment {
  SettingsStore* Settings = nullptr;  // read on the main thread only
  IndexLock* Busy = nullptr;          // the main window's index lock
  std::string ProgramFolder;          // ends with "/"
  // The window's current values; called when the job or the save starts.
  std::function<TComposeFields()> ReadFields;
  // The status text of the window's status bar.
  std::function<void(const std::string& text)> SetStatus;
  // The progress panel: `active` gives it its border, position within 0..maximum.
  std::function<void(bool active, std::int64_t position, std::int64_t maximum)> SetProgress;
  // The message was filed after a send: close and free the window.
  std::function<void()> SendFinished;
  // The message was not sent and nothing was filed: it could not be prepared (a file), no
  // connection came about, or the server refused it (its login, the sender, a recipient or
  // the text). `message` says why (the server's reply, the TLS or connection failure). The
  // window stays open and usable.
  std::function<void(const std::string& message)> SendRefused;
};

// How a send job ended.
enum class TSendOutcome {
  Sent,               // sent and filed with Read "3"; the window closes
  SendFailed,         // sent, but disconnecting failed (logged); filed as sent
  Refused,            // refused or broken off while sending: logged and shown, nothing filed
  ConnectFailed,      // no connection: the reason logged and shown, nothing filed
  PreparationFailed,  // a file could not be written or read: logged and shown, nothing sent
  FilingFailed,       // sent, but the record could not be written (logged); the window closes
  // Stopped by the program's end: a built message is filed with Read "4"; stopped by a
  // window with DiscardWhenStopped: nothing is filed and no file of the job is left.
  Stopped,
};

class TMessageSender {
 public:
  TMessageSender();
  ~TMessageSender();
  TMessageSender(const TMessageSender&) = delete;
  TMessageSender& operator=(const TMessageSender&) = delete;

  // The send job; run on the window's worker thread. `stop_requested` (may be empty) is
  // tested between steps; a stop while the client talks is made with Abort. Never raises:
  // a failure ends the job as its outcome tells.
  TSendOutcome RunSendJob(const TSendEnvironment& env,
                          const std::function<bool()>& stop_requested = {});

  // Keeps the message unsent ("OUT" record with Read "4"); on the main thread. A From
  // address no single account has does not stop it: the message goes into the first
  // account with that address, else the one it was kept in before (account 0 at first).
  // Raises EMxException (or the failure of a file) when it cannot; the caller shows it.
  void SaveMessage(const TSendEnvironment& env);

  // Breaks off the client's current wait; callable from any thread (shut-down).
  void Abort();

  // Set by a window that stops the job in order to ask the user what to keep: a job stopped
  // before the message was sent then files nothing and removes its files, so that only the
  // answer decides. Otherwise a stopped job keeps its built message unsent.
  std::atomic<bool> DiscardWhenStopped{false};

  // State of the last job or save, for the window and for tests.
  int SenderAccount = 0;
  std::string BasePath;     // MessageBaseName of the message being built
  std::string MessagePath;  // BasePath + ".msg"
  std::string HeaderPath;   // BasePath + ".hdr"
  std::string RecordText;   // the record as built
  std::int64_t MessageSize = 0;
  std::int64_t WorkCount = 0;
  std::string LastError;
  std::string ErrorUser;
  std::vector<std::string> AttachmentPathList;
  bool SentOrSaved = false;
  // The replaced message's base name; emptied once that message has been removed.
  std::string ReplacedBase;

  // The client and message (tests may look at them).
  TMxSMTP& Smtp() { return *smtp_; }
  TMxMessage& Message() { return *message_; }

 private:
  std::unique_ptr<TMxSMTP> smtp_;
  std::unique_ptr<TMxMessage> message_;
};

// The mail agent written as "X-Mailer".
inline constexpr const char* kMailAgent = "Torvane 1.6.7";

// No account, or more than one, has the From address as its return address: the message
// is neither sent nor kept, since any account chosen would be a guess.
class ESenderAccountUnknown : public EMxException {
 public:
  using EMxException::EMxException;
};

// The address a From text sends as: the address of its one mailbox ('Name <address>', a
// bare address, a name with commas); for a message sent on in its author's name
// ('Author <a@x> (by way of Account <me@y>)'), the address of the account it goes "by way
// of". Empty when the text holds no address, or more than one.
std::string SendingAddressOfFromText(const std::string& from_text);

// The accounts 0 .. "MailUserCount" whose "ReturnAddress" equals `address` without regard
// to letter case (blanks around it ignored); an empty return address matches nothing.
std::vector<int> AccountsWithReturnAddress(const SettingsStore& settings,
                                           const std::string& address);

// The sending account of a From text: the one account whose return address equals
// SendingAddressOfFromText. Raises ESenderAccountUnknown, saying why, when the text has
// no address, when no account has it, or when several have it.
int PickSenderAccount(const SettingsStore& settings, const std::string& from_text);

// The From name and address taken from a From text of a redirect ('name <address>' or
// its like) with the mail layer's address parser: the first mailbox with an address; the
// account's real name fills a missing name, and a text without any address gives the
// account's name and return address.
void ParseFromAddress(const std::string& from_text, const std::string& real_name,
                      const std::string& return_address, std::string& name, std::string& address);

// A new Message-ID ('<' id '>'): the time, a random part and the domain of `address`
// ("localhost" when it has none).
std::string NewMessageId(const std::string& address);

// The text shown and logged for a failure while sending: a server's refusal with its
// reply code and text, or the failure's own message.
std::string SendFailureText(const std::exception& failure);
// The text shown and logged when no usable connection to host:port came about: the
// server's refusal of the greeting or EHLO with its reply, the TLS failure, or why the
// connect failed (no listener, time-out, unknown host).
std::string ConnectFailureText(const std::string& host, int port, const std::exception& failure);

// The lines of a message text file up to and including the first that contains
// "x-library" in any letter case; all lines when none does.
std::vector<std::string> HeaderLinesUpToLibrary(const std::vector<std::string>& lines);
// HeaderLinesUpToLibrary of the header of the message text file at `path` (its lines up to
// the first empty one), read without reading the body. Raises EMxException when the file
// cannot be read.
std::vector<std::string> HeaderLinesOfMessageFile(const std::string& path);

// The paths of an "Attached Files" text: separated by ";"; a path in double quotes (a
// quote in it doubled) may hold ";" itself. Empty pieces are skipped.
std::vector<std::string> SplitAttachedFiles(const std::string& text);
// The text SplitAttachedFiles reads back as `paths`: a path with ";" or '"' is quoted.
std::string JoinAttachedFiles(const std::vector<std::string>& paths);
