#include "accounts/store_new_message.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

#include "accounts/html_to_text_queue.h"
#include "mail/mx_body_choice.h"
#include "mail/mx_body_text.h"
#include "mail/mx_exception.h"
#include "mail/mx_message.h"
#include "platform/dialogs.h"
#include "store/digest.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/number_text.h"
#include "store/received_fields.h"
#include "store/time_stamp.h"

namespace {

std::string WithSlash(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + "/";
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A mailbox name without domain made of atom characters only ("root", "MAILER-DAEMON").
bool IsBareLocalPart(const std::string& address) {
  if (address.empty() || address.size() > 64) return false;
  for (char c : address) {
    const bool atom = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
    if (!atom) return false;
  }
  return true;
}

}  // namespace

TPreparedMessage PrepareReceivedMessage(TMxMessage& message, TMailStore& store) {
  TPreparedMessage prepared;
  // The writer replaces the message's Content-Type with its own; the body is chosen by the
  // one the message came with.
  const std::string received_type = message.ContentType;

  // The digest is taken of the message as the writer writes it, as the bytes come, without
  // a scratch file or a copy of the message in memory.
  TDigestStream text;
  message.SaveToStream(text);
  prepared.Digest = text.Hex();
  // The digest stays that of the message as it came; what is stored is UTF-8.
  TextToUtf8(message);

  // One form of the text is the body; the other alternatives are never appended. It is
  // chosen from the converted parts, so that an HTML part and a plain part turned into HTML
  // beside it are both UTF-8.
  TMxBodyText body = TakeBodyText(message, received_type);
  message.Body = std::move(body.Lines);
  message.BodySpill = std::move(body.Spill);
  prepared.HtmlBody = body.Html;
  prepared.BodyKind = body.Kind;
  for (int i = 0; i < message.MessageParts.Count(); ++i) {
    TMxMessagePart& part = message.MessageParts[i];
    if (auto* attachment = dynamic_cast<TMxAttachment*>(&part)) {
      if (prepared.AttachmentPaths.size() >= kMaxSavedAttachments) {
        ++prepared.AttachmentsLeftOut;
        continue;
      }
      prepared.AttachmentPaths.push_back(
          store.SaveAttachment(attachment->StoredPath, attachment->Filename));
      // A file the reader wrote where it stays is the store's now, no longer the part's.
      if (prepared.AttachmentPaths.back() == attachment->StoredPath) attachment->IsTempFile = false;
    }
  }
  if (prepared.AttachmentsLeftOut > 0) {
    if (message.BodySpill.Active()) {
      message.BodySpill.Add(AttachmentsLeftOutNotice(prepared.AttachmentsLeftOut));
    } else {
      message.Body.push_back(AttachmentsLeftOutNotice(prepared.AttachmentsLeftOut));
    }
  }
  return prepared;
}

namespace {

// Whether `text` contains `word` (upper-case ASCII) in any letter case.
bool ContainsUpper(const std::string& text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    if (text.size() - at < word.size()) return false;
    std::size_t k = 1;
    while (k < word.size()) {
      char c = text[at + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[k]) break;
      ++k;
    }
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace

namespace {

// Whether a body line holds an HTML, HEAD, TITLE or BODY tag.
bool HasHtmlTag(const std::string& line) {
  static constexpr std::string_view kTags[] = {"<HTML",  "<HEAD",   "<TITLE", "</HTML",
                                               "</HEAD", "</TITLE", "<BODY",  "</BODY"};
  if (line.find('<') == std::string::npos) return false;
  for (std::string_view tag : kTags) {
    if (ContainsUpper(line, tag)) return true;
  }
  return false;
}

bool IsHtmlHeader(const std::vector<std::string>& header_lines) {
  for (const auto& line : header_lines) {
    const std::string lower = Lower(line);
    if (lower.find("html") != std::string::npos && lower.find("content") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsHtmlMessage(const std::vector<std::string>& body_lines,
                   const std::vector<std::string>& header_lines, bool look_at_headers) {
  for (const auto& line : body_lines) {
    if (HasHtmlTag(line)) return true;
  }
  if (!look_at_headers) return false;
  return IsHtmlHeader(header_lines);
}

namespace {

// IsHtmlMessage for a body held as lines or kept in a spill file.
bool IsHtmlBody(const std::vector<std::string>& body_lines, const TMxSpilledLines& spill,
                const std::vector<std::string>& header_lines, bool look_at_headers) {
  if (!spill.Active()) return IsHtmlMessage(body_lines, header_lines, look_at_headers);
  bool tags = false;
  spill.ForEach([&](const std::string& line) { tags = tags || HasHtmlTag(line); });
  return tags || (look_at_headers && IsHtmlHeader(header_lines));
}

}  // namespace

std::string AttachmentsLeftOutNotice(std::size_t count) {
  return "[" + std::to_string(count) +
         " more attachments of this message were not saved: " + "one message saves at most " +
         std::to_string(kMaxSavedAttachments) + ".]";
}

std::string SkipNotice(std::int64_t kilobytes, int skip_message_size) {
  return "This message was skipped because it was " + std::to_string(kilobytes) +
         " KB in size. And you have currently set Torvane to skip messages larger than " +
         std::to_string(skip_message_size) + " KB";
}

std::string HeaderlessSkipNotice(std::int64_t kilobytes, int skip_message_size) {
  return SkipNotice(kilobytes, skip_message_size) +
         ". The server did not send its header either; it stays on the server until you "
         "download it.";
}

std::string HeaderlessSubject(std::int64_t kilobytes) {
  return "Message of " + std::to_string(kilobytes) + " KB left on the server (header not sent)";
}

TMessageToStore BuildReceivedMessage(TMxMessage& message, const TPreparedMessage& prepared,
                                     const TReceivedInfo& info) {
  TMessageToStore stored;
  TIndexRecord& record = stored.Record;
  record.Folder = std::string(kFolderIn);
  if (!info.ReDownload) {
    if (info.Spam) record.Folder = std::string(kFolderSpam);
    if (info.Filtered) record.Folder = std::string(kFolderTrash);
  }
  // The id in the one form the known test compares.
  const std::string identity = MessageIdentity(message.MessageId, message.Headers.Lines());
  record.MessageID = identity.empty() ? std::string(kNoMessageID) : identity;
  const std::string digest = prepared.Digest;
  if (info.UidlSupported) {
    record.UIDL = info.MessageUIDL.empty() ? std::string(kNoUIDL) : info.MessageUIDL;
  } else {
    record.UIDL = !info.WholeDigest.empty() ? info.WholeDigest
                  : digest.empty()          ? std::string(kNoHashString)
                                            : digest;
  }
  record.InternalID = digest.empty() ? std::string(kNoHashString) : digest;
  record.Read = "0";
  std::string subject = message.Subject;
  std::replace(subject.begin(), subject.end(), '\n', ' ');
  record.Subject = subject.empty() ? std::string(kNoSubject) : subject;
  record.Date = MessageDateText(message.Date);
  std::string sender = message.From.GetText();
  // A bare local part ("From: root", as cron and system mail send it) has no text form of
  // its own; it is kept as the sender all the same.
  if (sender.empty() && IsBareLocalPart(message.From.Address)) sender = message.From.Address;
  record.SenderText = sender.empty() || sender == "<>" ? std::string(kNoFromAddress) : sender;
  const std::string reply_to = message.ReplyTo.GetEMailAddresses();
  record.ReplyTo = reply_to.empty() ? std::string(kNoReplyTo) : reply_to;
  const std::string to = message.Recipients.GetEMailAddresses();
  record.To = to.empty() ? std::string(kNoEmailAddress) : to;
  record.UnixTime = IntToText(MinutesSince1970());
  record.DeleteFromServer = !info.ReDownload && info.DeletedOnServer ? "1" : "0";
  record.Size = SizeText(info.SizeOctets < 0 ? 0 : static_cast<std::uint64_t>(info.SizeOctets));

  // The body moves into what is stored: a large message is not held twice.
  stored.BodyLines = std::move(message.Body);
  message.Body.clear();
  stored.HeaderLines = message.Headers.Lines();
  // A text/plain body, or mail without MIME that is no HTML document, is text whatever
  // markup it quotes; the tags decide only where the message says nothing.
  bool html = prepared.HtmlBody || prepared.BodyKind == TMxBodyKind::Html;
  if (!html && prepared.BodyKind == TMxBodyKind::Unknown) {
    html = IsHtmlBody(stored.BodyLines, message.BodySpill, stored.HeaderLines, !info.ReDownload);
  }
  record.MessageType = html ? "HTML" : "TEXT";
  // A body kept in a spill file goes to the store as that file.
  if (message.BodySpill.Active()) {
    stored.BodySpill = std::make_shared<TMxSpilledLines>(std::move(message.BodySpill));
  }
  // The re-downloaded copy always keeps its body in ".msg".
  stored.Html = html && !info.ReDownload;
  if (info.HeaderOnly && !info.ReDownload) {
    stored.BodySpill.reset();
    stored.BodyLines = {info.HeaderMissing
                            ? HeaderlessSkipNotice(info.SkipSizeKilobytes, info.SkipMessageSize)
                            : SkipNotice(info.SkipSizeKilobytes, info.SkipMessageSize)};
    if (info.HeaderMissing) record.Subject = HeaderlessSubject(info.SkipSizeKilobytes);
  }
  stored.AttachmentPaths = prepared.AttachmentPaths;
  CutReceivedRecordFields(record);
  return stored;
}

bool StartHtmlToText(const std::string& program_folder, const std::string& base_name) {
  // The converter lives in the program folder, or beside the executable when the
  // program folder is elsewhere (--home).
  QStringList candidates = {QString::fromStdString(WithSlash(program_folder)) + "HTMLtoTXT"};
  if (QCoreApplication::instance() != nullptr) {
    candidates.append(QCoreApplication::applicationDirPath() + "/HTMLtoTXT");
  }
  for (const QString& program : candidates) {
    const QFileInfo info(program);
    if (!info.exists() || !info.isExecutable()) continue;
    return HtmlToTextQueue().Add(
        {program,
         {QString::fromStdString(base_name + ".htm"), QString::fromStdString(base_name + ".txt")},
         QString::fromStdString(program_folder)});
  }
  return false;
}
