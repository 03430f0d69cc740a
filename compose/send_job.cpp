#include "compose/send_job.h"

#include <QDateTime>
#include <QString>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include "compose/converter/rtfx_component.h"
#include "mail/mx_dates.h"
#include "mail/mx_exception.h"
#include "platform/account_passwords.h"
#include "platform/rtf.h"
#include "platform/thread_component.h"
#include "store/account_settings.h"
#include "store/error_log.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/record_date.h"
#include "store/settings_store.h"
#include "store/shared_helpers.h"

namespace {

constexpr int kConnectTimeoutMs = 30000;

std::string ReadText(const SettingsStore& settings, int account, const char* name) {
  return settings.ReadString(AccountKey(account, name), QString()).toStdString();
}

void RemoveFile(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// The files a send or a save wrote into the store for its message. A send that ends
// without filing a record removes them again, so that refused or failed tries leave no
// orphans behind; a file that was there before is never listed.
class TCreatedFiles {
 public:
  // Call before `path` is written.
  void Writing(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) paths_.push_back(path);
  }
  void RemoveAll() {
    for (const std::string& path : paths_) RemoveFile(path);
    paths_.clear();
  }

 private:
  std::vector<std::string> paths_;
};

std::int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw EMxException("Cannot read the size of " + path + ": " + ec.message());
  return static_cast<std::int64_t>(size);
}

// What the job learns on the main thread at its start.
struct TSenderSetup {
  TComposeFields Fields;
  int Account = 0;
  std::string AccountName;
  std::string Host;
  int Port = 25;
  TMxSecurityMode Security = smNone;
  std::string UserName;
  std::string Password;
  std::string RealName;
  std::string ReturnAddress;
};

TSenderSetup ReadSetup(const TSendEnvironment& env, int current_account) {
  TSenderSetup setup;
  if (env.ReadFields) setup.Fields = env.ReadFields();
  if (env.Settings == nullptr) throw EMxException("No settings store to send with.");
  const SettingsStore& settings = *env.Settings;
  setup.Account = PickSenderAccount(settings, setup.Fields.From, current_account);
  const int n = setup.Account;
  setup.AccountName = AccountNameOf(settings, n);
  setup.UserName = ReadText(settings, n, "UserName");
  setup.Password = ReadAccountPassword(settings, n, QString()).toStdString();
  setup.Host = ReadText(settings, n, "OutGoingSmptServer");
  setup.Port = settings.ReadInteger(AccountKey(n, "SmptPortNumber"), 25);
  setup.Security = SendingSecurityMode(settings, n);
  setup.RealName = ReadText(settings, n, "RealName");
  setup.ReturnAddress = ReadText(settings, n, "ReturnAddress");
  return setup;
}

std::string RecordDateNow() {
  // Midnight to the second is written as the date alone, as for received mail.
  return RecordDateText(QDateTime::currentDateTime());
}

}  // namespace

void TComposeFields::SetDocument(const QTextDocument& document) {
  PlainText = document.toPlainText().toStdString();
  if (Formatted) Rtf = DocumentToRtf(document);
}

int PickSenderAccount(const SettingsStore& settings, const std::string& from_text, int current) {
  const int last = ::LastAccountIndex(settings);
  for (int k = 0; k <= last; ++k) {
    const std::string address = ReadText(settings, k, "ReturnAddress");
    if (from_text.find(address) != std::string::npos) return k;
  }
  return current;
}

