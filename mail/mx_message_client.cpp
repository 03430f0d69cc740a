#include "mail/mx_message_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "mail/mx_body_choice.h"
#include "mail/mx_body_text.h"
#include "mail/mx_charset.h"
#include "mail/mx_coders.h"
#include "mail/mx_encoded_words.h"
#include "mail/mx_message.h"
#include "mail/mx_message_coder.h"
#include "mail/mx_message_coder_mime.h"
#include "mail/mx_mime_parameters.h"
#include "mail/mx_outgoing_text.h"
#include "mail/mx_text.h"

namespace {

// Cuts text into lines the way a string list takes a text: at CR LF, LF or CR; a line
// break at the very end adds no empty line. A stray NUL is dropped: it never ends the text.
TStringList SplitTextLines(std::string text) {
  std::erase(text, '\0');
  TStringList lines;
  const std::size_t end = text.size();
  std::size_t start = 0;
  while (start < end) {
    std::size_t at = start;
    while (at < end && text[at] != '\r' && text[at] != '\n') ++at;
    lines.emplace_back(text, start, at - start);
    if (at < end && text[at] == '\r') ++at;
    if (at < end && text[at] == '\n') ++at;
    start = at;
  }
  return lines;
}

// The decoded bytes of a text part: held whole up to `bound` (0: no bound); beyond it, cut
// into lines as they come, the way SplitTextLines cuts them, into a spill file. Text of a
// wide charset (or one that starts with a byte-order mark) holds NULs and line-break bytes
// inside its characters: it is converted to UTF-8 piece by piece before it is cut, so
// that it keeps the same bound as every other text.
class TextPartTarget : public TMxPartTarget {
 public:
  TextPartTarget(std::size_t bound, TMxSpilledLines& spill, std::string charset)
      : bound_(bound), spill_(spill), charset_(std::move(charset)) {}
  void Write(std::string_view bytes) override {
    if (!spill_.Active()) {
      data.append(bytes);
      if (bound_ > 0 && data.size() > bound_) StartSpill();
      return;
    }
    Take(bytes);
  }
  // The last line of a spilled text, when the text did not end with a line break.
  void Finish() {
    if (decoder_) {
      std::string rest;
      decoder_->Finish(rest);
      Split(rest);
    }
    if (spill_.Active() && !current_.empty()) spill_.Add(current_);
    current_.clear();
  }
  // Whether the spilled lines are UTF-8 already.
  bool Converted() const { return decoder_ != nullptr; }
  std::string data;

 private:
  void StartSpill() {
    std::size_t mark_length = 0;
    if (IsWideCharset(charset_) || !ByteOrderMark(data, mark_length).empty()) {
      decoder_ = std::make_unique<BodyBytesDecoder>(charset_);
    }
    TStringList none;
    spill_.Start(none);
    std::string held;
    held.swap(data);
    Take(held);
  }
  void Take(std::string_view bytes) {
    if (!decoder_) {
      Split(bytes);
      return;
    }
    // In slices, so that the converted text held at a time stays small whatever comes.
    constexpr std::size_t kSlice = 64 * 1024;
    for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
      converted_.clear();
      decoder_->Add(bytes.substr(at, kSlice), converted_);
      Split(converted_);
    }
  }
  void Split(std::string_view bytes) {
    for (const char c : bytes) {
      if (c == '\0') continue;
      if (c == '\n' && pending_cr_) {
        pending_cr_ = false;
        continue;
      }
      pending_cr_ = c == '\r';
      if (c == '\r' || c == '\n') {
        spill_.Add(current_);
        current_.clear();
      } else {
        current_.push_back(c);
      }
    }
  }

  std::size_t bound_;
  TMxSpilledLines& spill_;
  std::string charset_;
  std::unique_ptr<BodyBytesDecoder> decoder_;
  std::string converted_;
  std::string current_;
  bool pending_cr_ = false;
};

