// Storing a received message: the steps on the check job's worker (the scratch file and
// its digest, the text parts unfolded into the body, the attachments saved into the shared
// attachment folder) and the record built from the message (folder, identity fields,
// texts, size, message type, the skip notice of a message fetched as header only). The
// record is written by the mail store (TMailStore::StoreNew / StoreReplaced), and an
// HTML body is handed to the HTML-to-text converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mail/mx_body_choice.h"
#include "store/mail_store.h"
#include "store/message_store.h"
#include "store/record_date.h"

class TMxMessage;

// The most attachment files one received message saves; a message of many thousand parts
// would otherwise fill the attachment folder.
inline constexpr std::size_t kMaxSavedAttachments = 1000;

// What the worker prepared for one fetched message.
struct TPreparedMessage {
  std::string Digest;  // MessageDigest of the scratch file; empty when it could not be taken
  std::vector<std::string> AttachmentPaths;
  std::size_t AttachmentsLeftOut = 0;  // attachments beyond kMaxSavedAttachments
  bool HtmlBody = false;               // the body is an HTML part of the message
  // What the message says its body is; only where it says nothing do the tags in the body
  // decide (IsHtmlMessage).
  TMxBodyKind BodyKind = TMxBodyKind::Unknown;
};

// Worker steps: takes the digest of the message as the message writer writes it; converts
// its text to UTF-8 (TextToUtf8); makes the message's body its body text (ChooseBodyText:
// one alternative of each multipart/alternative, plain parts beside HTML ones as HTML);
// saves every attachment part through the store (cleaned, free name in the attachment
// folder), at most kMaxSavedAttachments of them, noting in the body how many more were left
// out. Raises EMxException when an attachment cannot be written.
TPreparedMessage PrepareReceivedMessage(TMxMessage& message, TMailStore& store);

// Whether the message is HTML: some body line, upper-cased, holds an HTML, HEAD, TITLE or
// BODY tag; with `look_at_headers` also when some header line, lower-cased, holds both
// "html" and "content".
bool IsHtmlMessage(const std::vector<std::string>& body_lines,
                   const std::vector<std::string>& header_lines, bool look_at_headers);

// The body line that says how many attachments were not saved.
std::string AttachmentsLeftOutNotice(std::size_t count);

// The body of a message fetched as header only.
std::string SkipNotice(std::int64_t kilobytes, int skip_message_size);
// The same for a message whose header the server refused as well.
std::string HeaderlessSkipNotice(std::int64_t kilobytes, int skip_message_size);
// The subject of such a message's record.
std::string HeaderlessSubject(std::int64_t kilobytes);

// What the check knows of a message beyond the message object.
struct TReceivedInfo {
  bool Spam = false;
  bool Filtered = false;
  bool DeletedOnServer = false;  // deleted as spam or filtered while it was stored
  bool HeaderOnly = false;
  // Fetched as header only, and the server refused the header too: the record notes the
  // message with its size, so the user can ask for it.
  bool HeaderMissing = false;
  bool UidlSupported = false;
  std::string MessageUIDL;  // its record form (UidlForm)
  // The digest of the whole message as the server sent it (empty when not fetched whole):
  // without UIDL it is the record's UIDL, so that a later walk that can only fetch the
  // whole message knows it for certain.
  std::string WholeDigest;
  std::int64_t SizeOctets = 0;         // the LIST size taken for the record
  std::int64_t SkipSizeKilobytes = 0;  // the size the size limit looked at
  int SkipMessageSize = 0;             // "SkipMessageSize"
  bool ReDownload = false;             // the re-download's record (always "IN", ".msg")
};

// The record and files of a received message, without the file-name fields. The
// message's body moves into the result.
TMessageToStore BuildReceivedMessage(TMxMessage& message, const TPreparedMessage& prepared,
                                     const TReceivedInfo& info);

// Starts the HTML-to-text converter for a stored HTML body without waiting, through the
// dialog service (main thread): "HTMLtoTXT" <base>.htm <base>.txt, an argument list and no
// shell; while a few converters run already it waits its turn (HtmlToTextQueue). A
// missing converter starts nothing and reports nothing. Returns whether it was started or
// queued.
bool StartHtmlToText(const std::string& program_folder, const std::string& base_name);