void ParseFromAddress(const std::string& from_text, const std::string& real_name,
                      const std::string& return_address, std::string& name, std::string& address) {
  const std::vector<std::string> words = SplitText(from_text, " ");
  if (words.size() < 3) {
    // Too few words for the usual "first last <address>" form: read the text as an
    // address, and let the account fill in what it lacks.
    TMxEMailAddressItem item;
    try {
      item.SetText(from_text);
    } catch (const EMxException&) {
      item = TMxEMailAddressItem();
    }
    name = !item.Name.empty() ? item.Name : real_name;
    address = item.Address.find('@') != std::string::npos ? item.Address : return_address;
    return;
  }
  if (words[0].find('@') != std::string::npos) {
    name = words[0];
  } else {
    name = words[0];
    if (words[1].find('@') == std::string::npos) name += " " + words[1];
  }
  // The name may be a quoted string of the original From line: the quotes belong to its
  // syntax, not to the name (the writer quotes or encodes the name again).
  std::string unquoted;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 1 < name.size()) {
      unquoted += name[++i];
    } else if (name[i] != '"') {
      unquoted += name[i];
    }
  }
  name = unquoted;
  const std::vector<std::string> pieces = SplitText(words[2], ">");
  if (pieces.empty()) {
    address = return_address;
    return;
  }
  // The bare mailbox of "<local@domain": angle bracket, quotes and blanks taken off, so
  // that MAIL FROM and the From line carry a usable address.
  std::string piece = pieces[0];
  const auto lt = piece.find('<');
  if (lt != std::string::npos) piece.erase(lt, 1);
  std::string bare;
  for (char c : piece)
    if (c != '"' && c != ' ') bare += c;
  if (bare.find('@') == std::string::npos && words[1].size() > 2 && words[1].front() == '<' &&
      words[1].find('@') != std::string::npos) {
    // A one-word name: the address is the second word ('"Anna" <anna@x> (by way of ...)').
    bare = words[1].substr(
        1, words[1].find('>') == std::string::npos ? std::string::npos : words[1].find('>') - 1);
  }
  address = bare.find('@') != std::string::npos ? bare : name;
}

std::vector<std::string> HeaderLinesUpToLibrary(const std::vector<std::string>& lines) {
  std::vector<std::string> header;
  for (const std::string& line : lines) {
    header.push_back(line);
    std::string lower = line;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.find("x-library") != std::string::npos) break;
  }
  return header;
}

std::string NewMessageId(const std::string& address) {
  std::string domain = "localhost";
  const std::size_t at = address.rfind('@');
  if (at != std::string::npos && at + 1 < address.size()) {
    std::string candidate;
    for (char c : address.substr(at + 1)) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.';
      if (ok) candidate += c;
    }
    if (!candidate.empty()) domain = candidate;
  }
  static std::mutex mutex;
  static std::mt19937_64 random(std::random_device{}());
  std::uint64_t value = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    value = random();
  }
  char text[80];
  std::snprintf(text, sizeof text, "%s.%016llx",
                QDateTime::currentDateTimeUtc()
                    .toString(QStringLiteral("yyyyMMddHHmmsszzz"))
                    .toStdString()
                    .c_str(),
                static_cast<unsigned long long>(value));
  return "<" + std::string(text) + "@" + domain + ">";
}