// A message whose own header makes it an attachment but whose body is empty: the attachment
// is kept, empty, as an empty part of a multipart is.
void KeepEmptyAttachment(TMxMessage& message) {
  TMxMessageDecoderMIME reader(message);
  reader.DecidePartType(message.ContentType, message.ContentDisposition);
  std::string path;
  TMxFileTarget file(CreateTempFile(path), path);
  file.Close();
  TMxAttachment& part = message.MessageParts.NewAttachment(path);
  part.IsTempFile = true;
  part.Filename = reader.Filename;
}

// Whether a part read as text lies in a multipart/alternative.
bool InAlternative(const TMxMessage& message, int parent) {
  const std::string container =
      parent >= 0 ? message.MessageParts[parent].ContentType() : message.ContentType;
  return MimeMediaType(container) == "multipart/alternative";
}

// Whether a part read as text inside a multipart/alternative is a form of the text the
// program cannot show as a body (text/calendar, ...): the program shows plain text and
// HTML, and text/enriched, turned into plain text, where no plain text or HTML came before
// it. Such an alternative is kept as an attachment, so that the readable one is the body
// and nothing of the message is lost. `readable_before`: a part of plain text or HTML (or a
// multipart, which may hold them) came earlier in the same alternative.
bool IsUnshownAlternative(const TMxMessage& message, int parent, const TMxMessageDecoder& reader,
                          bool readable_before) {
  if (reader.PartType != mcptText || !InAlternative(message, parent)) return false;
  const std::string type = MimeMediaType(reader.HeaderValue("Content-Type"));
  if (type == "text/enriched") return readable_before;
  // No media type (or an unreadable one) is text/plain; a multipart holds the forms.
  return !type.empty() && type != "text/plain" && type != "text/html" &&
         type.rfind("multipart/", 0) != 0 && type.rfind("message/", 0) != 0;
}

// Whether an attachment holds a calendar object (an invitation and its answers).
bool IsCalendarAttachment(const TMxAttachment& part) {
  const std::string type = MimeMediaType(part.ContentType());
  const std::string name = LowerAscii(part.Filename);
  return type == "text/calendar" || type == "application/ics" ||
         (name.size() > 4 && name.compare(name.size() - 4, 4, ".ics") == 0);
}

// Calendar programs send an invitation twice: as an alternative of the text and as an
// ".ics" attachment. The alternative kept as an attachment (`from_alternatives`, indexes in
// order) goes again when the message holds the invitation as an attachment of its own.
void DropRepeatedCalendars(TMxMessage& message, const std::vector<int>& from_alternatives) {
  TMxMessageParts& parts = message.MessageParts;
  bool calendar_attached = false;
  for (int i = 0; i < parts.Count() && !calendar_attached; ++i) {
    const auto* file = dynamic_cast<const TMxAttachment*>(&parts[i]);
    calendar_attached =
        file != nullptr && IsCalendarAttachment(*file) &&
        std::find(from_alternatives.begin(), from_alternatives.end(), i) == from_alternatives.end();
  }
  if (!calendar_attached) return;
  for (auto at = from_alternatives.rbegin(); at != from_alternatives.rend(); ++at) {
    const int index = *at;
    const auto* file = dynamic_cast<const TMxAttachment*>(&parts[index]);
    if (file == nullptr || !IsCalendarAttachment(*file)) continue;
    parts.Delete(index);
    // An attachment holds no parts: only the indexes of the multiparts after it move.
    for (int i = index; i < parts.Count(); ++i) {
      if (parts[i].ParentPart > index) --parts[i].ParentPart;
    }
  }
}

// Which part opened each multipart boundary met while a message is read, so that every
// part can name the multipart it lies in.
class MultipartParts {
 public:
  // The part index of the multipart whose boundary is on top of `stack`; -1 for the
  // message's own multipart or none.
  int ParentOf(const TMxMIMEBoundary& stack) const {
    const auto found = opened_.find(stack.GetBoundary());
    return found == opened_.end() ? -1 : found->second;
  }
  // The part at `index` opened the multipart of `boundary`.
  void Opened(const std::string& boundary, int index) { opened_[boundary] = index; }

