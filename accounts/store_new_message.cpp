#include "accounts/store_new_message.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "accounts/html_to_text_queue.h"
#include "mail/mx_exception.h"
#include "mail/mx_message.h"
#include "platform/dialogs.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/received_fields.h"
#include "store/shared_helpers.h"

namespace {

std::string WithSlash(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + "/";
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Saving attachments of the same name from two checkers must not pick the same free name.
std::mutex& AttachmentMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::string AttachmentFolder(const std::string& program_folder) {
  return WithSlash(program_folder) + "attach/";
}

std::string FreeAttachmentName(const std::string& folder, const std::string& file_name) {
  std::string name = file_name;
  const std::size_t slash = name.find_last_of("/\\:");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") name = "attachment";
  const std::string base_folder = WithSlash(folder);
  if (!FileExists(base_folder + name)) return name;
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int k = 1;; ++k) {
    std::string candidate = stem + "(" + std::to_string(k) + ")" + extension;
    if (!FileExists(base_folder + candidate)) return candidate;
  }
}

std::string SaveAttachmentInto(const TMxAttachment& attachment, const std::string& folder) {
  ForceFolder(folder);
  std::lock_guard<std::mutex> hold(AttachmentMutex());
  const std::string path = WithSlash(folder) + FreeAttachmentName(folder, attachment.Filename);
  attachment.SaveToFile(path);
  return path;
}

TPreparedMessage PrepareReceivedMessage(TMxMessage& message, const std::string& program_folder,
                                        const std::string& account_name) {
  TPreparedMessage prepared;
  const std::string scratch = ScratchMessagePath(program_folder, account_name);
  ForceFolder(scratch.substr(0, scratch.find_last_of('/')));
  std::remove(scratch.c_str());
  try {
    message.SaveToFile(scratch);
    prepared.Digest = MessageDigest(scratch);
  } catch (...) {
    // A scratch file written in part (a full disk) goes too; the failure ends the check.
    std::remove(scratch.c_str());
    throw;
  }
  std::remove(scratch.c_str());

  const std::string attach_folder = AttachmentFolder(program_folder);
  for (int i = 0; i < message.MessageParts.Count(); ++i) {
    TMxMessagePart& part = message.MessageParts[i];
    if (auto* text = dynamic_cast<TMxText*>(&part)) {
      message.Body.insert(message.Body.end(), text->Body.begin(), text->Body.end());
    } else if (auto* attachment = dynamic_cast<TMxAttachment*>(&part)) {
      prepared.AttachmentPaths.push_back(SaveAttachmentInto(*attachment, attach_folder));
    }
  }
  return prepared;
}

bool IsHtmlMessage(const std::vector<std::string>& body_lines,
                   const std::vector<std::string>& header_lines, bool look_at_headers) {
  static const char* const kTags[] = {"<HTML",  "<HEAD",   "<TITLE", "</HTML",
                                      "</HEAD", "</TITLE", "<BODY",  "</BODY"};
  for (const auto& line : body_lines) {
    const std::string upper = Upper(line);
    for (const char* tag : kTags) {
      if (upper.find(tag) != std::string::npos) return true;
    }
  }
  if (!look_at_headers) return false;
  for (const auto& line : header_lines) {
    const std::string lower = Lower(line);
    if (lower.find("html") != std::string::npos && lower.find("content") != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string SkipNotice(std::int64_t kilobytes, int skip_message_size) {
  return "This message was skipped because it was " + std::to_string(kilobytes) +
         " KB in size. And you have currently set Torvane to skip messages larger than " +
         std::to_string(skip_message_size) + " KB";
}

TMessageToStore BuildReceivedMessage(const TMxMessage& message, const TPreparedMessage& prepared,
                                     const TReceivedInfo& info, const TDateFormats& formats) {
  TMessageToStore stored;
  TIndexRecord& record = stored.Record;
  record.Folder = std::string(kFolderIn);
  if (!info.ReDownload) {
    if (info.Spam) record.Folder = std::string(kFolderSpam);
    if (info.Filtered) record.Folder = std::string(kFolderTrash);
  }
  record.MessageID = message.MessageId.empty() ? std::string(kNoMessageID) : message.MessageId;
  const std::string digest = prepared.Digest;
  if (info.UidlSupported) {
    record.UIDL = info.MessageUIDL.empty() ? std::string(kNoUIDL) : info.MessageUIDL;
  } else {
    record.UIDL = digest.empty() ? std::string(kNoHashString) : digest;
  }
  record.InternalID = digest.empty() ? std::string(kNoHashString) : digest;
  record.Read = "0";
  std::string subject = message.Subject;
  std::replace(subject.begin(), subject.end(), '\n', ' ');
  record.Subject = subject.empty() ? std::string(kNoSubject) : subject;
  record.Date = MessageDateText(message.Date, formats);
  const std::string sender = message.From.GetText();
  record.SenderText = sender.empty() || sender == "<>" ? std::string(kNoFromAddress) : sender;
  const std::string reply_to = message.ReplyTo.GetEMailAddresses();
  record.ReplyTo = reply_to.empty() ? std::string(kNoReplyTo) : reply_to;
  const std::string to = message.Recipients.GetEMailAddresses();
  record.To = to.empty() ? std::string(kNoEmailAddress) : to;
  record.UnixTime = IntToText(MinutesSince1970());
  record.DeleteFromServer = !info.ReDownload && info.DeletedOnServer ? "1" : "0";
  record.Size = SizeText(info.SizeOctets < 0 ? 0 : static_cast<std::uint64_t>(info.SizeOctets));

  stored.BodyLines = message.Body;
  stored.HeaderLines = message.Headers.Lines();
  const bool html = IsHtmlMessage(stored.BodyLines, stored.HeaderLines, !info.ReDownload);
  record.MessageType = html ? "HTML" : "TEXT";
  // The re-downloaded copy always keeps its body in ".msg".
  stored.Html = html && !info.ReDownload;
  if (info.HeaderOnly && !info.ReDownload) {
    stored.BodyLines = {SkipNotice(info.SkipSizeKilobytes, info.SkipMessageSize)};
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
         {QString::fromStdString(base_name + ".htm"), QString::fromStdString(base_name + ".txt")}});
  }
  return false;
}