std::string SendFailureText(const std::exception& failure) {
  if (dynamic_cast<const EMxRecipientsRefused*>(&failure) != nullptr) return failure.what();
  if (const auto* reply = dynamic_cast<const EMxProtocolReplyError*>(&failure)) {
    std::string text;
    for (char c : std::string(reply->what())) {
      if (c == '\r') continue;
      if (c == '\n') {
        if (!text.empty() && text.back() != ' ') text += ' ';
        continue;
      }
      text += c;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return "The server refused the message: " + std::to_string(reply->ReplyCode) + " " + text;
  }
  return std::string("Sending failed: ") + failure.what();
}

TMessageSender::TMessageSender()
    : smtp_(std::make_unique<TMxSMTP>()), message_(std::make_unique<TMxMessage>()) {
  smtp_->Port = 25;
  smtp_->SetAuthenticationType(atLogin);
  smtp_->MailAgent = kMailAgent;
  message_->SetEncoding(meMIME);
}

TMessageSender::~TMessageSender() = default;

void TMessageSender::Abort() {
  smtp_->Abort();
}

namespace {

// Removes the stored message a window was opened on from the sending account's index and
// store: its record (the first line holding the base name), the files the record names,
// and the base name's ".tmp". Only a message of our own (sent or kept unsent) is replaced;
// a received message is never touched by a send.
void RemoveReplacedMessage(IndexLock& busy, const std::string& index_path,
                           const std::string& replaced_base) {
  std::vector<std::string> doomed;
  bool removed = false;
  RewriteIndex(busy, index_path, [&](std::vector<std::string>& lines) {
    const int at = FindRecordLine(lines, replaced_base);
    if (at < 0) return false;
    TBrkApart splitter;
    try {
      const TIndexRecord record = ParseRecordLine(splitter, lines[at]);
      if (record.Read != "3" && record.Read != "4") return false;
      doomed.push_back(record.MessageFileName);
      doomed.push_back(record.HeaderFileName);
      if (record.FileCount != "0") doomed.push_back(record.AttachList);
    } catch (const EMxException&) {
      // A damaged record cannot be told apart from received mail: it stays.
      return false;
    }
    lines.erase(lines.begin() + at);
    removed = true;
    return true;
  });
  if (!removed) return;
  for (const std::string& path : doomed) RemoveFile(path);
  RemoveFile(replaced_base + ".tmp");
}

// Header names of a carried header that belong to the message it was received as: its
// identity and the trace of its delivery. A new message built on that header drops them.
bool IsOriginalIdentityLine(const std::string& line) {
  static const char* const kNames[] = {"message-id:", "received:", "return-path:", "delivered-to:"};
  std::string lower;
  for (char c : line.substr(0, 16))
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* name : kNames) {
    if (lower.rfind(name, 0) == 0) return true;
  }
  return false;
}

// `lines` without the header fields IsOriginalIdentityLine names (continuation lines
// included).
std::vector<std::string> WithoutOriginalIdentity(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  bool dropping = false;
  for (const std::string& line : lines) {
    const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!continuation) dropping = IsOriginalIdentityLine(line);
    if (!dropping) kept.push_back(line);
  }
  return kept;
}

struct TBuiltMessage {
  TIndexRecord Record;
  std::string TmpPath;
};

// Steps shared by the send job and the save: draws the base name, fills the message, and
// writes the body, attachment list, message text and header files, each listed in
// `created` before it is written. Returns the record with every field but Read. `on_main`
// runs a function on the main thread.