 private:
  std::map<std::string, int> opened_;
};

// Ends the read (or write) work session on every path.
class WorkSession {
 public:
  WorkSession(TMxTCPConnection& connection, TWorkMode mode) : connection_(connection), mode_(mode) {
    connection_.BeginWork(mode_);
  }
  ~WorkSession() { connection_.EndWork(mode_); }
  WorkSession(const WorkSession&) = delete;
  WorkSession& operator=(const WorkSession&) = delete;

 private:
  TMxTCPConnection& connection_;
  TWorkMode mode_;
};

// Writes one text part inside a multipart. An outgoing (TransferEncoded) message labels it
// with its text type and UTF-8 and writes it in the transfer encoding its lines need.
void WriteTextPart(TMxMessageClient& client, TMxText& part, TTransfer transfer,
                   bool transfer_encoded) {
  if (transfer_encoded) {
    const TMxBodyTransfer body_transfer = ChooseBodyTransfer(part.Body);
    client.WriteHeaderLine("Content-Type: " + BodyTextType(part.ContentType()) +
                           "; charset=" + kMxOutgoingCharset);
    client.WriteHeaderLine(std::string("Content-Transfer-Encoding: ") +
                           BodyTransferName(body_transfer));
    for (const std::string& line : part.ExtraHeaders) client.WriteHeaderLine(line);
    client.WriteLn("");
    for (const std::string& line : EncodeBodyLines(part.Body, body_transfer))
      client.WriteDataLine(line);
    // The line break before the next boundary belongs to the boundary: the text keeps its own.
    client.WriteLn("");
    return;
  }
  if (part.ContentType().empty()) part.SetContentType("text/plain");
  if (part.ContentTransfer().empty()) part.SetContentTransfer("quoted-printable");
  client.WriteHeaderLine("Content-Type: " + part.ContentType());
  client.WriteHeaderLine("Content-Transfer-Encoding: " + part.ContentTransfer());
  for (const std::string& line : part.ExtraHeaders) client.WriteHeaderLine(line);
  client.WriteLn("");
  if (IsQuotedPrintableEncoding(part.ContentTransfer())) {
    TMxEncoderQuotedPrintable encoder;
    ForEachTextLine(part.Body, part.BodySpill, [&](const std::string& line) {
      std::string encoded = encoder.Encode(line + "\r\n");
      if (transfer == iso2022jp) encoded = Encode2022JP(encoded);
      // Every physical line of the encoded text is dot-stuffed, soft-broken ones included,
      // so no line of the data can read as the end of the message.
      std::size_t start = 0;
      while (start < encoded.size()) {
        std::size_t end = encoded.find("\r\n", start);
        std::size_t next = end == std::string::npos ? encoded.size() : end + 2;
        if (encoded[start] == '.') client.Write(".");
        client.Write(encoded.substr(start, next - start));
        start = next;
      }
    });
  } else {
    ForEachTextLine(part.Body, part.BodySpill,
                    [&](const std::string& line) { client.WriteDataLine(line); });
  }
  client.WriteLn("");
}

}  // namespace

TMxMessageClient::TMxMessageClient() = default;

TMxMessageClient::~TMxMessageClient() = default;

// ---------------------------------------------------------------------------------------
// Connecting and disconnecting

void TMxMessageClient::ConnectAndRun(int timeout_ms, const std::function<void()>& dialogue) {
  ConnectSocket(timeout_ms);
  try {
    RestoreReadTimeout();
    if (ReplyTimeoutFromConnect && ReadTimeout == 0 && timeout_ms > 0) {
      saved_read_timeout_ = ReadTimeout;
      read_timeout_borrowed_ = true;
      ReadTimeout = timeout_ms;
    }
    if (SecurityMode == smTLS) StartTLS(timeout_ms);
    dialogue();
  } catch (...) {
    // The caller must see the failure that stopped the dialogue, not one of the clean-up.
    try {
      Disconnect();
    } catch (const std::exception&) {
    }
    throw;
  }
}

