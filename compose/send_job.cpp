#include "compose/send_job.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "compose/converter/rtfx_component.h"
#include "compose/converter/rtfx_text.h"
#include "mail/mx_command_text.h"
#include "mail/mx_dates.h"
#include "mail/mx_encoded_words.h"
#include "mail/mx_exception.h"
#include "mail/mx_header_list.h"
#include "mail/mx_idna.h"
#include "mail/mx_text.h"
#include "platform/account_passwords.h"
#include "platform/rtf.h"
#include "platform/thread_component.h"
#include "store/account_settings.h"
#include "store/digest.h"
#include "store/error_log.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/number_text.h"
#include "store/record_date.h"
#include "store/record_splitter.h"
#include "store/settings_store.h"
#include "store/time_stamp.h"

namespace {

constexpr int kConnectTimeoutMs = 30000;

std::string ReadText(const SettingsStore& settings, int account, const TextSetting& key) {
  return ReadSetting(settings, account, key).toStdString();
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
  // Read from the secret store on the job's own thread, where a wait keeps no window.
  TAccountPasswordSource PasswordSource;
  std::string Password;
  std::string SecurityNotice;
  std::string RealName;
  std::string ReturnAddress;
};

// `keeping`: the message is only kept, not sent. A message whose From address no single
// account has is then kept all the same (losing the text would be worse): in the first
// account that has the address, else in `fallback_account`, the account it was kept in
// or sent from before (0 at first).
TSenderSetup ReadSetup(const TSendEnvironment& env, bool keeping = false,
                       int fallback_account = 0) {
  TSenderSetup setup;
  if (env.ReadFields) setup.Fields = env.ReadFields();
  if (env.Settings == nullptr) throw EMxException("No settings store to send with.");
  const SettingsStore& settings = *env.Settings;
  if (keeping) {
    try {
      setup.Account = PickSenderAccount(settings, setup.Fields.From);
    } catch (const ESenderAccountUnknown&) {
      const std::vector<int> accounts =
          AccountsWithReturnAddress(settings, SendingAddressOfFromText(setup.Fields.From));
      const int last = ::LastAccountIndex(settings);
      setup.Account = !accounts.empty()                                   ? accounts.front()
                      : fallback_account >= 0 && fallback_account <= last ? fallback_account
                                                                          : 0;
    }
  } else {
    setup.Account = PickSenderAccount(settings, setup.Fields.From);
  }
  const int n = setup.Account;
  setup.AccountName = AccountNameOf(settings, n);
  setup.UserName = ReadText(settings, n, account_setting::UserName);
  setup.PasswordSource = AccountPasswordSource(settings, n);
  setup.Host = ReadText(settings, n, account_setting::OutGoingSmptServer);
  setup.Port = ReadSetting(settings, n, account_setting::SmptPortNumber);
  setup.Security = SendingSecurityMode(settings, n);
  setup.SecurityNotice = UnknownSecurityNotice(settings, n, true);
  setup.RealName = ReadText(settings, n, account_setting::RealName);
  setup.ReturnAddress = ReadText(settings, n, account_setting::ReturnAddress);
  return setup;
}

std::string RecordDateNow() {
  // Midnight to the second is written as the date alone, as for received mail.
  return RecordDateText(QDateTime::currentDateTime());
}

// The text of a paragraph with the target of each link after its text ("the agenda
// <https://example.org/agenda>"), unless the text is the target itself.
QString TextWithLinkTargets(const QTextBlock& block) {
  QString line;
  QString link_text;
  QString target;
  const auto end_link = [&]() {
    if (target.isEmpty()) return;
    // A shortened address ("www.example.org" for "http://www.example.org") still gets its
    // target: the reader of the plain text sees exactly where the link goes.
    if (link_text.trimmed().compare(target, Qt::CaseInsensitive) != 0) {
      line += QStringLiteral(" <") + target + u'>';
    }
    target.clear();
    link_text.clear();
  };
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    if (!fragment.isValid()) continue;
    const QTextCharFormat format = fragment.charFormat();
    QString href;
    if (format.isAnchor() && !format.anchorHref().isEmpty()) {
      href = QString::fromStdString(rtfx::SafeLinkTarget(format.anchorHref().toStdString()));
    }
    if (href != target) end_link();
    target = href;
    line += fragment.text();
    if (!target.isEmpty()) link_text += fragment.text();
  }
  end_link();
  return line;
}