TBuiltMessage BuildMessage(TMessageSender& sender, TMxMessage& message, const TSenderSetup& setup,
                           const TSendEnvironment& env,
                           const std::function<void(const std::function<void()>&)>& on_main,
                           TCreatedFiles& created) {
  const TComposeFields& fields = setup.Fields;
  message.Clear();
  message.ContentType = "text/plain";
  message.TransferEncoded = true;

  const std::string store = MessageStoreFolder(env.ProgramFolder, setup.AccountName);
  ForceFolder(store);
  // Free for every file the message may get, so that no file of another message is
  // written over.
  on_main([&]() {
    sender.BasePath =
        NewFreeMessageBaseName(store, {".msg", ".hdr", ".tmp", ".atc", ".rtf", ".htm"});
  });
  sender.MessagePath = sender.BasePath + ".msg";
  sender.HeaderPath = sender.BasePath + ".hdr";

  // From and Sender.
  if (fields.ParseFromText) {
    ParseFromAddress(fields.From, setup.RealName, setup.ReturnAddress, message.From.Name,
                     message.From.Address);
  } else {
    message.From.Name = setup.RealName;
    message.From.Address = setup.ReturnAddress;
  }
  message.Sender.Name = setup.RealName;
  message.Sender.Address = setup.ReturnAddress;

  // Subject, body and addresses.
  message.Subject = fields.Subject;
  if (fields.Formatted) {
    const std::string rtf_path = sender.BasePath + ".rtf";
    const std::string htm_path = sender.BasePath + ".htm";
    struct Cleanup {
      std::string a, b;
      ~Cleanup() {
        RemoveFile(a);
        RemoveFile(b);
      }
    } cleanup{rtf_path, htm_path};
    WriteFileAtomic(rtf_path, fields.Rtf);
    TRtfxXHTML converter;
    converter.ConvertRTFFile(rtf_path, htm_path);
    message.ContentType = "text/html";
    message.Body = ReadLineFileOrThrow(htm_path);
  } else {
    message.Body = SplitLines(fields.PlainText);
  }
  message.Recipients.SetEMailAddresses(fields.To);
  if (!fields.Cc.empty()) message.CCList.SetEMailAddresses(fields.Cc);
  if (!fields.Bcc.empty()) message.BccList.SetEMailAddresses(fields.Bcc);
  message.Priority = fields.Priority;
  if (fields.RequestReceipt) message.ReceiptRecipient.Assign(message.From);
  // The date is fixed now, so that the text sent is the text hashed for the record.
  message.Date = NowLocal();
  // Identity: a message sent on as it is keeps its Message-ID and says when and as what it
  // was sent again; any other message is new and gets an identity of its own.
  if (fields.Resend) {
    message.Headers.Assign(fields.HeaderLines);
    if (TrimHeaderText(message.Headers.GetValue("Message-ID")).empty())
      message.Headers.SetValue("Message-ID", NewMessageId(message.From.Address));
  } else {
    message.Headers.Assign(WithoutOriginalIdentity(fields.HeaderLines));
    message.Headers.SetValue("Message-ID", NewMessageId(message.From.Address));
  }
  // The writer writes References from the field; a carried line keeps its value so.
  message.References = message.Headers.GetValue("References");
  for (const std::string& line : fields.ExtraHeaderLines) {
    const bool resent_from =
        fields.Resend && SameTextIgnoringCase(line.substr(0, 12), "Resent-From:");
    if (resent_from)
      message.ExtraHeaders.Add("Resent-Date: " + DateTimeToInternetStr(message.Date));
    message.ExtraHeaders.Add(line);
    if (resent_from)
      message.ExtraHeaders.Add("Resent-Message-ID: " + NewMessageId(setup.ReturnAddress));
  }
  // The text hashed is the text sent, the mail agent's line included.
  message.ExtraHeaders.SetValue("X-Mailer", kMailAgent);

  created.Writing(sender.MessagePath);
  WriteLineFile(sender.MessagePath, message.Body);

  // Exactly the files listed now, each once.
  message.MessageParts.Clear();
  sender.AttachmentPathList.clear();
  const std::string atc_path = sender.BasePath + ".atc";
  if (!fields.AttachedFiles.empty()) {
    for (const std::string& path : SplitText(fields.AttachedFiles, ";")) {
      message.MessageParts.NewAttachment(path);
      sender.AttachmentPathList.push_back(path);
    }
    if (!sender.AttachmentPathList.empty()) {
      created.Writing(atc_path);
      WriteLineFile(atc_path, sender.AttachmentPathList);
    }
    // The header says multipart/mixed; ContentType keeps the type of the text part.
  }

  TBuiltMessage built;
  built.TmpPath = sender.BasePath + ".tmp";
  created.Writing(built.TmpPath);
  message.SaveToFile(built.TmpPath);
  created.Writing(sender.HeaderPath);
  WriteLineFile(sender.HeaderPath, HeaderLinesUpToLibrary(ReadLineFileOrThrow(built.TmpPath)));
  sender.MessageSize = FileSize(built.TmpPath);
  const std::string digest = MessageDigest(built.TmpPath);

  TIndexRecord& r = built.Record;
  r.Folder = std::string(kFolderOut);
  r.MessageID = digest.empty() ? std::string(kNoHashString) : digest;
  r.UIDL = r.MessageID;
  r.InternalID = r.MessageID;
  r.Subject = CleanRecordField(fields.Subject, kNoSubject);
  r.Date = RecordDateNow();
  const std::string from_text = message.From.GetText();
  r.SenderText = CleanRecordField(from_text, kNoFromAddress);
  r.ReplyTo = CleanRecordField(from_text, kNoReplyTo);
  r.To = CleanRecordField(message.Recipients.GetEMailAddresses(), kNoEmailAddress);
  r.UnixTime = IntToText(MinutesSince1970());
  r.DeleteFromServer = "1";
  r.Size = SizeText(static_cast<std::uint64_t>(sender.MessageSize));
  r.MessageType = fields.Formatted ? "HTML" : "TEXT";
  r.MessageFileName = sender.MessagePath;
  r.HeaderFileName = sender.HeaderPath;
  r.FileCount = sender.AttachmentPathList.empty() ? "0" : "1";
  if (!sender.AttachmentPathList.empty()) r.AttachList = atc_path;
  return built;
}

