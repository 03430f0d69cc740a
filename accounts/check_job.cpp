#include "accounts/check_job.h"

#include <unistd.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "accounts/spam_filter.h"
#include "accounts/store_new_message.h"
#include "mail/mx_command_text.h"
#include "mail/mx_exception.h"
#include "mail/mx_text.h"
#include "mail/transport/mx_resolver.h"
#include "platform/account_passwords.h"
#include "store/account_name.h"
#include "store/account_settings.h"
#include "store/deletion_queue.h"
#include "store/error_log.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/mail_store.h"
#include "store/message_store.h"
#include "store/received_fields.h"
#include "store/record_date.h"
#include "store/record_splitter.h"
#include "store/settings_store.h"

namespace {

// Account node images the job shows.
constexpr int kImageError = 13;
constexpr int kImageIdle = 155;

// The text of a refused reply, for the error log.
std::string ReplyFailure(const TMxRFCReply& reply) {
  std::string text = "-ERR";
  for (const auto& line : reply.Text) text += (line.empty() || line[0] == ' ' ? "" : " ") + line;
  return text;
}

bool IsPlaceholder(const std::string& id) {
  return id.empty() || id == kNoMessageID || id == kNoUIDL || id == kNoHashString;
}

// A resolver that bounds every look-up: the inner look-up runs on a thread of its own and
// is given up after the bound, when the message's whole budget is spent, or when the job
// is stopped. A look-up given up counts as no answer (EMxSocketError).
class BoundedResolver : public Resolver {
 public:
  BoundedResolver(std::shared_ptr<Resolver> inner, int lookup_ms, int budget_ms,
                  const std::atomic<bool>& cancelled)
      : inner_(std::move(inner)),
        lookup_(lookup_ms),
        deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms)),
        cancelled_(cancelled) {}

  std::string ResolveIPv4(const std::string& host) override {
    if (inner_->IsIPv4(host)) return host;
    struct Shared {
      std::mutex mutex;
      std::condition_variable done;
      bool finished = false;
      std::string answer;
      bool failed = false;
    };
    auto shared = std::make_shared<Shared>();
    // The look-up thread owns what it uses, so a look-up given up ends on its own later.
    std::thread([shared, inner = inner_, host]() {
      std::string answer;
      bool failed = false;
      try {
        answer = inner->ResolveIPv4(host);
      } catch (const std::exception&) {
        failed = true;
      }
      std::lock_guard<std::mutex> hold(shared->mutex);
      shared->answer = std::move(answer);
      shared->failed = failed;
      shared->finished = true;
      shared->done.notify_all();
    }).detach();
    const auto until = std::min(deadline_, std::chrono::steady_clock::now() + lookup_);
    std::unique_lock<std::mutex> hold(shared->mutex);
    while (!shared->finished && !cancelled_.load() && std::chrono::steady_clock::now() < until) {
      shared->done.wait_until(
          hold, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    }
    if (!shared->finished) {
      if (!cancelled_.load() && std::chrono::steady_clock::now() < deadline_) timed_out_ = true;
      throw EMxSocketError(0, "Look-up of \"" + host + "\" timed out.");
    }
    if (shared->failed) throw EMxSocketError(0, "Host not found: \"" + host + "\".");
    return shared->answer;
  }
  std::string LocalHostName() override { return inner_->LocalHostName(); }
  bool IsIPv4(const std::string& text) override { return inner_->IsIPv4(text); }
  bool Spent() const { return std::chrono::steady_clock::now() >= deadline_; }
  // A look-up was given up because the resolver did not answer within its bound.
  bool TimedOut() const { return timed_out_; }

 private:
  std::shared_ptr<Resolver> inner_;
  std::chrono::milliseconds lookup_;
  std::chrono::steady_clock::time_point deadline_;
  const std::atomic<bool>& cancelled_;
  bool timed_out_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Settings and small pieces

TCheckSettings TCheckSettings::Load(const SettingsStore& settings, int account_index) {
  namespace key = account_setting;
  auto integer = [&](const IntegerSetting& key) {
    return ReadSetting(settings, account_index, key);
  };
  auto text = [&](const TextSetting& key) {
    return ReadSetting(settings, account_index, key).toStdString();
  };
  TCheckSettings loaded;
  loaded.CheckInterval = integer(key::CheckInterval);
  loaded.ServerName = text(key::ServerName);
  loaded.PasswordSource = AccountPasswordSource(settings, account_index);
  loaded.SecurityMode = ReceivingSecurityMode(settings, account_index);
  loaded.SecurityNotice = UnknownSecurityNotice(settings, account_index, false);
  loaded.UserName = text(key::UserName);
  loaded.PortNumber = integer(key::PortNumber);
  loaded.TimeoutInterVal = integer(key::TimeoutInterVal);
  loaded.MailBoxSize = ReadMailBoxSize(settings, account_index);
  loaded.ServerMsgCount = integer(key::ServerMsgCount);
  loaded.AccountName = text(key::AccountName);
  // The window's title names a missing account or server "NoBody".
  loaded.AccountTitle =
      settings.ReadString(SettingKey(account_index, key::AccountName.Name), "NoBody").toStdString();
  loaded.ServerTitle =
      settings.ReadString(SettingKey(account_index, key::ServerName.Name), "NoBody").toStdString();
  loaded.DeleteMailFromServerAfter = integer(key::DeleteMailFromServerAfter);
  loaded.LeaveMailOnServer = integer(key::LeaveMailOnServer);
  loaded.RadioNumber = integer(key::RadioNumber);
  loaded.UseFilters = ReadSetting(settings, setting::UseFilters);
  loaded.FilterCount = LastFilterIndex(settings);
  if (loaded.UseFilters == 1) {
    for (int k = 0; k <= loaded.FilterCount; ++k) loaded.Filters.push_back(ReadFilter(settings, k));
  }
  loaded.UseRBL = ReadSetting(settings, setting::UseRBL);
  loaded.RBLType = ReadSetting(settings, setting::RBLType);
  loaded.SkipMessage = ReadSetting(settings, setting::SkipMessage);
  loaded.SkipMessageSize = ReadSetting(settings, setting::SkipMessageSize);
  loaded.DeleteDetectedSpamfromServer =
      ReadSetting(settings, setting::DeleteDetectedSpamfromServer);
  loaded.DeleteFilteresFromServer = ReadSetting(settings, setting::DeleteFilteresFromServer);
  return loaded;
}

void TCheckSettings::ReadPassword() {
  if (!PasswordSource.has_value()) return;
  PasswordName = ReadAccountPassword(*PasswordSource, "ERROR").toStdString();
  PasswordSource.reset();
}

int ConnectTimeoutMs(int seconds) {
  constexpr int kLongest = std::numeric_limits<int>::max() / 1000;
  return std::clamp(seconds, 1, kLongest) * 1000;
}

int TimerIntervalMs(int seconds) {
  return ConnectTimeoutMs(seconds);
}

bool MailboxChanged(std::int64_t mailbox_size, int server_count, const TCheckSettings& saved) {
  return mailbox_size != saved.MailBoxSize || server_count != saved.ServerMsgCount;
}

std::string UidOfListingLine(const std::string& line) {
  const std::vector<std::string> pieces = SplitText(line, " ");
  return pieces.size() > 1 ? pieces[1] : std::string();
}

int NumberOfListingLine(const std::string& line) {
  const std::vector<std::string> pieces = SplitText(line, " ");
  if (pieces.empty() || pieces[0].size() > 9) return 0;
  int number = 0;
  for (const char c : pieces[0]) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

namespace {
constexpr std::string_view kHeaderlessStart = "Header not sent: ";
constexpr std::string_view kHeaderlessMiddle = " octets, #";
}  // namespace

std::string HeaderlessMessageKey(std::int64_t octets, int place) {
  return std::string(kHeaderlessStart) + std::to_string(octets) + std::string(kHeaderlessMiddle) +
         std::to_string(place);
}

bool ParseHeaderlessMessageKey(const std::string& key, std::int64_t& octets, int& place) {
  if (key.rfind(kHeaderlessStart, 0) != 0) return false;
  const std::size_t middle = key.find(kHeaderlessMiddle, kHeaderlessStart.size());
  if (middle == std::string::npos) return false;
  const std::string size_text =
      key.substr(kHeaderlessStart.size(), middle - kHeaderlessStart.size());
  const std::string place_text = key.substr(middle + kHeaderlessMiddle.size());
  auto digits = [](const std::string& text, std::size_t longest) {
    return !text.empty() && text.size() <= longest &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(size_text, 18) || !digits(place_text, 9)) return false;
  octets = std::stoll(size_text);
  place = std::stoi(place_text);
  return place >= 1;
}

int PlaceAmongSameSize(const std::vector<std::int64_t>& sizes, int number) {
  if (number < 1 || static_cast<std::size_t>(number) > sizes.size()) return 0;
  const std::int64_t octets = sizes[static_cast<std::size_t>(number - 1)];
  if (octets < 0) return 0;
  return static_cast<int>(std::count(sizes.begin(), sizes.begin() + number, octets));
}

int NumberAtPlaceAmongSameSize(const std::vector<std::int64_t>& sizes, std::int64_t octets,
                               int place) {
  int seen = 0;
  for (std::size_t at = 0; at < sizes.size(); ++at) {
    if (sizes[at] == octets && ++seen == place) return static_cast<int>(at + 1);
  }
  return 0;
}

std::int64_t ReadMailBoxSize(const SettingsStore& settings, int account_index) {
  const QString text =
      settings.ReadString(AccountKey(account_index, account_key::MailBoxSize), "0").trimmed();
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  if (!ok) throw EMxConvertError("'" + text.toStdString() + "' is not a valid integer value");
  return value;
}

void WriteMailBoxSize(SettingsStore& settings, int account_index, std::int64_t size) {
  // Sizes that fit keep the integer form older settings files have.
  if (size >= std::numeric_limits<int>::min() && size <= std::numeric_limits<int>::max()) {
    settings.WriteInteger(AccountKey(account_index, account_key::MailBoxSize),
                          static_cast<int>(size));
  } else {
    settings.WriteString(AccountKey(account_index, account_key::MailBoxSize),
                         QString::number(size));
  }
}

std::string MaskPassword(std::string text, const std::string& password) {
  return MaskSecrets(std::move(text), {password});
}

// ---------------------------------------------------------------------------------------
// The job

struct TCheckJob::Run {
  TCheckSettings settings;
  std::unique_ptr<TMailStore> store;
  bool connected = false;
  bool password_unread = false;  // the secret store could not give the password
  bool failure_logged = false;   // the failure that ends the check is in the log already
  bool uidl_supported = false;
  std::vector<std::string> uidl_lines;
  int walk_count = 0;
  bool incomplete = false;  // a message was left behind: the next check walks again
  // Messages that could not be stored (a full disk): told in one line at the end.
  StoreFailures store_failures;
  bool play_wave = false;
  bool stored_any = false;
  bool new_mail_told = false;
  std::int64_t message_size = 0;
  std::string uid;  // the unique id (its record form) of the message being handled
  // The id of the message being handled when it is noted without header or unique id
  // (HeaderlessMessageKey); empty otherwise.
  std::string headerless_key;
  // The id of a known message whose files are broken: fetched again and its record mended.
  std::string mend_id;
  bool mend_by_uidl = false;
  // The UIDL listing by message number: the record form of message n's unique id at
  // n - 1 ("" when the listing has no line for n), and whether another message of the
  // same listing carries the same id.
  std::vector<std::string> uids;
  std::vector<std::string> raw_uids;
  std::vector<bool> uid_repeated;
  // The "remove for good" list as the walk began, and which of its entries the walk met.
  std::vector<TDeletionEntry> queue;
  std::vector<bool> queue_met;
  // Every message could be compared with every entry: entries not met are gone from the
  // server and are dropped.
  bool queue_compared = true;
  bool delete_refusal_logged = false;
  // STAT's answer as the walk began, and whether the server's CAPA answer could not be
  // read (no RETR lines are then sent ahead).
  TStringList stat_reply;
  bool no_pipelining = false;
  bool blacklist_off = false;  // the resolver did not answer: no blacklist test this check
  std::vector<std::string> records;
  // Messages stored in the batch not yet committed: their record lines and whether the
  // body is HTML. They reach `records` (and the converter) once the batch is on disk.
  struct Uncommitted {
    std::string line;
    bool html = false;
    int leaves_server = 0;  // its number, where it leaves the server once on disk; else 0
  };
  std::vector<Uncommitted> uncommitted;
  // Stored messages whose batch is on disk and which leave the server, by number and
  // record line: DELE is sent once no reply written ahead is outstanding.
  std::vector<std::pair<int, std::string>> stored_to_delete;
  // The digest of the message just fetched whole, as the server sent it.
  std::string whole_digest;
  std::vector<std::int64_t> sizes;  // message sizes of the opening LIST, by number - 1
  // When the last "Getting Message" text was shown: a walk shows a few a second, what a
  // person can read, instead of one a message.
  std::chrono::steady_clock::time_point fetch_status_shown;
};

namespace {

// The sizes of the opening LIST, so that no message needs a LIST of its own: the mailbox
// size (their sum), or -1 when the listing fails or does not add up.
std::int64_t ListMailbox(TMxPOP3& client, std::vector<std::int64_t>& sizes) {
  sizes.clear();
  try {
    client.SendCmd("LIST", 1);
    TStringList lines;
    client.Capture(lines, ".", true);
    std::int64_t sum = 0;
    for (const std::string& line : lines) {
      // An empty line inside the listing is passed over.
      if (line.empty()) continue;
      const std::size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      char* end = nullptr;
      const long long number = std::strtoll(line.c_str(), &end, 10);
      const long long size = std::strtoll(line.c_str() + blank + 1, nullptr, 10);
      if (number < 1 || number > 1000000 || size < 0) continue;
      if (sizes.size() < static_cast<std::size_t>(number)) {
        sizes.resize(static_cast<std::size_t>(number), -1);
      }
      sizes[static_cast<std::size_t>(number - 1)] = size;
      if (__builtin_add_overflow(sum, size, &sum)) return -1;
    }
    return sum;
  } catch (const std::exception&) {
    // Every failure of the listing reads as an unknown size; the check then walks the box.
    sizes.clear();
    return -1;
  }
}

// The size of message `number`: from the opening listing, else by LIST n (-1 when the
// reply carries none).
std::int64_t MessageSize(TMxPOP3& client, const std::vector<std::int64_t>& sizes, int number) {
  if (number >= 1 && static_cast<std::size_t>(number) <= sizes.size() &&
      sizes[static_cast<std::size_t>(number - 1)] >= 0) {
    return sizes[static_cast<std::size_t>(number - 1)];
  }
  return client.RetrieveMsgSize(number);
}

// The size the opening listing gave message `number`, or -1: what bounds its download.
std::int64_t ListedSize(const std::vector<std::int64_t>& sizes, int number) {
  if (number < 1 || static_cast<std::size_t>(number) > sizes.size()) return -1;
  return sizes[static_cast<std::size_t>(number - 1)];
}

}  // namespace

TCheckJob::TCheckJob(TCheckJobWindow& window, IndexLock& busy, std::string program_folder)
    : window_(window), busy_(busy), program_folder_(std::move(program_folder)) {
  client_.MaxLineAction = maSplit;
  client_.ReplyTimeoutFromConnect = true;
  message_.SetAttachmentEncoding("MIME");
  message_.CharSet = "US-ASCII";
}

TCheckJob::~TCheckJob() = default;

void TCheckJob::Cancel() {
  cancelled_.store(true);
  client_.Abort();
}

void TCheckJob::Reset() {
  cancelled_.store(false);
  client_.ResetAbort();
}

void TCheckJob::SetBlacklistBounds(int lookup_ms, int message_ms) {
  lookup_ms_ = lookup_ms;
  blacklist_ms_ = message_ms;
}

void TCheckJob::LogError(const Run& run, const std::string& message) {
  try {
    AppendErrorLog(program_folder_, run.settings.UserName,
                   MaskPassword(message, run.settings.PasswordName));
  } catch (const std::exception& e) {
    window_.ShowStatus(e.what());
  }
}

void TCheckJob::Disconnect(Run& run) {
  if (!run.connected) return;
  run.connected = false;
  try {
    client_.Disconnect();
  } catch (const std::exception& e) {
    // The session is over either way; a QUIT that fails only means the server drops
    // the deletions of this session, which later walks carry out again.
    if (!Cancelled()) LogError(run, e.what());
  }
}

void TCheckJob::Connect(Run& run) {
  if (!run.settings.SecurityNotice.empty()) {
    LogError(run, run.settings.SecurityNotice);
    run.settings.SecurityNotice.clear();
  }
  try {
    run.settings.ReadPassword();
  } catch (const EAccountPasswordUnreadable& e) {
    // No password, no log-in: an empty one would go to the server at every check.
    run.password_unread = true;
    if (!Cancelled()) {
      LogError(run, e.what());
      window_.ShowImage(kImageError);
      window_.ShowStatus(e.what());
    }
    return;
  }
  const TCheckSettings& settings = run.settings;
  client_.Host = settings.ServerName;
  client_.Port = settings.PortNumber;
  client_.SecurityMode = settings.SecurityMode;
  client_.Username = settings.UserName;
  client_.Password = settings.PasswordName;
  client_.AllowPipelining = std::find(no_pipelining_.begin(), no_pipelining_.end(),
                                      PipeliningKey(settings)) == no_pipelining_.end();
  try {
    if (Cancelled()) throw EMxConnectionAborted();
    client_.Connect(ConnectTimeoutMs(settings.TimeoutInterVal));
    run.connected = true;
    if (settings.SecurityMode == smSTARTTLSIfOffered && !client_.Encrypted()) {
      // An account from before the security choice, at a server that offers no STLS.
      const std::string notice = UnprotectedPasswordNotice(settings.AccountName, false);
      if (!notice.empty()) LogError(run, notice);
    }
  } catch (const std::exception& e) {
    // A stop asked for at shut-down or account deletion is no failure of the account.
    if (!Cancelled()) {
      LogError(run, e.what());
      window_.ShowImage(kImageError);
    }
  }
}

void TCheckJob::RunCheck() {
  Run run;
  bool failed = false;
  try {
    run.settings = window_.OpenEasy();
    run.store = std::make_unique<TMailStore>(program_folder_, run.settings.AccountName, busy_);
    run.store->Open();
    const std::string broken = run.store->TakeBrokenReport();
    if (!broken.empty()) LogError(run, broken);
    // What a fetch cut short by a kill left.
    ::unlink(SpoolPath(run).c_str());
    Check(run);
  } catch (const std::exception& e) {
    failed = true;
    // The counts are not saved, so the next check walks again.
    if (!Cancelled()) {
      if (!run.failure_logged) LogError(run, e.what());
      // Replies out of step: the next sessions ask for one message at a time.
      if (client_.OutOfStep()) TurnOffPipelining(run, e.what());
      window_.ShowImage(kImageError);
    }
  }
  if (failed) {
    Disconnect(run);
    try {
      // What was fetched before the failure is kept.
      CommitStored(run);
      if (!Cancelled()) window_.ShowStatus(std::string());
      // Records stored before the failure are shown all the same.
      for (const std::string& record : run.records) {
        window_.RecordStored(run.settings.AccountName, record);
      }
    } catch (const std::exception& e) {
      LogError(run, e.what());
    }
  }
  const std::string not_stored = run.store_failures.TakeSummary();
  if (!not_stored.empty()) LogError(run, not_stored);
  run.store.reset();
  message_.Clear();
  client_.Username.clear();
  client_.Password.clear();
}

void TCheckJob::Check(Run& run) {
  const TCheckSettings& settings = run.settings;
  Connect(run);
  if (run.connected) {
    window_.ShowStatus("Collecting Mail Information For Account " + settings.AccountTitle);
    const std::int64_t size = ListMailbox(client_, run.sizes);
    try {
      server_count_.store(client_.CheckMessages());
    } catch (const EMxProtocolReplyError&) {
      // The count of the previous check stays.
    } catch (const EMxConvertError&) {
    }
    const bool changed = MailboxChanged(size, server_count_.load(), settings);
    run.uidl_lines.clear();
    run.uidl_supported = client_.UIDL(run.uidl_lines);
    // Where known mail leaves the server, every check with mail on it walks: a session that
    // ended before its deletions became final leaves the counts unchanged. A server that
    // refused DELE is walked again only once its mailbox changes. A walk also mends what the
    // opening of the store found broken.
    const bool refuses_dele = std::find(refuses_dele_.begin(), refuses_dele_.end(),
                                        PipeliningKey(settings)) != refuses_dele_.end();
    if (client_.CheckMessages() >= 1 &&
        (changed || run.store->MendingWanted() || (settings.DeletesKnownMail() && !refuses_dele))) {
      Walk(run);
    }
    CommitStored(run);
    DeleteStoredMail(run);
  }

  TCheckSummary summary;
  summary.MailBoxSize = run.connected ? client_.RetrieveMailBoxSize() : -1;
  // A walk that left messages behind (a failed fetch or store, a stop) must be walked
  // again by the next check, whether or not the mailbox changes meanwhile.
  if (run.incomplete) summary.MailBoxSize = -1;
  summary.PlayWave = run.play_wave;
  summary.StoredAny = run.stored_any;
  summary.MessageCount = message_count_.load();
  window_.FinishCheck(summary);

  Disconnect(run);
  // An account whose password could not be read stays marked until a check can log in.
  window_.ShowImage(run.password_unread ? kImageError : kImageIdle);
  if (!Cancelled() && !run.password_unread) window_.ShowStatus(std::string());
  for (const std::string& record : run.records) {
    window_.RecordStored(settings.AccountName, record);
  }
  window_.RecordsHandedOver();
}

void TCheckJob::Walk(Run& run) {
  const int count = client_.CheckMessages();
  run.stat_reply = client_.LastCmdResult.Text;
  run.walk_count = count;
  message_count_.store(count);
  if (run.uidl_supported) {
    // Listing lines map to messages by the number each carries, not by their place.
    const std::size_t n = static_cast<std::size_t>(std::max(count, 0));
    run.uids.assign(n, std::string());
    run.raw_uids.assign(n, std::string());
    run.uid_repeated.assign(n, false);
    std::vector<bool> listed(n, false);
    for (const std::string& line : run.uidl_lines) {
      const int number = NumberOfListingLine(line);
      const std::string uid = UidOfListingLine(line);
      if (number < 1 || number > count || uid.empty()) continue;
      const std::size_t at = static_cast<std::size_t>(number - 1);
      // A number listed twice names no one id: its message is handled as one whose
      // id is repeated.
      if (listed[at]) run.uid_repeated[at] = true;
      listed[at] = true;
      run.raw_uids[at] = uid;
      run.uids[at] = UidlForm(uid);
    }
    std::unordered_map<std::string, std::size_t> first;
    std::vector<std::string> repeated;
    for (std::size_t at = 0; at < n; ++at) {
      if (run.uids[at].empty()) continue;
      const auto [place, fresh] = first.emplace(run.uids[at], at);
      if (!fresh) {
        if (!run.uid_repeated[place->second]) repeated.push_back(run.raw_uids[at]);
        run.uid_repeated[place->second] = true;
        run.uid_repeated[at] = true;
      }
    }
    if (!repeated.empty()) {
      std::string ids;
      for (std::size_t k = 0; k < repeated.size() && k < 5; ++k) {
        ids += (k == 0 ? "\"" : ", \"") + CutFieldText(repeated[k], 80) + "\"";
      }
      LogError(run, "The server lists the same unique id for more than one message (" + ids +
                        (repeated.size() > 5 ? ", ..." : "") +
                        "); these messages are recognised by their header and are never "
                        "deleted on the server as known mail.");
    }
  }
  LoadQueue(run);
  // Whether the server takes several RETR lines at once: asked once, where a walk may
  // fetch more than one message by its unique id.
  if (count >= 2 && run.uidl_supported) AskPipelining(run);
  for (int i = 0; i < count; ++i) {
    if (Cancelled() || !TakeUpMessage(run, i)) {
      run.incomplete = true;
      run.queue_compared = false;
      return;
    }
  }
  CommitStored(run);
  DeleteStoredMail(run);
  if (run.queue_compared) DropQueueEntriesNotMet(run);
}

std::string TCheckJob::SpoolPath(const Run& run) const {
  return AccountPlacePath(program_folder_, run.settings.AccountName, AccountPlace::Spool);
}

bool TCheckJob::FetchedWholeWithoutHeader(const Run& run, int number) const {
  const TCheckSettings& settings = run.settings;
  if (settings.UseFilters == 1 || (settings.UseRBL == 1 && !run.blacklist_off)) return false;
  const std::size_t at = static_cast<std::size_t>(number - 1);
  if (!run.uidl_supported || at >= run.uids.size() || run.uids[at].empty() ||
      run.uid_repeated[at]) {
    return false;
  }
  const std::int64_t size = ListedSize(run.sizes, number);
  if (size < 0 || size > client_.MaxMessageSize ||
      (settings.SkipMessage != 0 && size / 1024 >= settings.SkipMessageSize)) {
    return false;
  }
  const std::string& uid = run.uids[at];
  const std::string& raw = run.raw_uids[at];
  for (const TDeletionEntry& entry : run.queue) {
    // An entry without a unique id is compared by the message's header.
    if (entry.Uidl.empty() || entry.Uidl == uid || entry.Uidl == raw) return false;
  }
  if (run.store->KnowsUidl(uid)) return false;
  return raw == uid || raw.size() > kMaxRecordTextBytes || !run.store->KnowsUidl(raw);
}

void TCheckJob::AskPipelining(Run& run) {
  try {
    client_.OffersPipelining();
  } catch (const EMxException& e) {
    // A server that answers CAPA with neither +OK nor -ERR: where STAT still answers
    // exactly as it did as the walk began, the connection is in step, and the server
    // counts as offering nothing; otherwise nothing it answers can be trusted.
    const std::string& code = client_.LastCmdResult.TextCode();
    if (Cancelled() || !client_.Connected() || SameTextIgnoringCase(code, "+OK") ||
        SameTextIgnoringCase(code, "-ERR")) {
      throw;
    }
    const std::string answer = e.what();
    bool in_step = false;
    try {
      in_step = client_.SendCmd("STAT", -1) == 1 && client_.LastCmdResult.Text == run.stat_reply;
    } catch (const EMxException&) {
      // Not in step: the check ends with the answer to CAPA below.
    }
    if (!in_step) throw EMxException(answer);
    run.no_pipelining = true;
    LogError(run,
             "The server's answer to CAPA was neither +OK nor -ERR; mail is fetched one "
             "message at a time.");
  }
}

void TCheckJob::AnnounceWholeFetches(Run& run, int number) {
  if (run.no_pipelining || client_.OutstandingRetrieves() > 0) return;
  // The messages after this one that will be fetched whole as well, while each is known
  // to be: their RETR lines go out together where the server pipelines. A few of them and
  // about a megabyte at a time, so a stop never waits long for replies in flight.
  constexpr std::size_t kWindowMessages = 8;
  constexpr std::int64_t kWindowBytes = 1 << 20;
  std::vector<std::pair<int, std::int64_t>> window{{number, ListedSize(run.sizes, number)}};
  std::int64_t bytes = std::max<std::int64_t>(window.front().second, 0);
  for (int next = number + 1; next <= run.walk_count && window.size() < kWindowMessages &&
                              bytes < kWindowBytes && FetchedWholeWithoutHeader(run, next);
       ++next) {
    window.emplace_back(next, ListedSize(run.sizes, next));
    bytes += window.back().second;
  }
  client_.AnnounceRetrieve(window);
}

bool TCheckJob::FetchWhole(Run& run, int number) {
  // What arrives is held in memory up to a bound and goes to a file beyond it: a large
  // message, or one that grows past its bound, costs disk, not memory, until it is refused.
  // Its attachments are written straight into the files the store keeps.
  ForceFolder(program_folder_ + "/MAIL");
  TMxReceivedMessage received(SpoolPath(run));
  const bool ahead = client_.Announced(number);
  try {
    if (!client_.RetrieveMessage(number, received, ListedSize(run.sizes, number))) return false;
  } catch (const std::exception& e) {
    // A reply written ahead that did not come, or came as another message: a server that
    // lists PIPELINING but drops or mixes up commands sent ahead. The next sessions ask for
    // one message at a time.
    if (ahead && !Cancelled()) TurnOffPipelining(run, e.what());
    throw;
  }
  run.whole_digest = received.Digest();
  client_.ReadReceived(received, message_, run.store->ReceivedAttachmentFiles());
  return true;
}

void TCheckJob::TurnOffPipelining(Run& run, const std::string& why) {
  const std::string server = PipeliningKey(run.settings);
  if (std::find(no_pipelining_.begin(), no_pipelining_.end(), server) != no_pipelining_.end()) {
    return;
  }
  no_pipelining_.push_back(server);
  LogError(run, "Mail from " + run.settings.ServerName +
                    " is fetched one message at a time from now on: a reply to commands sent "
                    "ahead failed (" +
                    CutFieldText(why, 120) + ").");
}

std::string TCheckJob::PipeliningKey(const TCheckSettings& settings) {
  return settings.ServerName + ":" + std::to_string(settings.PortNumber) + ":" + settings.UserName;
}

bool TCheckJob::FetchHeader(Run& run, int number) {
  message_.Clear();
  try {
    client_.RetrieveHeader(number, message_, ListedSize(run.sizes, number));
    return true;
  } catch (const EMxProtocolReplyError& e) {
    message_.Clear();
    if (!top_refusal_logged_) {
      top_refusal_logged_ = true;
      LogError(run, "The server refused the header of message " + std::to_string(number) + " (" +
                        e.what() +
                        "); where it refuses headers, messages are fetched whole to be told "
                        "apart, and those over the size limit are noted without their header.");
    }
    return false;
  }
}

void TCheckJob::LoadQueue(Run& run) {
  run.queue.clear();
  run.queue_met.clear();
  run.queue_compared = true;
  const std::string list_path = IdDeleteListPath(program_folder_, run.settings.AccountName);
  if (!FileExists(list_path)) return;
  std::vector<std::string> lines;
  {
    IndexLockGuard hold(busy_);
    lines = LoadDeleteListLocked(list_path);
  }
  for (const std::string& line : lines) run.queue.push_back(TDeletionEntry::Parse(line));
  run.queue_met.assign(run.queue.size(), false);
}

std::size_t TCheckJob::FindQueuedEntry(Run& run, int number, bool by_uidl, bool& have_header,
                                       bool may_fetch_header) {
  if (run.queue.empty()) return run.queue.size();
  std::size_t found = run.queue.size();
  bool compared = true;
  std::string identity;
  std::string header_digest;
  bool header_taken = false;
  for (std::size_t k = 0; k < run.queue.size() && found == run.queue.size(); ++k) {
    const TDeletionEntry& entry = run.queue[k];
    if (by_uidl && !entry.Uidl.empty()) {
      // Records from before long ids were stored as digests hold the id itself.
      if (entry.Uidl == run.uid ||
          entry.Uidl == run.raw_uids[static_cast<std::size_t>(number - 1)]) {
        found = k;
      }
      continue;
    }
    // The entry names its message by Message-ID and header: the server is asked for the
    // header without the index lock, so a slow server never holds up the storing of
    // other accounts or the main window.
    if (!have_header && may_fetch_header) {
      have_header = FetchHeader(run, number);
      may_fetch_header = false;
    }
    if (!have_header) {
      // Where the server lists UIDLs and refuses the header, an entry without a UIDL can
      // never be compared: it counts as not met. Without UIDL the whole message is
      // compared once it is fetched.
      if (!run.uidl_supported) compared = false;
      continue;
    }
    if (!header_taken) {
      header_taken = true;
      const std::vector<std::string> lines = message_.Headers.Lines();
      identity = MessageIdentity(message_.MessageId, lines);
      if (!lines.empty()) header_digest = HeaderDigest(lines);
    }
    if (entry.OldForm) {
      if (!entry.MessageId.empty() &&
          (entry.MessageId == message_.MessageId || entry.MessageId == identity)) {
        found = k;
      }
    } else if (!entry.MessageId.empty() && !entry.HeaderDigest.empty() &&
               entry.MessageId == identity && entry.HeaderDigest == header_digest) {
      found = k;
    }
  }
  if (!compared && found == run.queue.size()) run.queue_compared = false;
  return found;
}

bool TCheckJob::KeepHeaderlessRemoval(Run& run) {
  bool named = false;
  for (std::size_t k = 0; k < run.queue.size(); ++k) {
    const TDeletionEntry& entry = run.queue[k];
    if (entry.Uidl != run.headerless_key && entry.MessageId != run.headerless_key) continue;
    // Kept in the list while a message of that size and place is there, never carried out.
    run.queue_met[k] = true;
    named = true;
    if (!headerless_removal_logged_) {
      headerless_removal_logged_ = true;
      LogError(run, "The message noted as \"" + run.headerless_key +
                        "\" is to be removed for good, but the server sends neither its "
                        "header nor a unique id: the message there cannot be told to be the "
                        "same one, so it is not deleted on the server. Remove it there with "
                        "another mail program.");
    }
  }
  return named;
}

bool TCheckJob::CarryOutEntry(Run& run, int number, std::size_t found) {
  run.queue_met[found] = true;
  if (!DeleteOnServer(run, number)) return true;
  const std::string list_path = IdDeleteListPath(program_folder_, run.settings.AccountName);
  const std::string line = run.queue[found].Line();
  IndexLockGuard hold(busy_);
  std::vector<std::string> now = LoadDeleteListLocked(list_path);
  const auto entry = std::find(now.begin(), now.end(), line);
  if (entry != now.end()) {
    now.erase(entry);
    SaveDeleteListLocked(list_path, now);
  }
  return true;
}

void TCheckJob::DropQueueEntriesNotMet(Run& run) {
  std::vector<std::string> gone;
  for (std::size_t k = 0; k < run.queue.size(); ++k) {
    if (!run.queue_met[k]) gone.push_back(run.queue[k].Line());
  }
  if (gone.empty()) return;
  const std::string list_path = IdDeleteListPath(program_folder_, run.settings.AccountName);
  IndexLockGuard hold(busy_);
  std::vector<std::string> now = LoadDeleteListLocked(list_path);
  bool changed = false;
  for (const std::string& line : gone) {
    const auto entry = std::find(now.begin(), now.end(), line);
    if (entry != now.end()) {
      now.erase(entry);
      changed = true;
    }
  }
  if (changed) SaveDeleteListLocked(list_path, now);
}

void TCheckJob::DeleteStoredMail(Run& run) {
  // DELE would first read the replies written ahead to their end and drop them.
  if (run.stored_to_delete.empty() || !client_.Connected() || Cancelled() ||
      client_.OutstandingRetrieves() > 0) {
    return;
  }
  std::vector<std::pair<int, std::string>> stored;
  stored.swap(run.stored_to_delete);
  for (const auto& [number, line] : stored) {
    // With the batch on disk the server copy goes, once its stored files are seen whole;
    // files that are not stay with the copy on the server and are mended by a later walk.
    if (run.store && run.store->StoredStateOfRecord(line) == TMailStore::State::kBroken) {
      LogError(run, "Message " + std::to_string(number) +
                        ": its stored files are not whole; it stays on the server.");
      run.incomplete = true;
      continue;
    }
    DeleteOnServer(run, number);
  }
}

bool TCheckJob::DeleteOnServer(Run& run, int number) {
  // Nothing is deleted while stored messages wait for their flush: a deletion becomes
  // final at the QUIT, and the messages of a batch must be on disk before that.
  if (!CommitStored(run)) return false;
  try {
    client_.Delete(number);
    return true;
  } catch (const EMxProtocolReplyError& e) {
    const std::string server = PipeliningKey(run.settings);
    if (std::find(refuses_dele_.begin(), refuses_dele_.end(), server) == refuses_dele_.end()) {
      refuses_dele_.push_back(server);
    }
    if (!run.delete_refusal_logged) {
      run.delete_refusal_logged = true;
      LogError(run, "The server refused to delete message " + std::to_string(number) + " (" +
                        e.what() + "); it stays on the server and the check goes on.");
    }
    return false;
  }
}

bool TCheckJob::RunTests(Run& run, int number, bool fetch_header, bool& spam, bool& filtered,
                         bool& tests_on_whole) {
  const TCheckSettings& settings = run.settings;
  // The header for the filters and the blacklist test; false when the server refuses it (a
  // broken connection fails the next command anyway).
  auto header_for_tests = [&]() {
    try {
      client_.RetrieveHeader(number, message_);
      return true;
    } catch (const EMxProtocolReplyError&) {
      message_.Clear();
      return false;
    }
  };
  if (settings.UseFilters == 1) {
    if (fetch_header) window_.ShowStatus("Running Filters For " + settings.AccountTitle);
    if (settings.FilterCount >= 0) {
      if (Cancelled()) return false;
      if (fetch_header) {
        message_.Clear();
        if (!header_for_tests()) {
          tests_on_whole = true;
          return true;
        }
      }
      TFilterSteps steps;
      steps.Cancelled = [this]() { return Cancelled(); };
      steps.LoadFilter = [&](int k) {
        window_.ShowStatus("Filtering Message Number " + std::to_string(number) + " of " +
                           std::to_string(run.walk_count));
        return static_cast<std::size_t>(k) < settings.Filters.size()
                   ? settings.Filters[static_cast<std::size_t>(k)]
                   : TMessageFilter{"ERROR", "ERROR"};
      };
      filtered = RunFilters(settings.FilterCount, message_.From.GetText(), message_.Subject, steps);
    }
  }
  if (settings.UseRBL == 1 && !run.blacklist_off) {
    if (fetch_header) {
      message_.Clear();
      if (!header_for_tests()) {
        tests_on_whole = true;
        return true;
      }
    }
    std::shared_ptr<Resolver> inner = resolver_ ? resolver_ : GetResolver();
    BoundedResolver resolver(inner, lookup_ms_, blacklist_ms_, cancelled_);
    TBlacklistSteps steps;
    steps.Cancelled = [&]() { return Cancelled() || resolver.Spent() || resolver.TimedOut(); };
    steps.DisplaySpamcheck = [&]() {
      window_.ShowStatus("Checking For Spam On Account " + settings.AccountTitle);
    };
    steps.SpamLogFile = [&](const TBlacklistHit& hit) {
      // The filters have run: the log says whether the message leaves the server.
      const bool deleted = settings.DeleteDetectedSpamfromServer == 1 ||
                           (filtered && settings.DeleteFilteresFromServer == 1);
      AppendSpamLog(program_folder_, message_.From.Name, message_.From.Address, message_.Subject,
                    hit, deleted);
    };
    spam = RunBlacklistTest(message_.Headers.Lines(), program_folder_, settings.RBLType, resolver,
                            steps);
    if (resolver.TimedOut() && !Cancelled()) {
      // An unreachable resolver would cost every message its whole bound.
      run.blacklist_off = true;
      LogError(run, "The DNS resolver (" + inner->Name() + ") did not answer within " +
                        std::to_string(lookup_ms_) +
                        " ms; the blacklist test is passed over for the rest of this check.");
    }
  }
  return true;
}

void TCheckJob::LookUpStored(Run& run, Sighting& seen) {
  const TCheckSettings& settings = run.settings;
  MessageFacts& facts = seen.facts;
  facts.deletes_known_mail = settings.DeletesKnownMail();
  facts.queued = seen.queued_entry < run.queue.size();
  facts.known_by = KnownBy::kNot;
  facts.stored = StoredAs::kNothing;
  if (seen.key.empty()) return;
  const bool by_uidl_field = seen.known_by != KnownBy::kHeader;
  if (by_uidl_field ? !run.store->KnowsUidl(seen.key) : !run.store->KnowsMessageId(seen.key)) {
    return;
  }
  facts.known_by = seen.known_by;
  // The files are looked at before the server may delete the message, and where the
  // opening of the store found them broken; otherwise the record is taken as whole.
  if (!facts.deletes_known_mail && !run.store->FoundBroken(seen.key, by_uidl_field)) {
    facts.stored = StoredAs::kWhole;
    return;
  }
  switch (run.store->StoredState(seen.key, by_uidl_field)) {
    case TMailStore::State::kWhole:
      facts.stored = StoredAs::kWhole;
      break;
    case TMailStore::State::kHeaderOnly:
      facts.stored = StoredAs::kHeaderOnly;
      break;
    case TMailStore::State::kBroken:
      facts.stored = StoredAs::kBroken;
      break;
    case TMailStore::State::kUnknown:
      facts.stored = StoredAs::kNothing;
      break;
  }
}

bool TCheckJob::CarryOut(Run& run, int number, const Sighting& seen, MessageAction action) {
  switch (action) {
    case MessageAction::kCarryOutRemoval:
      CarryOutEntry(run, number, seen.queued_entry);
      return true;
    case MessageAction::kDelete:
      DeleteOnServer(run, number);
      return true;
    case MessageAction::kKeep:
      return true;
    case MessageAction::kMend:
      // Its files were lost (a power loss before they were on disk): it stays on the
      // server and is fetched again as it was first stored.
      run.mend_id = seen.key;
      run.mend_by_uidl = seen.known_by != KnownBy::kHeader;
      return false;
    case MessageAction::kFetchWhole:
    case MessageAction::kNoteHeader:
      return false;
  }
  return true;
}

bool TCheckJob::TakeUpMessage(Run& run, int i) {
  const TCheckSettings& settings = run.settings;
  const int number = i + 1;
  const std::size_t at = static_cast<std::size_t>(i);
  message_.Clear();
  client_.MaxLineLength = 65536;
  run.headerless_key.clear();
  run.whole_digest.clear();
  run.mend_id.clear();
  // Stored mail whose batch is on disk leaves the server before the next message is asked
  // for, once no reply written ahead is outstanding.
  DeleteStoredMail(run);

  // A message is recognised by its UIDL where the listing gives it one of its own, else by
  // its Message-ID (or header digest) from its header.
  Sighting seen;
  run.uid = run.uidl_supported && at < run.uids.size() ? run.uids[at] : std::string();
  seen.by_uidl = !run.uid.empty() && !run.uid_repeated[at];
  // Known mail is deleted on the server only where it is recognised for certain: by a
  // UIDL of its own, or, on a server without UIDL, by its header or whole message.
  seen.facts.certain = seen.by_uidl || !run.uidl_supported;
  if (!seen.by_uidl) seen.have_header = FetchHeader(run, number);
  const bool queue_compared_before = run.queue_compared;
  seen.queued_entry = FindQueuedEntry(run, number, seen.by_uidl, seen.have_header, seen.by_uidl);
  if (seen.by_uidl) {
    seen.known_by = KnownBy::kUidl;
    seen.key = run.uid;
    // Records written before long ids were stored as digests hold the id itself.
    const std::string& raw = run.raw_uids[at];
    if (!run.store->KnowsUidl(seen.key) && raw != seen.key && raw.size() <= kMaxRecordTextBytes &&
        run.store->KnowsUidl(raw)) {
      seen.key = raw;
    }
  } else if (seen.have_header) {
    seen.known_by = KnownBy::kHeader;
    seen.key = MessageIdentity(message_.MessageId, message_.Headers.Lines());
  }
  LookUpStored(run, seen);
  if (seen.facts.known_by == KnownBy::kNot && !seen.facts.queued && settings.SkipMessage != 0) {
    try {
      const std::int64_t size = MessageSize(client_, run.sizes, number);
      if (size >= 0) run.message_size = size;
    } catch (const EMxProtocolReplyError&) {
      // The size of the previous message stays.
    }
    seen.facts.over_size_limit = run.message_size / 1024 >= settings.SkipMessageSize;
  }
  const MessageAction action = DecideMessage(seen.facts);
  if (CarryOut(run, number, seen, action)) return true;
  return FetchAndStore(run, number, seen, action == MessageAction::kNoteHeader,
                       queue_compared_before);
}

bool TCheckJob::FetchAndStore(Run& run, int number, Sighting& seen, bool header_only,
                              bool queue_compared_before) {
  const TCheckSettings& settings = run.settings;
  bool filtered = false;
  bool spam = false;
  // The filters and the blacklist test look at the message's header; where the server
  // refuses it, they look at the whole message once it is fetched (an empty header would
  // match every filter). False when the walk is to end.
  bool tests_on_whole = false;
  if (run.mend_id.empty() && !RunTests(run, number, true, spam, filtered, tests_on_whole)) {
    return false;
  }
  if (Cancelled()) return false;

  message_.Clear();
  const auto now = std::chrono::steady_clock::now();
  if (now - run.fetch_status_shown >= std::chrono::milliseconds(200)) {
    run.fetch_status_shown = now;
    window_.ShowStatus("Getting Message Number " + std::to_string(number) + " Of " +
                       std::to_string(server_count_.load()) + " For Account " +
                       settings.AccountTitle + " From Server " + settings.ServerTitle);
  }

  bool header_missing = false;
  const std::int64_t skip_kilobytes = settings.SkipMessage == 0 ? 0 : run.message_size / 1024;
  try {
    if (!header_only) {
      const std::int64_t listed = ListedSize(run.sizes, number);
      if (listed > client_.MaxMessageSize) {
        // It could never arrive within the bound: it is left on the server, said once.
        if (!oversized_logged_) {
          oversized_logged_ = true;
          LogError(run, "Message " + std::to_string(number) + " is listed with " +
                            std::to_string(listed) + " bytes, more than the " +
                            std::to_string(client_.MaxMessageSize) +
                            " a message may bring; such messages are left on the server.");
        }
        return true;
      }
      AnnounceWholeFetches(run, number);
      if (!FetchWhole(run, number)) {
        throw EMxProtocolReplyError(2, ReplyFailure(client_.LastCmdResult));
      }
    } else if (!FetchHeader(run, number)) {
      // Noted in the folder with what is known, so the user can ask for it: by its UIDL,
      // or, without a UIDL of its own, by its size and its place among the messages of
      // that size.
      header_missing = true;
      if (!seen.by_uidl) {
        const int place = PlaceAmongSameSize(run.sizes, number);
        if (place == 0) {
          // Without a listed size nothing would recognise it at a later check: it stays
          // on the server, said once.
          if (!unrecognised_large_logged_) {
            unrecognised_large_logged_ = true;
            LogError(run, "Message " + std::to_string(number) +
                              " is over the size limit and the server sends neither its "
                              "header, a unique id of its own nor its size; such messages "
                              "are left on the server.");
          }
          return true;
        }
        run.headerless_key = HeaderlessMessageKey(run.message_size, place);
      }
    }
  } catch (const std::exception& e) {
    if (Cancelled()) throw;
    // Not stored, so that a later walk fetches it again; a time-out or a dropped
    // connection ends the walk. A full disk is told once, at the end of the check.
    if (IsDiskFullError(e.what())) {
      run.store_failures.Add(e.what(), 1, number);
    } else {
      LogError(run, "Message " + std::to_string(number) + ": " + e.what());
    }
    run.incomplete = true;
    if (!client_.Connected()) {
      run.connected = false;
      // A session ended on a reply that cannot be the one asked for is said by that line.
      if (client_.OutOfStep()) run.failure_logged = true;
      throw EMxException("The connection to " + settings.ServerName + " was lost.");
    }
    return true;
  }
  if (header_missing) {
    // Nothing of the message was read: no filter or blacklist test has seen it.
    spam = false;
    filtered = false;
  }
  if (!run.headerless_key.empty()) {
    // A size and a place tell messages apart less surely than a header or a unique id:
    // a noted message is never deleted on the server by them, and a message at that size
    // and place is taken for the noted one.
    if (KeepHeaderlessRemoval(run) || run.store->KnowsUidl(run.headerless_key)) return true;
  }
  if (!seen.by_uidl && !seen.have_header && !header_missing) {
    // Nothing told the message before it was fetched whole: the whole message is compared
    // instead, by the digest of its bytes where the server lists no unique ids.
    seen.have_header = true;
    run.queue_compared = queue_compared_before;
    seen.queued_entry = FindQueuedEntry(run, number, false, seen.have_header, false);
    seen.key.clear();
    if (!run.uidl_supported && !run.whole_digest.empty() &&
        run.store->KnowsUidl(run.whole_digest)) {
      seen.known_by = KnownBy::kDigest;
      seen.key = run.whole_digest;
      seen.facts.certain = true;
    } else {
      seen.known_by = KnownBy::kHeader;
      seen.key = MessageIdentity(message_.MessageId, message_.Headers.Lines());
      // The same Message-ID and header may come with another text: not enough to delete.
      seen.facts.certain = false;
    }
    LookUpStored(run, seen);
    const MessageAction action = DecideMessage(seen.facts);
    if (action != MessageAction::kFetchWhole && action != MessageAction::kNoteHeader) {
      if (CarryOut(run, number, seen, action)) {
        message_.Clear();
        return true;
      }
    }
    // A new message: known at later walks by the digest it is stored under.
    seen.facts.certain = !run.uidl_supported;
  }
  if (tests_on_whole && !header_missing && run.mend_id.empty()) {
    filtered = false;
    spam = false;
    bool unused = false;
    if (!RunTests(run, number, false, spam, filtered, unused) || Cancelled()) return false;
  }
  if (!run.new_mail_told && run.mend_id.empty()) {
    window_.NewMailFetched();
    run.new_mail_told = true;
  }
  if (Cancelled()) return false;
  const bool leaves_server = DeleteOnceStored(settings.DeletesKnownMail(), seen.facts.certain,
                                              !header_only && !header_missing);
  if (!StoreMessage(run, number, spam, filtered, header_only, skip_kilobytes, header_missing,
                    leaves_server)) {
    return true;
  }
  if (Cancelled()) return false;
  if (settings.RadioNumber == 1) run.play_wave = true;
  run.stored_any = true;
  return true;
}

bool TCheckJob::StoreMessage(Run& run, int number, bool spam, bool filtered, bool header_only,
                             std::int64_t skip_kilobytes, bool header_missing, bool leaves_server) {
  const TCheckSettings& settings = run.settings;
  TMailStore& store = *run.store;
  const std::int64_t octets = MessageSize(client_, run.sizes, number);
  const bool delete_spam = spam && settings.DeleteDetectedSpamfromServer == 1;
  const bool delete_filtered = filtered && settings.DeleteFilteresFromServer == 1;
  std::string line;
  bool html = false;
  try {
    store.BeginMessage();
    TPreparedMessage prepared = PrepareReceivedMessage(message_, store);
    TReceivedInfo info;
    info.Spam = spam;
    info.Filtered = filtered;
    info.HeaderOnly = header_only;
    info.HeaderMissing = header_missing;
    info.UidlSupported = run.uidl_supported;
    info.MessageUIDL = run.uid;
    info.SizeOctets = octets;
    info.SkipSizeKilobytes = skip_kilobytes;
    info.SkipMessageSize = settings.SkipMessageSize;
    info.DeletedOnServer = delete_spam || delete_filtered;
    info.WholeDigest = run.whole_digest;
    TMessageToStore stored = BuildReceivedMessage(message_, prepared, info);
    if (header_missing) {
      // Nothing of the message was read, so there is no digest of it; without a UIDL of
      // its own it is known by the id it is noted with.
      stored.Record.InternalID = std::string(kNoHashString);
      if (!run.headerless_key.empty()) {
        stored.Record.MessageID = run.headerless_key;
        stored.Record.UIDL = run.headerless_key;
      }
    }
    html = stored.Html;
    if (!run.mend_id.empty()) {
      // The record keeps its place, and the main window its row: no new mail.
      if (!CommitStored(run)) {
        store.Abandon();
        message_.Clear();
        return false;
      }
      line = store.StoreMended(run.mend_id, run.mend_by_uidl, std::move(stored));
      if (!line.empty() && html) {
        const std::string file_name =
            SplitText(line, std::string(kRecordSeparator)).at(rfMessageFileName);
        window_.StartHtmlToText(program_folder_, file_name.substr(0, file_name.size() - 4));
      }
      message_.Clear();
      return false;
    }
    line = store.StoreDeferred(std::move(stored));
    if (prepared.AttachmentsLeftOut > 0) {
      LogError(run, "Message " + std::to_string(number) + ": " +
                        std::to_string(prepared.AttachmentsLeftOut) +
                        " attachments beyond the first " + std::to_string(kMaxSavedAttachments) +
                        " were not saved.");
    }
    // A message the reader could not structure is stored with the text it could read; the
    // problem is logged this once, since a stored message is not fetched again.
    if (!message_.ReadProblem.empty()) {
      LogError(run,
               message_.ReadProblem + " Message-ID: " +
                   (message_.MessageId.empty() ? std::string(kNoMessageID) : message_.MessageId));
    }
  } catch (const std::exception& e) {
    // One message that cannot be stored (a full disk, a name the file system refuses)
    // does not block the account: it is logged, stays on the server and is tried again
    // at the next check, and the walk goes on.
    store.Abandon();
    message_.Clear();
    run.store_failures.Add(e.what(), 1, number);
    run.incomplete = true;
    return false;
  }
  run.uncommitted.push_back(
      {line, html, leaves_server && !delete_spam && !delete_filtered ? number : 0});
  message_.Clear();
  // Deleted on the server only once its record and files are on disk.
  if (delete_spam || delete_filtered) {
    if (!CommitStored(run)) return false;
    // Its files are looked at before the server copy goes.
    if (store.StoredStateOfRecord(line) == TMailStore::State::kBroken) {
      LogError(run, "Message " + std::to_string(number) +
                        ": its stored files are not whole; it stays on the server.");
      return true;
    }
    try {
      client_.Delete(number);
    } catch (const EMxProtocolReplyError&) {
      // The message stays on the server; its record is kept.
    }
  } else if (store.CommitDue() && !CommitStored(run)) {
    return false;
  }
  return true;
}

bool TCheckJob::CommitStored(Run& run) {
  if (!run.store || run.uncommitted.empty()) return true;
  try {
    run.store->Commit();
  } catch (const std::exception& e) {
    // They stay on the server and are fetched again by the next check.
    run.store_failures.Add(e.what(), run.uncommitted.size());
    run.uncommitted.clear();
    run.incomplete = true;
    return false;
  }
  for (const auto& [line, html, leaves] : run.uncommitted) {
    if (leaves > 0) run.stored_to_delete.emplace_back(leaves, line);
    run.records.push_back(line);
    if (html) {
      const std::string file_name =
          SplitText(line, std::string(kRecordSeparator)).at(rfMessageFileName);
      window_.StartHtmlToText(program_folder_, file_name.substr(0, file_name.size() - 4));
    }
  }
  run.uncommitted.clear();
  return true;
}

// ---------------------------------------------------------------------------------------
// The re-download job

void TCheckJob::RunReDownload(const TReDownloadRequest& request) {
  Run run;
  try {
    run.settings = window_.OpenEasy();
    run.store = std::make_unique<TMailStore>(program_folder_, run.settings.AccountName, busy_);
    run.store->Open();
    ReDownload(run, request);
  } catch (const std::exception& e) {
    // The old record stays unless the new one was saved.
    if (!Cancelled()) LogError(run, e.what());
    Disconnect(run);
    try {
      window_.ShowImage(kImageIdle);
      window_.ShowStatus(std::string());
    } catch (const std::exception& shown) {
      LogError(run, shown.what());
    }
  }
  run.store.reset();
  message_.Clear();
  client_.Username.clear();
  client_.Password.clear();
}

void TCheckJob::ReDownload(Run& run, const TReDownloadRequest& request) {
  const TCheckSettings& settings = run.settings;
  Connect(run);
  if (!run.connected) return;
  window_.ShowStatus("Collecting Mail Information For Account " + settings.AccountTitle);
  run.uidl_lines.clear();
  run.uidl_supported = client_.UIDL(run.uidl_lines);
  int number = 0;
  bool fetched_whole = false;  // the message found was fetched whole while looking for it
  // The message is the one whose whole id equals the record's: a part of another
  // message's id is no match.
  // The listing line names its message by the number it carries; the record holds the
  // UIDL in its record form (or, from before that form, as it came).
  std::int64_t noted_octets = 0;
  int noted_place = 0;
  const bool noted_by_size = ParseHeaderlessMessageKey(request.UIDL, noted_octets, noted_place);
  if (noted_by_size) {
    // Noted without header or unique id: the message of that size at that place.
    ListMailbox(client_, run.sizes);
    number = NumberAtPlaceAmongSameSize(run.sizes, noted_octets, noted_place);
  } else if (run.uidl_supported) {
    if (!IsPlaceholder(request.UIDL)) {
      for (const std::string& line : run.uidl_lines) {
        const std::string uid = UidOfListingLine(line);
        if (!uid.empty() && (UidlForm(uid) == request.UIDL || uid == request.UIDL)) {
          number = NumberOfListingLine(line);
          run.uid = request.UIDL;
          break;
        }
      }
    }
  } else if (!IsPlaceholder(request.MessageID)) {
    for (int n = 1; n <= client_.CheckMessages(); ++n) {
      // A server that refuses headers is asked for each whole message instead.
      fetched_whole = !FetchHeader(run, n) && FetchWhole(run, n);
      if (message_.MessageId == request.MessageID ||
          MessageIdentity(message_.MessageId, message_.Headers.Lines()) == request.MessageID) {
        number = n;
        break;
      }
    }
  }

  if (number > 0) {
    window_.ShowStatus("Re-Downloading Message .. Please Wait");
    if (!fetched_whole) {
      message_.Clear();
      if (!FetchWhole(run, number)) {
        throw EMxProtocolReplyError(2, ReplyFailure(client_.LastCmdResult));
      }
    }
    const std::int64_t octets = MessageSize(client_, run.sizes, number);
    run.store->BeginMessage();
    TPreparedMessage prepared = PrepareReceivedMessage(message_, *run.store);
    TReceivedInfo info;
    info.ReDownload = true;
    info.UidlSupported = run.uidl_supported;
    info.WholeDigest = run.whole_digest;
    info.MessageUIDL = run.uid;
    info.SizeOctets = octets;
    TMessageToStore stored = BuildReceivedMessage(message_, prepared, info);
    if (noted_by_size) {
      // A size and a place cannot tell that the message there is the one noted: it is
      // stored as a message of its own, known by its digest, and the note stays.
      const std::string line = run.store->StoreNew(std::move(stored));
      LogError(run, "The message noted as \"" + request.UIDL +
                        "\" was asked for again; the server sends neither its header nor a "
                        "unique id, so the message found at that size and place cannot be "
                        "told to be the same one: it was stored as a new message, and the "
                        "note was kept.");
      window_.RecordStored(settings.AccountName, line);
      window_.RecordsHandedOver();
    } else {
      run.store->StoreReplaced(request.BaseName, std::move(stored));
    }
  } else {
    window_.ReDownloadNotFound();
  }
  Disconnect(run);
  window_.ReDownloadEnded(settings.AccountName, request.BaseName);
}