// A table as lines of its rows, the cells of a column padded to one width and apart by
// " | ", each cell's paragraphs on one line.
QString TableText(const QTextTable& table) {
  const int rows = table.rows();
  const int columns = table.columns();
  std::vector<std::vector<QString>> cells(static_cast<std::size_t>(rows),
                                          std::vector<QString>(static_cast<std::size_t>(columns)));
  std::vector<qsizetype> widths(static_cast<std::size_t>(columns), 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const QTextTableCell cell = table.cellAt(r, c);
      if (!cell.isValid() || cell.row() != r || cell.column() != c) continue;
      QStringList parts;
      for (QTextBlock b = cell.firstCursorPosition().block(); b.isValid(); b = b.next()) {
        const QString part = TextWithLinkTargets(b).simplified();
        if (!part.isEmpty()) parts << part;
        if (b == cell.lastCursorPosition().block()) break;
      }
      QString& text = cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      text = parts.join(u' ');
      text.replace(QChar::Nbsp, u' ');
      widths[static_cast<std::size_t>(c)] =
          std::max(widths[static_cast<std::size_t>(c)], text.size());
    }
  }
  QStringList lines;
  for (const auto& row : cells) {
    QString line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += QStringLiteral(" | ");
      line += c + 1 < row.size() ? row[c].leftJustified(widths[c]) : row[c];
    }
    lines << line;
  }
  return lines.join(u'\n');
}

}  // namespace

void TComposeFields::SetDocument(const QTextDocument& document) {
  // The editor's text, list items with their markers ("1.", "a.", "*") the way a reader
  // of the plain text sees a list, nested items indented; links with their targets beside
  // them, tables in columns.
  QString text;
  std::set<const QTextTable*> tables_done;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextTable* const table = QTextCursor(block).currentTable();
    if (table != nullptr && tables_done.count(table) != 0) continue;
    if (block != document.begin()) text += u'\n';
    if (table != nullptr) {
      tables_done.insert(table);
      text += TableText(*table);
      continue;
    }
    if (const QTextList* list = block.textList()) {
      const int level = std::max(1, list->format().indent());
      // A bulleted item reads "* "; the list's own item text would give a bullet list
      // only the number suffix (".").
      const QTextListFormat::Style style = list->format().style();
      const bool bullet = style == QTextListFormat::ListDisc ||
                          style == QTextListFormat::ListCircle ||
                          style == QTextListFormat::ListSquare;
      QString marker = bullet ? QString() : list->itemText(block);
      if (marker.isEmpty()) marker = QStringLiteral("*");
      text += QString(2 * (level - 1), u' ') + marker + u' ';
    }
    QString line = TextWithLinkTargets(block);
    line.replace(QChar::Nbsp, u' ');
    line.replace(QChar::LineSeparator, u'\n');
    line.replace(QChar::ParagraphSeparator, u'\n');
    text += line;
  }
  PlainText = text.toStdString();
  if (Formatted) Rtf = DocumentToRtf(document);
}

std::string SendingAddressOfFromText(const std::string& from_text) {
  std::string text = from_text;
  {
    // 'Author <a@x> (by way of Account <me@y>)': the account's part names the sender.
    static const std::string kByWayOf = "(by way of ";
    const std::size_t at = text.rfind(kByWayOf);
    if (at != std::string::npos) {
      text = TrimHeaderText(std::string_view(text).substr(at + kByWayOf.size()));
      if (!text.empty() && text.back() == ')') text.pop_back();
    }
  }
  std::vector<std::string> mailboxes;
  std::vector<std::string> others;
  try {
    TMxEMailAddressList list;
    list.SetEMailAddresses(text);
    for (int i = 0; i < list.Count(); ++i) {
      const std::string address = TrimHeaderText(list[i].Address);
      if (address.empty()) continue;
      (address.find('@') != std::string::npos ? mailboxes : others).push_back(address);
    }
  } catch (const EMxException&) {
    // Not a list the parser takes: tried as one mailbox below.
    mailboxes.clear();
    others.clear();
    try {
      TMxEMailAddressItem item(text);
      const std::string address = TrimHeaderText(item.Address);
      if (!address.empty()) mailboxes.push_back(address);
    } catch (const EMxException&) {
      return std::string();
    }
  }
  // A name with a comma in it ('Smith, Ann <ann@x>') reads as a word and a mailbox.
  if (mailboxes.size() == 1) return mailboxes.front();
  if (mailboxes.empty() && others.size() == 1) return others.front();
  return std::string();
}