std::string IndexPathOf(const TSendEnvironment& env, const std::string& account_name) {
  return AccountIndexFilePath(env.ProgramFolder, account_name);
}

}  // namespace

TSendOutcome TMessageSender::RunSendJob(const TSendEnvironment& env,
                                        const std::function<bool()>& stop_requested) {
  const auto stopped = [&]() { return stop_requested && stop_requested(); };
  const auto status = [&](const std::string& text) {
    if (env.SetStatus) Synchronize([&]() { env.SetStatus(text); });
  };
  const auto progress = [&](bool active, std::int64_t position, std::int64_t maximum) {
    if (env.SetProgress) Synchronize([&]() { env.SetProgress(active, position, maximum); });
  };
  const auto log_error = [&](const std::string& message) {
    LastError = message;
    ErrorUser = smtp_->Username;
    try {
      Synchronize([&]() { AppendErrorLog(env.ProgramFolder, ErrorUser, LastError); });
    } catch (const std::exception&) {
      // The log is the only place a job's failure goes; nothing more can be done.
    }
  };

  smtp_->ResetAbort();
  TSenderSetup setup;
  TBuiltMessage built;
  std::string index_path;
  // Removed when the job ends without a record: the window keeps the text for another try.
  TCreatedFiles created;
  try {
    Synchronize([&]() { setup = ReadSetup(env, SenderAccount); });
    SenderAccount = setup.Account;
    index_path = IndexPathOf(env, setup.AccountName);
    if (stopped()) return TSendOutcome::Stopped;
    built = BuildMessage(
        *this, *message_, setup, env, [](const std::function<void()>& fn) { Synchronize(fn); },
        created);
    status("Preparing to Send Message");
  } catch (const std::exception&) {
    created.RemoveAll();
    return TSendOutcome::PreparationFailed;
  }

  // Filing under the lock, also after a stop, so that a built message is never lost. The
  // stored message the window was opened on is replaced only now: until the new one is
  // filed, it is the only copy kept.
  const auto file_record = [&](const char* read) -> bool {
    built.Record.Read = read;
    try {
      if (!setup.Fields.ReplacedBase.empty() && env.Busy != nullptr) {
        RemoveReplacedMessage(*env.Busy, index_path, setup.Fields.ReplacedBase);
        ReplacedBase = setup.Fields.ReplacedBase;
      }
      RecordText = BuildRecordLine(built.Record);
      if (env.Busy == nullptr) throw EMxException("No index lock to file the message with.");
      AppendRecord(*env.Busy, index_path, RecordText);
      return true;
    } catch (const std::exception& e) {
      log_error(std::string("The message could not be filed: ") + e.what());
      return false;
    }
  };
  if (stopped()) {
    file_record("4");
    return TSendOutcome::Stopped;
  }

  smtp_->Host = setup.Host;
  smtp_->Port = setup.Port;
  smtp_->SecurityMode = setup.Security;
  smtp_->Username = setup.UserName;
  smtp_->Password = setup.Password;
  smtp_->ReplyTimeoutFromConnect = true;
  status("Connecting to " + setup.Host);
  try {
    smtp_->Connect(kConnectTimeoutMs);
  } catch (const std::exception& e) {
    if (stopped()) {
      // Broken off by the program's end, not a fault of the server: kept unsent.
      file_record("4");
      return TSendOutcome::Stopped;
    }
    log_error(e.what());
    status("Connection failed please check your settings");
    created.RemoveAll();
    return TSendOutcome::ConnectFailed;
  }
  if (setup.Security == smSTARTTLSIfOffered && !smtp_->Encrypted()) {
    // An account from before the security choice, at a server that offers no STARTTLS.
    const std::string notice = UnprotectedPasswordNotice(setup.AccountName, true);
    if (!notice.empty()) log_error(notice);
  }

  bool failed = false;
  status("Connected");
  status("Sending Message");
  progress(true, 0, MessageSize);
  smtp_->OnWork = [&](TWorkMode, std::int64_t count) {
    WorkCount = count;
    progress(true, count, MessageSize);
  };
  smtp_->OnWorkEnd = [&](TWorkMode) {
    status("Disconnecting from " + setup.Host);
    progress(false, 0, MessageSize);
  };
  bool sent = false;
  std::string refusal;
  try {
    smtp_->Send(*message_);
    sent = true;
    RemoveFile(built.TmpPath);
  } catch (const std::exception& e) {
    refusal = SendFailureText(e);
    log_error(refusal);
  }
  smtp_->OnWork = nullptr;
  smtp_->OnWorkEnd = nullptr;

  status("Disconnecting from " + setup.Host);
  try {
    smtp_->Disconnect();
  } catch (const std::exception& e) {
    failed = true;
    log_error(e.what());
  }

  if (!sent && stopped()) {
    // Broken off by the program's end: kept as an unsent message.
    file_record("4");
    return TSendOutcome::Stopped;
  }
  if (!sent) {
    // Nothing was accepted: no record of a sent message; the window keeps the text so the
    // user can send again or save it.
    progress(false, 0, MessageSize);
    status(refusal);
    created.RemoveAll();
    if (env.SendRefused) Synchronize([&]() { env.SendRefused(refusal); });
    return TSendOutcome::Refused;
  }
  const bool filed = file_record("3");
  SentOrSaved = true;
  if (env.SendFinished) Synchronize([&]() { env.SendFinished(); });
  if (!filed) return TSendOutcome::FilingFailed;
  return failed ? TSendOutcome::SendFailed : TSendOutcome::Sent;
}

void TMessageSender::SaveMessage(const TSendEnvironment& env) {
  const TSenderSetup setup = ReadSetup(env, SenderAccount);
  SenderAccount = setup.Account;
  if (env.Busy == nullptr) throw EMxException("No index lock to file the message with.");
  const std::string index_path = IndexPathOf(env, setup.AccountName);
  // A save that fails leaves the window open with its text: its files go again.
  TCreatedFiles created;
  try {
    TBuiltMessage built = BuildMessage(
        *this, *message_, setup, env, [](const std::function<void()>& fn) { fn(); }, created);
    RemoveFile(built.TmpPath);
    built.Record.Read = "4";
    RecordText = BuildRecordLine(built.Record);
    // The message the window was opened on goes once its replacement can be filed.
    if (!setup.Fields.ReplacedBase.empty()) {
      RemoveReplacedMessage(*env.Busy, index_path, setup.Fields.ReplacedBase);
      ReplacedBase = setup.Fields.ReplacedBase;
    }
    AppendRecord(*env.Busy, index_path, RecordText);
  } catch (...) {
    created.RemoveAll();
    throw;
  }
  SentOrSaved = true;
}