void TMxMessageClient::Disconnect() {
  const auto close = [this] {
    DisconnectSocket();
    RestoreReadTimeout();
    ConnectionClosed();
  };
  try {
    if (Connected()) WriteLn("QUIT");
  } catch (...) {
    close();
    throw;
  }
  close();
}

void TMxMessageClient::RestoreReadTimeout() {
  if (read_timeout_borrowed_) {
    ReadTimeout = saved_read_timeout_;
    read_timeout_borrowed_ = false;
  }
}

// ---------------------------------------------------------------------------------------
// Reading

std::string TMxMessageClient::ReceiveHeader(TMxMessage& message, const std::string& delimiter) {
  WorkSession work(*this, wmRead);
  std::string line;
  for (;;) {
    line = ReadLn();
    if (line == delimiter) break;
    if (delimiter.empty() && line == ".") break;
    if (!line.empty()) message.Headers.Add(line);
  }
  message.ProcessHeaders();
  return line;
}

void TMxMessageClient::ReceiveBody(TMxMessage& message, const std::string& delimiter) {
  if (message.NoDecode) {
    Capture(message.Body, delimiter, true);
    return;
  }
  WorkSession work(*this, wmRead);
  // Body lines outside parts go to a spill file once they pass the bound.
  std::size_t body_bytes = 0;
  const auto add_body_line = [&](std::string line) {
    if (message.BodySpill.Active()) {
      message.BodySpill.Add(line);
      return;
    }
    body_bytes += line.size() + 2;
    message.Body.push_back(std::move(line));
    if (SpillTextBeyond > 0 && body_bytes > SpillTextBeyond) message.BodySpill.Start(message.Body);
  };
  bool message_end = false;
  bool body_empty = true;
  MultipartParts multiparts;
  std::vector<int> alternatives_kept;   // unshown alternatives kept as attachments
  std::set<int> readable_alternatives;  // alternatives (by parent) with plain text or HTML
  std::optional<std::string> given_back;
  while (!message_end) {
    std::string line;
    if (given_back) {
      line = std::move(*given_back);
      given_back.reset();
    } else {
      line = ReadLn();
    }
    if (line == delimiter) {
      if (body_empty && TMxMessageDecoderMIME::IsAttachmentByItself(message)) {
        KeepEmptyAttachment(message);
      }
      break;
    }
    body_empty = false;
    // The closing line of a multipart whose last part was itself a multipart.
    if (TMxMessageDecoderMIME::EndsMultipart(message, line)) continue;
    std::unique_ptr<TMxMessageDecoder> reader = TMxMessageDecoderList::CheckForStart(message, line);
    if (!reader) {
      if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
      add_body_line(std::move(line));
      continue;
    }
    const std::string start_line = line;
    while (reader) {
      reader->SetSource(this);
      // The multipart the part lies in is the one whose boundary is on top before its
      // header is read; the part's own boundary, when it is a multipart, comes on top.
      const int parent = multiparts.ParentOf(message.MIMEBoundary);
      const int levels_before = message.MIMEBoundary.Count();
      reader->ReadHeader();
      const bool opens_multipart = message.MIMEBoundary.Count() > levels_before;
      if (!reader->EnclosingMessages.empty() && reader->PartType != mcptUnknown) {
        for (const TStringList& header : reader->EnclosingMessages) {
          TMxText& heading = message.MessageParts.NewText(EnclosedMessageHeading(header));
          heading.ParentPart = parent;
          heading.BodyIsUtf8 = true;
        }
      }
      if (opens_multipart) {
        multiparts.Opened(message.MIMEBoundary.GetBoundary(), message.MessageParts.Count());
      }
      if (IsUnshownAlternative(message, parent, *reader, readable_alternatives.count(parent) > 0)) {
        reader->PartType = mcptAttachment;
        reader->Filename = FileNameForMediaType(MimeMediaType(reader->HeaderValue("Content-Type")));
        alternatives_kept.push_back(message.MessageParts.Count());
      } else if (reader->PartType == mcptText && InAlternative(message, parent) &&
                 MimeMediaType(reader->HeaderValue("Content-Type")) != "text/enriched") {
        readable_alternatives.insert(parent);
      }
      std::unique_ptr<TMxMessageDecoder> next;
      switch (reader->PartType) {
        case mcptUnknown:
          if (!reader->HeaderEndedMessage) throw EMxException("Unknown Message Part Type.");
          // The message ended inside a part header: what was read of it stays as body
          // text, so that the message can still be stored; the caller logs the problem.
          for (std::string& header_line : reader->HeaderLinesRead) {
            if (header_line.size() >= 2 && header_line[0] == '.' && header_line[1] == '.') {
              header_line.erase(0, 1);
            }
            add_body_line(std::move(header_line));
          }
          message.ReadProblem =
              "The message ends inside the header of a part; what was read of that header is "
              "kept as body text.";
          message_end = true;
          break;
        case mcptText: {
          TMxText& part = message.MessageParts.NewText();
          part.ParentPart = parent;
          part.SetContentType(reader->HeaderValue("Content-Type"));
          part.SetContentTransfer(reader->HeaderValue("Content-Transfer-Encoding"));
          // UTF-16 and UTF-32 hold NULs and line-break bytes inside their characters: such
          // text is decoded before it is cut into lines.
          const std::string charset = TextPartCharset(part, message);
          part.DeclaredCharset = charset;
          part.DeclaredHtml = IsHtmlTextPart(part, message);
          part.DeclaredEnriched = IsEnrichedTextPart(part, message);
          TextPartTarget text(SpillTextBeyond, part.BodySpill, charset);
          next = reader->ReadBody(text, message_end);
          text.Finish();
          std::size_t mark_length = 0;
          if (part.BodySpill.Active()) {
            // Cut into lines as it came, converted already when it had to be.
            part.BodyIsUtf8 = text.Converted();
          } else if (IsWideCharset(charset) || !ByteOrderMark(text.data, mark_length).empty()) {
            part.Body = SplitTextLines(BodyBytesToUtf8(text.data, charset));
            part.BodyIsUtf8 = true;
          } else {
            part.Body = SplitTextLines(std::move(text.data));
          }
          break;
        }
        case mcptAttachment: {
          std::string path;
          int fd = AttachmentFiles ? AttachmentFiles(reader->Filename, path) : -1;
          if (fd < 0) fd = CreateTempFile(path);
          TMxFileTarget file(fd, path);
          try {
            next = reader->ReadBody(file, message_end);
            file.Close();
          } catch (...) {
            // The part was not read to its end: no part owns the file, so it goes.
            ::unlink(path.c_str());
            throw;
          }
          if (reader->NotAPart) {
            ::unlink(path.c_str());
            if (start_line.size() >= 2 && start_line[0] == '.' && start_line[1] == '.') {
              add_body_line(start_line.substr(1));
            } else {
              add_body_line(start_line);
            }
            if (reader->HasGivenBackLine) given_back = reader->GivenBackLine;
            break;
          }
          TMxAttachment& part = message.MessageParts.NewAttachment(path);
          part.IsTempFile = true;
          part.ParentPart = parent;
          part.SetContentType(reader->HeaderValue("Content-Type"));
          part.SetContentTransfer(reader->HeaderValue("Content-Transfer-Encoding"));
          part.SetContentDisposition(reader->HeaderValue("Content-Disposition"));
          part.Filename = reader->Filename;
          break;
        }
      }
      reader = std::move(next);
    }
  }
  if (!alternatives_kept.empty()) DropRepeatedCalendars(message, alternatives_kept);
}