std::vector<int> AccountsWithReturnAddress(const SettingsStore& settings,
                                           const std::string& address) {
  std::vector<int> found;
  const std::string wanted = TrimHeaderText(address);
  if (wanted.empty()) return found;
  const int last = ::LastAccountIndex(settings);
  for (int k = 0; k <= last; ++k) {
    const std::string own = TrimHeaderText(ReadText(settings, k, account_setting::ReturnAddress));
    if (!own.empty() && SameTextIgnoringCase(own, wanted)) found.push_back(k);
  }
  return found;
}

int PickSenderAccount(const SettingsStore& settings, const std::string& from_text) {
  const std::string address = SendingAddressOfFromText(from_text);
  if (address.empty()) {
    throw ESenderAccountUnknown("The From box (" + from_text +
                                ") holds no single address to send as. Choose one of your "
                                "accounts in the From box. Nothing was sent.");
  }
  const std::vector<int> accounts = AccountsWithReturnAddress(settings, address);
  if (accounts.empty()) {
    throw ESenderAccountUnknown("No account has the From address " + address +
                                " as its return address, so there is no server to send it "
                                "through. Choose one of your accounts in the From box. Nothing "
                                "was sent.");
  }
  if (accounts.size() > 1) {
    std::string names;
    for (int k : accounts) {
      names += (names.empty() ? "\"" : ", \"") + AccountNameOf(settings, k) + "\"";
    }
    throw ESenderAccountUnknown("The From address " + address +
                                " is the return address of more than one account (" + names +
                                "); it cannot tell which server to send through. Give each "
                                "account its own return address. Nothing was sent.");
  }
  return accounts.front();
}

void ParseFromAddress(const std::string& from_text, const std::string& real_name,
                      const std::string& return_address, std::string& name, std::string& address) {
  // The first mailbox of the text that has an address, as the mail layer's parser reads it;
  // a text the parser refuses as a list is tried as one mailbox.
  TMxEMailAddressItem found;
  bool have = false;
  try {
    TMxEMailAddressList list;
    list.SetEMailAddresses(from_text);
    for (int i = 0; i < list.Count() && !have; ++i) {
      if (list[i].Address.find('@') != std::string::npos) {
        found.Assign(list[i]);
        have = true;
      }
    }
  } catch (const EMxException&) {
    // No list the parser takes: the text is tried as one mailbox below.
  }
  if (!have) {
    try {
      TMxEMailAddressItem item(from_text);
      if (item.Address.find('@') != std::string::npos) {
        found.Assign(item);
        have = true;
      }
    } catch (const EMxException&) {
      // No mailbox either: the account's own name and address below.
    }
  }
  if (!have) {
    // No address in the text: the account sends under its own name and address.
    name = real_name;
    address = return_address;
    return;
  }
  name = found.Name.empty() ? real_name : found.Name;
  address = found.Address;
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

std::vector<std::string> HeaderLinesOfMessageFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw EMxException("Cannot read the message file " + path + ".");
  std::vector<std::string> header;
  std::string line;
  // Only the header is read: the body (attachments included) stays on disk.
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    header.push_back(line);
  }
  if (file.bad()) throw EMxException("Cannot read the message file " + path + ".");
  return HeaderLinesUpToLibrary(header);
}

std::vector<std::string> SplitAttachedFiles(const std::string& text) {
  std::vector<std::string> paths;
  std::string path;
  bool quoted = false;
  bool was_quoted = false;
  const auto take = [&]() {
    if (!path.empty() || was_quoted) paths.push_back(path);
    path.clear();
    was_quoted = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        path += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        path += c;
      }
    } else if (c == '"' && path.empty()) {
      quoted = true;
      was_quoted = true;
    } else if (c == ';') {
      take();
    } else {
      path += c;
    }
  }
  take();
  return paths;
}

