// Storing a received message: the steps on the check job's worker (the scratch file and
// its digest, the text parts unfolded into the body, the attachments saved into the shared
// attachment folder) and the record built from the message (folder, identity fields,
// texts, size, message type, the skip notice of a message fetched as header only). The
// record is written by the message store (StoreNewMessage / StoreReplacedMessage), and an
// HTML body is handed to the HTML-to-text converter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/message_store.h"
#include "store/record_date.h"

class TMxAttachment;
class TMxMessage;

// The folder "attach/" of the program folder, shared by every account (ends with "/").
std::string AttachmentFolder(const std::string& program_folder);

// The name an attachment is saved under in `folder`: its own file name without any folder
// part, or, when a file of that name exists, the name with "(" + k + ")" before its
// extension for the smallest free k. A name that is empty or names no file ("", ".",
// "..", a bare folder) is saved as "attachment".
std::string FreeAttachmentName(const std::string& folder, const std::string& file_name);

// Saves the attachment's bytes into `folder` (created when missing) under a free name and
// returns the full path. Two checkers saving the same name at once get different names.
// Raises EMxException when the file cannot be written.
std::string SaveAttachmentInto(const TMxAttachment& attachment, const std::string& folder);

// What the worker prepared for one fetched message.
struct TPreparedMessage {
  std::string Digest;  // MessageDigest of the scratch file; empty when it could not be taken
  std::vector<std::string> AttachmentPaths;
};

// Worker steps: writes the message as a message text file to the account's scratch file,
// takes its digest and deletes it again; appends the body lines of every text part to the
// message's body; saves every attachment part into the attachment folder. Raises
// EMxException when the scratch file or an attachment cannot be written.
TPreparedMessage PrepareReceivedMessage(TMxMessage& message, const std::string& program_folder,
                                        const std::string& account_name);

// Whether the message is HTML: some body line, upper-cased, holds an HTML, HEAD, TITLE or
// BODY tag; with `look_at_headers` also when some header line, lower-cased, holds both
// "html" and "content".
bool IsHtmlMessage(const std::vector<std::string>& body_lines,
                   const std::vector<std::string>& header_lines, bool look_at_headers);

// The body of a message fetched as header only.
std::string SkipNotice(std::int64_t kilobytes, int skip_message_size);

// What the check knows of a message beyond the message object.
struct TReceivedInfo {
  bool Spam = false;
  bool Filtered = false;
  bool DeletedOnServer = false;  // deleted as spam or filtered while it was stored
  bool HeaderOnly = false;
  bool UidlSupported = false;
  std::string MessageUIDL;
  std::int64_t SizeOctets = 0;         // the LIST size taken for the record
  std::int64_t SkipSizeKilobytes = 0;  // the size the size limit looked at
  int SkipMessageSize = 0;             // "SkipMessageSize"
  bool ReDownload = false;             // the re-download's record (always "IN", ".msg")
};

// The record and files of a received message, without the file-name fields.
TMessageToStore BuildReceivedMessage(const TMxMessage& message, const TPreparedMessage& prepared,
                                     const TReceivedInfo& info, const TDateFormats& formats);

// Starts the HTML-to-text converter for a stored HTML body without waiting, through the
// dialog service (main thread): "HTMLtoTXT" <base>.htm <base>.txt, an argument list and no
// shell; while a few converters run already it waits its turn (HtmlToTextQueue). A
// missing converter starts nothing and reports nothing. Returns whether it was started or
// queued.
bool StartHtmlToText(const std::string& program_folder, const std::string& base_name);