// ---------------------------------------------------------------------------------------
// Writing

void TMxMessageClient::WriteDataLine(const std::string& line) {
  // Each piece between line breaks goes out as a line of its own, dot-stuffed, in one
  // write. The breaks are looked for in one pass over the line, and the line is put
  // together in a buffer that this thread keeps for the next line.
  thread_local std::string out;
  const char* data = line.data();
  const std::size_t size = line.size();
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
    out.clear();
    if (end > start && data[start] == '.') out.push_back('.');
    out.append(data + start, end - start).append("\r\n");
    Write(out);
    if (end == size) return;
    start = end + 1;
    if (data[end] == '\r' && start < size && data[start] == '\n') ++start;
    if (start >= size) return;
  }
}

void TMxMessageClient::WriteHeaderLine(const std::string& line) {
  if (line.find_first_of("\r\n") == std::string::npos && (line.empty() || line[0] != '.')) {
    WriteLn(line);
    return;
  }
  std::string clean = line;
  std::replace(clean.begin(), clean.end(), '\r', ' ');
  std::replace(clean.begin(), clean.end(), '\n', ' ');
  if (!clean.empty() && clean[0] == '.') clean.insert(0, 1, '.');
  WriteLn(clean);
}

void TMxMessageClient::SendMsg(TMxMessage& message, bool headers_only) {
  if (message.NoEncode) {
    for (const std::string& line : message.Headers) WriteHeaderLine(line);
    WriteLn("");
    if (!headers_only) WriteBodyText(message);
    return;
  }
  SendHeader(message);
  WriteLn("");
  if (!headers_only) SendBody(message);
}