std::string JoinAttachedFiles(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) {
    if (!text.empty()) text += ';';
    if (path.find_first_of(";\"") == std::string::npos) {
      text += path;
      continue;
    }
    text += '"';
    for (char c : path) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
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
  if (dynamic_cast<const EMxMessageTooLarge*>(&failure) != nullptr) return failure.what();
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

std::string ConnectFailureText(const std::string& host, int port, const std::exception& failure) {
  const std::string where = host + ":" + std::to_string(port);
  if (const auto* reply = dynamic_cast<const EMxProtocolReplyError*>(&failure)) {
    std::string text;
    for (char c : std::string(reply->what())) {
      if (c == '\r') continue;
      text += c == '\n' ? ' ' : c;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return "The server " + where + " refused the connection: " + std::to_string(reply->ReplyCode) +
           " " + text;
  }
  if (dynamic_cast<const EMxTLSError*>(&failure) != nullptr)
    return "No secure connection to " + where + ": " + failure.what();
  return "No connection to " + where + ": " + failure.what();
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

// Whether the header line's name starts with one of `prefixes` (lower case, with their
// ":" where a whole name is meant), in any letter case.
template <std::size_t N>
bool NameStartsWithAny(const std::string& line, const char* const (&prefixes)[N]) {
  std::string lower;
  for (char c : line.substr(0, 32))
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* prefix : prefixes) {
    if (lower.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Header names of a carried header that belong to the message it was received as: its
// identity, the trace of its delivery, the list it came through, the verdicts of filters
// on the way and the sending on of it (Resent-). A new message built on that header drops
// them; only a redirect, which sends that very message on, keeps them.
bool IsOriginalIdentityLine(const std::string& line) {
  static const char* const kNames[] = {"message-id:",
                                       "received:",
                                       "return-path:",
                                       "delivered-to:",
                                       "list-",
                                       "precedence:",
                                       "x-spam-",
                                       "resent-",
                                       "x-original-to:",
                                       "x-virus-",
                                       "authentication-results:",
                                       "dkim-signature:",
                                       "arc-",
                                       "received-spf:",
                                       "mailing-list:",
                                       "x-mailing-list:",
                                       "x-beenthere:",
                                       "errors-to:"};
  return NameStartsWithAny(line, kNames);
}

// Header names that record how a message reached the user's own mailbox: the envelope
// of its delivery, the mailbox it was delivered to, the verdicts of the filters on the
// last hop and the marks a mail store keeps. A message sent on carries none of them: a
// server that finds its own Delivered-To takes the message for a loop, and the others
// would speak for a delivery that is not this one. The Received lines of the way the
// message came stay, as trace fields do when a message is sent on.
bool IsDeliveryTraceLine(const std::string& line) {
  static const char* const kNames[] = {"return-path:",
                                       "delivered-to:",
                                       "x-original-to:",
                                       "envelope-to:",
                                       "x-envelope-to:",
                                       "x-envelope-from:",
                                       "x-delivered-to:",
                                       "x-rcpt-to:",
                                       "received-spf:",
                                       "authentication-results:",
                                       "arc-",
                                       "x-spam-",
                                       "x-virus-",
                                       "x-uidl:",
                                       "status:",
                                       "x-status:",
                                       "x-keywords:",
                                       "x-mozilla-",
                                       "lines:",
                                       "content-length:"};
  return NameStartsWithAny(line, kNames);
}

// `lines` without the header fields `drop` names (continuation lines included).
std::vector<std::string> WithoutFields(const std::vector<std::string>& lines,
                                       bool (*drop)(const std::string&)) {
  std::vector<std::string> kept;
  bool dropping = false;
  for (const std::string& line : lines) {
    const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!continuation) dropping = drop(line);
    if (!dropping) kept.push_back(line);
  }
  return kept;
}

std::vector<std::string> WithoutOriginalIdentity(const std::vector<std::string>& lines) {
  return WithoutFields(lines, IsOriginalIdentityLine);
}

// Text compared the way a reader sees it: runs of blanks as one blank, none at the ends.
std::string CollapsedBlanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The fields a message sent on as it is keeps from its carried header (when it has them):
// its author (unless the From text names another address), its subject (unless the
// Subject box was changed), its date, its recipients and the fields that answer it.
TStringList KeptFieldsOfResend(const TMxHeaderList& carried, const TMxMessage& message) {
  TStringList kept = {"Date",   "To",           "Cc",         "Reply-To",
                      "Sender", "Organization", "References", "Disposition-Notification-To"};
  TMxEMailAddressItem author;
  try {
    author.SetText(carried.GetValue("From"));
  } catch (const EMxException&) {
    author = TMxEMailAddressItem();
  }
  if (!author.Address.empty() &&
      SameTextIgnoringCase(TrimHeaderText(author.Address), TrimHeaderText(message.From.Address)))
    kept.push_back("From");
  if (CollapsedBlanks(DecodeHeader(carried.GetValue("Subject"))) ==
      CollapsedBlanks(message.Subject))
    kept.push_back("Subject");
  return kept;
}

// The addresses of a list as a header value of ASCII: names as encoded words, domains in
// their IDNA form; `typed` when the list is empty.
std::string AsciiAddressText(const TMxEMailAddressList& list, const std::string& typed) {
  if (list.Count() == 0) return typed;
  TMxEMailAddressList ascii(list);
  for (int i = 0; i < ascii.Count(); ++i) ascii[i].Address = AsciiDomainAddress(ascii[i].Address);
  return EncodeAddress(ascii, 'Q', bit8, "UTF-8");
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
  std::vector<std::string> stored_body;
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
    // Formatted mail goes as multipart/alternative: the plain text of the same document for
    // readers that show no HTML, then the page. The store keeps the page.
    message.ContentType = "text/html";
    stored_body = ReadLineFileOrThrow(htm_path);
    TMxText& plain = message.MessageParts.NewText(SplitLines(fields.PlainText));
    plain.SetContentType("text/plain");
    TMxText& page = message.MessageParts.NewText(stored_body);
    page.SetContentType("text/html");
  } else {
    message.Body = SplitLines(fields.PlainText);
    stored_body = message.Body;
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
    message.Headers.Assign(WithoutFields(fields.HeaderLines, IsDeliveryTraceLine));
    if (TrimHeaderText(message.Headers.GetValue("Message-ID")).empty())
      message.Headers.SetValue("Message-ID",
                               NewMessageId(AsciiDomainAddress(message.From.Address)));
    message.KeptFields = KeptFieldsOfResend(message.Headers, message);
  } else {
    message.Headers.Assign(WithoutOriginalIdentity(fields.HeaderLines));
    message.Headers.SetValue("Message-ID", NewMessageId(AsciiDomainAddress(message.From.Address)));
  }
  // The writer writes References from the field; a carried line keeps its value so.
  message.References = message.Headers.GetValue("References");
  // A redirect says when, by whom, to whom and as what it was sent on, as one complete
  // block; a Resent- line belongs to nothing else.
  bool resent_block = false;
  for (const std::string& line : fields.ExtraHeaderLines) {
    const bool resent = SameTextIgnoringCase(line.substr(0, 7), "Resent-");
    if (resent && !fields.Resend) continue;
    const bool resent_from = resent && SameTextIgnoringCase(line.substr(0, 12), "Resent-From:");
    if (resent_from && !resent_block) {
      resent_block = true;
      // The block goes on top of the header, above the blocks of earlier sendings on. It
      // names the account that sends, which is also the envelope's sender.
      std::vector<std::string> block;
      block.push_back("Resent-Date: " + DateTimeToInternetStr(message.Date));
      block.push_back("Resent-From: " + AsciiDomainAddress(setup.ReturnAddress));
      block.push_back("Resent-To: " + AsciiAddressText(message.Recipients, fields.To));
      if (message.CCList.Count() > 0)
        block.push_back("Resent-Cc: " + AsciiAddressText(message.CCList, fields.Cc));
      block.push_back("Resent-Message-ID: " +
                      NewMessageId(AsciiDomainAddress(setup.ReturnAddress)));
      for (std::size_t k = 0; k < block.size(); ++k)
        message.Headers.Insert(static_cast<int>(k), block[k]);
      continue;
    }
    if (resent_from) continue;
    message.ExtraHeaders.Add(line);
  }
  // The text hashed is the text sent, the mail agent's line included.
  message.ExtraHeaders.SetValue("X-Mailer", kMailAgent);

  created.Writing(sender.MessagePath);
  WriteLineFile(sender.MessagePath, stored_body);

  // Exactly the files listed now, each once; each must be there to be read.
  sender.AttachmentPathList.clear();
  const std::string atc_path = sender.BasePath + ".atc";
  if (!fields.AttachedFiles.empty()) {
    for (const std::string& path : SplitAttachedFiles(fields.AttachedFiles)) {
      if (path.find_first_of("\r\n") != std::string::npos)
        throw EMxException("The file name \"" + path +
                           "\" holds a line break; such a file cannot be attached.");
      std::error_code error;
      if (!std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), R_OK) != 0) {
        throw EMxException("The attached file \"" + path +
                           "\" cannot be read: it was moved, deleted or is no file.");
      }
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
  // Until the text is written (or sent), the size of the progress bar is a close guess:
  // the body and the attachments in base64.
  sender.MessageSize = 4096;
  for (const std::string& line : stored_body)
    sender.MessageSize += static_cast<std::int64_t>(line.size() + 2);
  for (const std::string& path : sender.AttachmentPathList) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!error) sender.MessageSize += static_cast<std::int64_t>((size + 56) / 57 * 78);
  }

  TIndexRecord& r = built.Record;
  r.Folder = std::string(kFolderOut);
  r.Subject = CleanRecordField(fields.Subject, kNoSubject);
  r.Date = RecordDateNow();
  const std::string from_text = message.From.GetText();
  r.SenderText = CleanRecordField(from_text, kNoFromAddress);
  r.ReplyTo = CleanRecordField(from_text, kNoReplyTo);
  r.To = CleanRecordField(message.Recipients.GetEMailAddresses(), kNoEmailAddress);
  r.UnixTime = IntToText(MinutesSince1970());
  r.DeleteFromServer = "1";
  r.MessageType = fields.Formatted ? "HTML" : "TEXT";
  r.MessageFileName = sender.MessagePath;
  r.HeaderFileName = sender.HeaderPath;
  r.FileCount = sender.AttachmentPathList.empty() ? "0" : "1";
  if (!sender.AttachmentPathList.empty()) r.AttachList = atc_path;
  return built;
}

// The record's identity and size and the header file, from the text the message has: its
// digest is the digest of the message text file (dot-stuffed, then "."), `size` its bytes.
void SetTextIdentity(TMessageSender& sender, TBuiltMessage& built, const std::string& digest,
                     std::int64_t size, const std::vector<std::string>& header,
                     TCreatedFiles& created) {
  created.Writing(sender.HeaderPath);
  WriteLineFile(sender.HeaderPath, header);
  sender.MessageSize = size;
  TIndexRecord& r = built.Record;
  r.MessageID = digest.empty() ? std::string(kNoHashString) : digest;
  r.UIDL = r.MessageID;
  r.InternalID = r.MessageID;
  r.Size = SizeText(static_cast<std::uint64_t>(size));
}

// SetTextIdentity from the message text written to the message's ".tmp" file, which goes
// again afterwards: for a message kept without being sent.
void SetTextIdentityFromFile(TMessageSender& sender, TMxMessage& message, TBuiltMessage& built,
                             TCreatedFiles& created) {
  created.Writing(built.TmpPath);
  message.SaveToFile(built.TmpPath);
  SetTextIdentity(sender, built, MessageDigest(built.TmpPath), FileSize(built.TmpPath),
                  HeaderLinesOfMessageFile(built.TmpPath), created);
  RemoveFile(built.TmpPath);
}

// What a send learns from the message text as it goes out: its size, its header lines and
// its digest. The digest is taken on a thread of its own, beside the transfer rather than
// after it; at most kQueued blocks wait for it, so memory stays small whatever the size.
class TSentTextDigest {
 public:
  TSentTextDigest() : thread_([this] { Run(); }) {}
  ~TSentTextDigest() { Finish(); }
  TSentTextDigest(const TSentTextDigest&) = delete;
  TSentTextDigest& operator=(const TSentTextDigest&) = delete;

  void Add(std::string_view bytes) {
    size_ += static_cast<std::int64_t>(bytes.size());
    if (!header_done_) {
      header_.append(bytes);
      const std::size_t end = header_.find("\r\n\r\n");
      if (end != std::string::npos) {
        header_.resize(end + 2);
        header_done_ = true;
      } else if (header_.size() > kHeaderLimit) {
        header_done_ = true;
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&]() { return queue_.size() < kQueued; });
    queue_.emplace_back(bytes);
    ready_.notify_one();
  }
  // The digest of the text given and its closing "." line, once the thread is done.
  std::string Finish() {
    if (thread_.joinable()) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.emplace_back(".\r\n");
        ended_ = true;
      }
      ready_.notify_one();
      thread_.join();
    }
    return digest_;
  }
  // The bytes of the message text file: the text and the "." line.
  std::int64_t Size() const { return size_ + 3; }
  std::vector<std::string> HeaderLines() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < header_.size()) {
      std::size_t end = header_.find("\r\n", start);
      if (end == std::string::npos) end = header_.size();
      lines.push_back(header_.substr(start, end - start));
      start = end + 2;
    }
    return HeaderLinesUpToLibrary(lines);
  }

 private:
  static constexpr std::size_t kQueued = 32;
  static constexpr std::size_t kHeaderLimit = 1 << 20;

  void Run() {
    Ripemd256Stream hash;
    for (;;) {
      std::string block;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&]() { return !queue_.empty() || ended_; });
        if (queue_.empty()) break;
        block = std::move(queue_.front());
        queue_.pop_front();
      }
      room_.notify_one();
      hash.Update(block);
    }
    digest_ = hash.FinalHex();
  }

  std::int64_t size_ = 0;
  std::string header_;
  bool header_done_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::string> queue_;
  bool ended_ = false;
  std::string digest_;
  std::thread thread_;
};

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
    // A server may echo the password in any letter case; none reaches the log.
    LastError = MaskSecrets(message, {smtp_->Password});
    ErrorUser = smtp_->Username;
    try {
      Synchronize([&]() { AppendErrorLog(env.ProgramFolder, ErrorUser, LastError); });
    } catch (const std::exception&) {
      // The log is the only place a job's failure goes; nothing more can be done.
    }
  };

  smtp_->ResetAbort();
  DiscardWhenStopped = false;
  // Tells the window the message was not sent (and why) so that it is usable again.
  const auto not_sent = [&](const std::string& text) {
    progress(false, 0, MessageSize);
    status(text);
    if (env.SendRefused) Synchronize([&]() { env.SendRefused(text); });
  };
  TSenderSetup setup;
  TBuiltMessage built;
  std::string index_path;
  // Removed when the job ends without a record: the window keeps the text for another try.
  TCreatedFiles created;
  try {
    Synchronize([&]() { setup = ReadSetup(env); });
    SenderAccount = setup.Account;
    index_path = IndexPathOf(env, setup.AccountName);
    if (stopped()) return TSendOutcome::Stopped;
    built = BuildMessage(
        *this, *message_, setup, env, [](const std::function<void()>& fn) { Synchronize(fn); },
        created);
    status("Preparing to Send Message");
  } catch (const ESenderAccountUnknown& e) {
    created.RemoveAll();
    log_error(e.what());
    not_sent(e.what());
    return TSendOutcome::PreparationFailed;
  } catch (const std::exception& e) {
    created.RemoveAll();
    const std::string text = std::string("The message could not be prepared: ") + e.what();
    log_error(text);
    not_sent(text);
    return TSendOutcome::PreparationFailed;
  }
  // A window that stops the job to ask what to keep decides alone; the job leaves nothing.
  const auto discard = [&]() {
    if (!DiscardWhenStopped) return false;
    created.RemoveAll();
    return true;
  };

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
  // A message kept without being sent takes its identity from its text file.
  const auto keep_unsent = [&]() {
    try {
      SetTextIdentityFromFile(*this, *message_, built, created);
    } catch (const std::exception& e) {
      created.RemoveAll();
      log_error(std::string("The message could not be kept: ") + e.what());
      return;
    }
    file_record("4");
  };
  if (stopped()) {
    if (discard()) return TSendOutcome::Stopped;
    keep_unsent();
    return TSendOutcome::Stopped;
  }

  if (!setup.SecurityNotice.empty()) log_error(setup.SecurityNotice);
  // The log names the user whose password could not be had, too.
  smtp_->Username = setup.UserName;
  try {
    // Without a user name the client logs in nowhere (a relay that takes mail from its
    // network), so no password is needed.
    if (!setup.UserName.empty()) {
      setup.Password = ReadAccountPassword(setup.PasswordSource, QString()).toStdString();
    }
  } catch (const EAccountPasswordUnreadable& e) {
    // No password, no log-in: an empty AUTH would go to the server.
    log_error(e.what());
    status(e.what());
    created.RemoveAll();
    return TSendOutcome::ConnectFailed;
  }
  smtp_->Host = setup.Host;
  smtp_->Port = setup.Port;
  smtp_->SecurityMode = setup.Security;
  smtp_->Username = setup.UserName;
  smtp_->Password = setup.Password;
  // The account sends, whoever the message's author is: the server ties the sender to
  // the login, and the author's domain never vouched for this server.
  smtp_->EnvelopeSender = setup.ReturnAddress;
  smtp_->ReplyTimeoutFromConnect = true;
  status("Connecting to " + setup.Host);
  try {
    smtp_->Connect(kConnectTimeoutMs);
  } catch (const std::exception& e) {
    if (stopped()) {
      if (discard()) return TSendOutcome::Stopped;
      // Broken off by the program's end, not a fault of the server: kept unsent.
      keep_unsent();
      return TSendOutcome::Stopped;
    }
    const std::string text = ConnectFailureText(setup.Host, setup.Port, e);
    log_error(text);
    created.RemoveAll();
    not_sent(text);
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
  // The window hears of progress when its bar would move (per mille), not for every block:
  // each report waits for the window's thread.
  std::int64_t shown_per_mille = -1;
  smtp_->OnWork = [&](TWorkMode, std::int64_t count) {
    WorkCount = count;
    const std::int64_t per_mille =
        MessageSize > 0 ? std::min<std::int64_t>(count * 1000 / MessageSize, 1000) : 0;
    if (per_mille == shown_per_mille) return;
    shown_per_mille = per_mille;
    progress(true, count, MessageSize);
  };
  smtp_->OnWorkEnd = [&](TWorkMode) {
    status("Disconnecting from " + setup.Host);
    progress(false, 0, MessageSize);
  };
  bool sent = false;
  std::string refusal;
  // The record's identity is the digest of the very text the server received, taken as
  // it goes out.
  auto text = std::make_unique<TSentTextDigest>();
  smtp_->OnMessageText = [&](std::string_view bytes) { text->Add(bytes); };
  try {
    smtp_->Send(*message_);
    sent = true;
  } catch (const std::exception& e) {
    refusal = MaskSecrets(SendFailureText(e), {smtp_->Password});
    log_error(refusal);
  }
  smtp_->OnMessageText = nullptr;
  smtp_->OnWork = nullptr;
  smtp_->OnWorkEnd = nullptr;
  const std::string digest = text->Finish();
  if (sent) {
    try {
      SetTextIdentity(*this, built, digest, text->Size(), text->HeaderLines(), created);
    } catch (const std::exception& e) {
      log_error(std::string("The header file of the message could not be written: ") + e.what());
    }
  }
  text.reset();

  status("Disconnecting from " + setup.Host);
  try {
    smtp_->Disconnect();
  } catch (const std::exception& e) {
    failed = true;
    log_error(e.what());
  }

  if (!sent && stopped()) {
    if (discard()) return TSendOutcome::Stopped;
    // Broken off by the program's end: kept as an unsent message.
    keep_unsent();
    return TSendOutcome::Stopped;
  }
  if (!sent) {
    // Nothing was accepted: no record of a sent message; the window keeps the text so the
    // user can send again or save it.
    created.RemoveAll();
    not_sent(refusal);
    return TSendOutcome::Refused;
  }
  const bool filed = file_record("3");
  SentOrSaved = true;
  if (env.SendFinished) Synchronize([&]() { env.SendFinished(); });
  if (!filed) return TSendOutcome::FilingFailed;
  return failed ? TSendOutcome::SendFailed : TSendOutcome::Sent;
}

void TMessageSender::SaveMessage(const TSendEnvironment& env) {
  const TSenderSetup setup = ReadSetup(env, true, SenderAccount);
  SenderAccount = setup.Account;
  if (env.Busy == nullptr) throw EMxException("No index lock to file the message with.");
  const std::string index_path = IndexPathOf(env, setup.AccountName);
  // A save that fails leaves the window open with its text: its files go again.
  TCreatedFiles created;
  try {
    TBuiltMessage built = BuildMessage(
        *this, *message_, setup, env, [](const std::function<void()>& fn) { fn(); }, created);
    SetTextIdentityFromFile(*this, *message_, built, created);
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