void TMxMessageClient::SendHeader(TMxMessage& message) {
  TMxHeaderList header = message.GenerateHeader();
  for (const std::string& line : header) WriteHeaderLine(line);
}

void TMxMessageClient::WriteBodyText(TMxMessage& message) {
  ForEachTextLine(message.Body, message.BodySpill,
                  [&](const std::string& line) { WriteDataLine(line); });
}

void TMxMessageClient::SendBody(TMxMessage& message) {
  TTransfer transfer = bit8;
  char letter = 'B';
  std::string charset;
  InitializeISO(transfer, letter, charset);
  WorkSession work(*this, wmWrite);
  TMxMessageParts& parts = message.MessageParts;
  const bool mime = message.Encoding() == meMIME;
  // Every text part, each after a "--" + `boundary` line (and followed by an empty line
  // when `blank_after`), then the closing "--" + `boundary` + "--" line.
  auto write_text_parts = [&](const std::string& boundary, bool blank_after) {
    for (int i = 0; i < parts.Count(); ++i) {
      auto* text = dynamic_cast<TMxText*>(&parts.GetItem(i));
      if (text == nullptr) continue;
      WriteLn("--" + boundary);
      DoStatus("Encoding text");
      WriteTextPart(*this, *text, transfer, message.TransferEncoded);
      if (blank_after && !message.TransferEncoded) WriteLn("");
    }
    WriteLn("--" + boundary + "--");
  };

  if (parts.AttachmentCount == 0) {
    // A text part is never left out: one text part is written in the multipart layout
    // its multipart/alternative header announces.
    if (parts.TextPartCount < 1) {
      DoStatus("Encoding text");
      if (message.TransferEncoded) {
        for (const std::string& line :
             EncodeBodyLines(message.Body, ChooseBodyTransfer(message.Body)))
          WriteDataLine(line);
      } else if (transfer == iso2022jp) {
        ForEachTextLine(message.Body, message.BodySpill,
                        [&](const std::string& line) { WriteDataLine(Encode2022JP(line)); });
      } else {
        WriteBodyText(message);
      }
    } else {
      WriteLn("This is a multi-part message in MIME format");
      WriteLn("");
      write_text_parts(message.TransferEncoded ? message.OuterBoundary : kMxOuterBoundary, false);
    }
    return;
  }

  const std::string outer = message.TransferEncoded      ? message.OuterBoundary
                            : parts.RelatedPartCount > 0 ? kMxRelatedBoundary
                                                         : kMxOuterBoundary;
  const std::string alternative =
      message.TransferEncoded ? message.AlternativeBoundary : kMxAlternativeBoundary;
  if (mime) {
    WriteLn("This is a multi-part message in MIME format");
    WriteLn("");
    WriteLn("--" + outer);
  } else {
    WriteBodyText(message);
    WriteLn("");
  }
  if (parts.TextPartCount >= 2) {
    WriteLn("Content-Type: multipart/alternative; ");
    WriteLn("        boundary=\"" + alternative + "\"");
    WriteLn("");
    write_text_parts(alternative, true);
  } else if (mime && message.TransferEncoded) {
    const TMxBodyTransfer body_transfer = ChooseBodyTransfer(message.Body);
    WriteLn("Content-Type: " + BodyTextType(message.ContentType) +
            "; charset=" + kMxOutgoingCharset);
    WriteLn(std::string("Content-Transfer-Encoding: ") + BodyTransferName(body_transfer));
    WriteLn("");
    for (const std::string& line : EncodeBodyLines(message.Body, body_transfer))
      WriteDataLine(line);
  } else if (mime) {
    WriteLn("Content-Type: text/plain");
    WriteLn("Content-Transfer-Encoding: 7bit");
    WriteLn("");
    WriteBodyText(message);
  }
  for (int i = 0; i < parts.Count(); ++i) {
    auto* attachment = dynamic_cast<TMxAttachment*>(&parts.GetItem(i));
    if (attachment == nullptr) continue;
    DoStatus("Encoding attachment");
    if (mime) {
      WriteLn("");
      WriteLn("--" + outer);
      if (attachment->ContentTransfer().empty()) attachment->SetContentTransfer("base64");
      if (attachment->ContentDisposition().empty()) attachment->SetContentDisposition("attachment");
      if (attachment->ContentTransfer() == "base64" && attachment->ContentType().empty()) {
        attachment->SetContentType("application/octet-stream");
      }
      std::string name = attachment->Filename;
      // Outgoing mail keeps the whole name: on this system ":" and "\\" are letters of it.
      const std::size_t cut = message.TransferEncoded ? name.rfind('/') : name.find_last_of("\\:");
      if (cut != std::string::npos) name = name.substr(cut + 1);
      if (message.TransferEncoded) {
        for (const std::string& line :
             AttachmentHeaderLines(attachment->ContentType(), attachment->ContentTransfer(),
                                   attachment->ContentDisposition(), name, letter))
          WriteHeaderLine(line);
      } else {
        WriteHeaderLine("Content-Type: " + attachment->ContentType() + ";");
        WriteHeaderLine("        name=\"" + name + "\"");
        WriteHeaderLine("Content-Transfer-Encoding: " + attachment->ContentTransfer());
        WriteHeaderLine("Content-Disposition: " + attachment->ContentDisposition() + ";");
        WriteHeaderLine("        filename=\"" + name + "\"");
      }
      for (const std::string& line : attachment->ExtraHeaders) WriteHeaderLine(line);
      WriteLn("");
    }
    std::error_code size_error;
    const std::uintmax_t file_size =
        MeasureOnly ? std::filesystem::file_size(attachment->StoredPath, size_error) : 0;
    if (MeasureOnly && !size_error && SameTextIgnoringCase(message.AttachmentEncoding(), "MIME")) {
      // 57 bytes a line of 76 characters and CR LF; the last line shorter.
      const std::uintmax_t full = file_size / 57;
      const std::uintmax_t rest = file_size % 57;
      std::uintmax_t filler = full * 78 + (rest > 0 ? (rest + 2) / 3 * 4 + 2 : 0);
      static const std::string kBlock(65536, 'A');
      while (filler > 0) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uintmax_t>(filler, kBlock.size()));
        Write(kBlock.data(), piece);
        filler -= piece;
      }
    } else {
      attachment->Encode(*this);
    }
    WriteLn("");
  }
  if (mime) WriteLn("--" + outer + "--");
}
