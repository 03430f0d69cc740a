#include "mail/mx_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <typeinfo>

#include "mail/mx_charset.h"
#include "mail/mx_dates.h"
#include "mail/mx_message_client.h"
#include "mail/mx_message_coder.h"
#include "mail/mx_mime_parameters.h"
#include "mail/mx_outgoing_text.h"
#include "mail/mx_stream_io.h"
#include "mail/mx_text.h"

namespace {

// The text after the last "\", "/" or ":" of a path.
std::string FileNamePart(const std::string& path) {
  std::size_t at = path.find_last_of("\\/:");
  return at == std::string::npos ? path : path.substr(at + 1);
}

TMxMessagePriority PriorityFromHeader(const std::string& value) {
  std::string lower = LowerAscii(value);
  if (lower.find("urgent") != std::string::npos) return mpHigh;
  if (lower.find("non-priority") != std::string::npos) return mpLow;
  std::string number = TrimHeaderText(value);
  std::size_t blank = number.find(' ');
  if (blank != std::string::npos) number = TrimHeaderText(number.substr(0, blank));
  int64_t n = ParseDecimal(number, -kMxHeaderNumberLimit, kMxHeaderNumberLimit).value_or(3);
  // Numbers outside 1 to 5 keep to the nearest end of the scale.
  if (n < 1) n = 1;
  if (n > 5) n = 5;
  return static_cast<TMxMessagePriority>(n - 1);
}

// Parses an address header into a list; a part the parser refuses leaves the addresses
// found before it, so that an odd header never stops a message from being read.
void ParseAddressList(TMxEMailAddressList& list, const std::string& text) {
  try {
    list.SetEMailAddresses(text);
  } catch (const EMxEmailParseError&) {
  }
}

void ParseAddress(TMxEMailAddressItem& item, const std::string& text) {
  try {
    item.SetText(text);
  } catch (const EMxEmailParseError&) {
  }
}

// The sender of a From header: its first mailbox when it lists several ("a@x, b@y"), the
// first with an address when an unquoted comma split a display name; the whole text as one
// address when the list yields none.
void ParseSender(TMxEMailAddressItem& item, const std::string& text) {
  // Without a list separator the text is one mailbox (the common case, parsed directly).
  if (text.find_first_of(",;:") == std::string::npos) {
    ParseAddress(item, text);
    return;
  }
  TMxEMailAddressList list;
  ParseAddressList(list, text);
  for (int i = 0; i < list.Count(); ++i) {
    if (list[i].Address.find('@') != std::string::npos) {
      item.Assign(list[i]);
      return;
    }
  }
  if (list.Count() > 0) {
    item.Assign(list[0]);
    return;
  }
  ParseAddress(item, text);
}

// Header text as UTF-8: 8-bit bytes sent without encoded words taken as UTF-8 when they
// are valid UTF-8, as Windows-1252 otherwise, then the encoded words decoded.
std::string DecodedHeaderText(const std::string& value) {
  return DecodeHeader(HeaderBytesToUtf8(value));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Parts

TMxMessagePart::~TMxMessagePart() = default;

void TMxMessagePart::Assign(const TMxMessagePart& source) {
  if (typeid(source) != typeid(*this)) {
    throw EMxException(std::string("Cannot assign a ") + source.ClassName() + " to a " +
                       ClassName());
  }
  if (&source == this) return;
  SetContentTransfer(source.ContentTransfer());
  SetContentType(source.ContentType());
  ExtraHeaders.Assign(source.ExtraHeaders);
}

TMxText::TMxText(TMxMessageParts& collection, const TStringList* lines)
    : TMxMessagePart(collection) {
  if (lines != nullptr) Body = *lines;
}

void TMxText::Assign(const TMxMessagePart& source) {
  TMxMessagePart::Assign(source);
  if (&source != this) Body = static_cast<const TMxText&>(source).Body;
}

TMxAttachment::TMxAttachment(TMxMessageParts& collection, const std::string& path)
    : TMxMessagePart(collection), Filename(FileNamePart(path)), StoredPath(path) {}

TMxAttachment::~TMxAttachment() {
  if (IsTempFile && !StoredPath.empty()) ::unlink(StoredPath.c_str());
}

void TMxAttachment::Assign(const TMxMessagePart& source) {
  TMxMessagePart::Assign(source);
  if (&source == this) return;
  const auto& other = static_cast<const TMxAttachment&>(source);
  SetContentDisposition(other.ContentDisposition());
  Filename = other.Filename;
}

bool TMxAttachment::SaveToFile(const std::string& target) const {
  int in = ::open(StoredPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw EMxException("Error saving attachment.");
  // O_EXCL: an existing target is never touched.
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    throw EMxException("Error saving attachment.");
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    const char* data = buffer;
    std::size_t left = static_cast<std::size_t>(got);
    while (left > 0 && ok) {
      ssize_t put = ::write(out, data, left);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        break;
      }
      data += put;
      left -= static_cast<std::size_t>(put);
    }
    if (!ok) break;
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(target.c_str());
    throw EMxException("Error saving attachment.");
  }
  return true;
}

void TMxAttachment::Encode(TMxTCPConnection& connection) const {
  std::unique_ptr<TMxMessageEncoder> encoder = Collection().MessageEncoderInfo().CreateEncoder();
  encoder->Filename = Filename;
  encoder->Encode(StoredPath, connection);
}

TMxMessageParts::TMxMessageParts() {
  SetAttachmentEncoding("MIME");
}

TMxMessageParts::~TMxMessageParts() = default;

TMxText& TMxMessageParts::NewText(const TStringList* lines) {
  auto part = std::unique_ptr<TMxText>(new TMxText(*this, lines));
  TMxText& result = *part;
  parts_.push_back(std::move(part));
  return result;
}

TMxAttachment& TMxMessageParts::NewAttachment(const std::string& path) {
  auto part = std::unique_ptr<TMxAttachment>(new TMxAttachment(*this, path));
  TMxAttachment& result = *part;
  parts_.push_back(std::move(part));
  return result;
}

TMxMessagePart& TMxMessageParts::GetItem(int index) const {
  if (index < 0 || index >= Count()) throw EMxListIndexError(index);
  return *parts_[static_cast<std::size_t>(index)];
}

void TMxMessageParts::Clear() {
  parts_.clear();
}

void TMxMessageParts::Delete(int index) {
  if (index < 0 || index >= Count()) throw EMxListIndexError(index);
  parts_.erase(parts_.begin() + index);
}

void TMxMessageParts::SetAttachmentEncoding(const std::string& name) {
  TMxMessageEncoderInfo& info = TMxMessageEncoderList::ByName(name);
  encoder_info_ = &info;
  attachment_encoding_ = name;
}

void TMxMessageParts::CountParts() {
  TextPartCount = 0;
  AttachmentCount = 0;
  RelatedPartCount = 0;
  for (const auto& part : parts_) {
    if (dynamic_cast<const TMxText*>(part.get()) != nullptr) {
      ++TextPartCount;
    } else if (dynamic_cast<const TMxAttachment*>(part.get()) != nullptr) {
      ++AttachmentCount;
      if (!part->ExtraHeaders.GetValue("Content-ID").empty()) ++RelatedPartCount;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Boundaries

void TMxMIMEBoundary::Push(const std::string& boundary) {
  if (boundary.empty()) return;
  if (!stack_.empty() && SameTextIgnoringCase(stack_.front(), boundary)) return;
  stack_.insert(stack_.begin(), boundary);
}

void TMxMIMEBoundary::Pop() {
  if (!stack_.empty()) stack_.erase(stack_.begin());
}

void TMxMIMEBoundary::PopLevels(int count) {
  if (count <= 0) return;
  const auto n = std::min(static_cast<std::size_t>(count), stack_.size());
  stack_.erase(stack_.begin(), stack_.begin() + static_cast<std::ptrdiff_t>(n));
}

std::string TMxMIMEBoundary::FindBoundary(const std::string& content_type) {
  return UpperAscii(MimeParameter(content_type, "boundary"));
}

std::string TMxMIMEBoundary::FindMultipartBoundary(const std::string& content_type) {
  if (MimeMediaType(content_type).rfind("multipart/", 0) != 0) return std::string();
  return FindBoundary(content_type);
}

// ---------------------------------------------------------------------------------------
// Message

TMxMessage::TMxMessage() {
  Clear();
  encoding_ = meMIME;
}

TMxMessage::~TMxMessage() = default;

void TMxMessage::SetEncoding(TMxMessageEncoding encoding) {
  SetAttachmentEncoding(encoding == meUU ? "UUE" : "MIME");
  encoding_ = encoding;
}

void TMxMessage::SetUseNowForDate(bool use_now) {
  if (use_now) Date = 0;
}

void TMxMessage::Clear() {
  ClearHeader();
  ClearBody();
  // A message object reused for the next message must not carry this one's id.
  MessageId.clear();
}

void TMxMessage::ClearHeader() {
  CCList.Clear();
  BccList.Clear();
  ReplyTo.Clear();
  Recipients.Clear();
  Date = 0;
  From = TMxEMailAddressItem();
  ReceiptRecipient = TMxEMailAddressItem();
  Sender = TMxEMailAddressItem();
  NewsGroups.clear();
  Organization.clear();
  References.clear();
  Subject.clear();
  ContentType.clear();
  CharSet.clear();
  ContentTransferEncoding.clear();
  ContentDisposition.clear();
  Priority = mpNormal;
  Headers.Clear();
  ExtraHeaders.Clear();
  MIMEBoundary.Clear();
}

void TMxMessage::ClearBody() {
  MessageParts.Clear();
  Body.clear();
  ReadProblem.clear();
}

void TMxMessage::DoInitializeISO(TTransfer& transfer, char& letter, std::string& charset) {
  if (OnInitializeISO) OnInitializeISO(transfer, letter, charset);
}

void TMxMessage::ProcessHeaders() {
  ContentType = Headers.GetValue("Content-Type");
  {
    std::string upper = UpperAscii(ContentType);
    std::size_t at = upper.find("CHARSET=");
    CharSet.clear();
    if (at != std::string::npos) {
      std::string rest = upper.substr(at + 8);
      if (!rest.empty() && rest[0] == '"') {
        std::size_t close = rest.find('"', 1);
        CharSet = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      } else {
        CharSet = rest.substr(0, rest.find(';'));
      }
    }
  }
  ContentTransferEncoding = Headers.GetValue("Content-Transfer-Encoding");
  ContentDisposition = Headers.GetValue("Content-Disposition");
  Subject = DecodedHeaderText(Headers.GetValue("Subject"));
  ParseSender(From, DecodedHeaderText(Headers.GetValue("From")));
  MessageId = Headers.GetValue("Message-Id");

  NewsGroups.clear();
  {
    std::string groups = Headers.GetValue("Newsgroups");
    std::string piece;
    bool quoted = false;
    auto flush = [&] {
      std::string trimmed = TrimHeaderText(piece);
      if (!trimmed.empty()) NewsGroups.push_back(trimmed);
      piece.clear();
    };
    for (char c : groups) {
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) {
        flush();
      } else {
        piece.push_back(c);
      }
    }
    flush();
  }

  ParseAddressList(Recipients, DecodedHeaderText(Headers.GetValue("To")));
  ParseAddressList(CCList, DecodedHeaderText(Headers.GetValue("Cc")));
  Organization = HeaderBytesToUtf8(Headers.GetValue("Organization"));
  ParseAddress(ReceiptRecipient, Headers.GetValue("Disposition-Notification-To"));
  if (ReceiptRecipient.GetText().empty()) {
    ParseAddress(ReceiptRecipient, Headers.GetValue("Return-Receipt-To"));
  }
  References = Headers.GetValue("References");
  ParseAddressList(ReplyTo, HeaderBytesToUtf8(Headers.GetValue("Reply-To")));
  Date = GMTToLocalDateTime(Headers.GetValue("Date"));
  ParseAddress(Sender, HeaderBytesToUtf8(Headers.GetValue("Sender")));
  {
    std::string priority = Headers.GetValue("Priority");
    if (priority.empty()) priority = Headers.GetValue("X-Priority");
    Priority = PriorityFromHeader(priority);
  }
  MIMEBoundary.Push(TMxMIMEBoundary::FindMultipartBoundary(ContentType));
}

TMxHeaderList TMxMessage::GenerateHeader() {
  MessageParts.CountParts();
  // With TransferEncoded: the Content-Type and Content-Transfer-Encoding values written.
  std::string header_type;
  std::string header_transfer;
  if (encoding_ == meUU) {
    if (MessageParts.TextPartCount > 0 || MessageParts.RelatedPartCount > 0) {
      throw EMxMessageException("Invalid Encoding. UU only allows Body and Attachments");
    }
  } else if (TransferEncoded) {
    // The header's type is worked out on a copy: ContentType keeps naming the body's type.
    const std::string body_type = ContentType;
    MessageParts.MessageEncoderInfo().InitializeHeaders(*this);
    if (MessageParts.AttachmentCount == 0 && MessageParts.TextPartCount == 0) {
      header_type = BodyTextType(body_type) + "; charset=" + kMxOutgoingCharset;
      header_transfer = BodyTransferName(ChooseBodyTransfer(Body));
    } else {
      header_type = ContentType;
    }
    ContentType = body_type;
  } else {
    MessageParts.MessageEncoderInfo().InitializeHeaders(*this);
    if (!CharSet.empty()) {
      if (!ContentType.empty()) {
        ContentType += ";\r\n\tcharset=\"" + CharSet + "\"";
      } else {
        ContentType = "charset=\"" + CharSet + "\"";
      }
    }
  }

  TTransfer transfer = bit8;
  char letter = 'B';
  std::string charset;
  InitializeISO(transfer, letter, charset);
  DoInitializeISO(transfer, letter, charset);

  TMxHeaderList header;
  if (!Headers.Empty()) header.Assign(Headers);
  header.SetValue("From", EncodeAddressItem(From, letter, transfer, charset));
  header.SetValue("Subject", EncodeHeader(Subject, "", letter, transfer, charset));
  header.SetValue("To", EncodeAddress(Recipients, letter, transfer, charset));
  header.SetValue("Cc", EncodeAddress(CCList, letter, transfer, charset));
  {
    std::string groups;
    for (const std::string& group : NewsGroups) {
      if (!groups.empty()) groups += ",";
      groups += group;
    }
    header.SetValue("Newsgroups", groups);
  }
  if (encoding_ == meMIME && TransferEncoded) {
    header.SetValue("Content-Type", header_type);
    header.SetValue("MIME-Version", "1.0");
    header.SetValue("Content-Transfer-Encoding", header_transfer);
  } else if (encoding_ == meMIME) {
    header.SetValue("Content-Type", ContentType);
    header.SetValue("MIME-Version", MessageParts.Count() > 0 ? "1.0" : "");
    header.SetValue("Content-Transfer-Encoding", ContentTransferEncoding);
  }
  header.SetValue("Sender", TransferEncoded ? EncodeAddressItem(Sender, letter, transfer, charset)
                                            : Sender.GetText());
  header.SetValue("Reply-To", EncodeAddress(ReplyTo, letter, transfer, charset));
  header.SetValue("Organization", EncodeHeader(Organization, "", letter, transfer, charset));
  header.SetValue("Disposition-Notification-To",
                  EncodeAddressItem(ReceiptRecipient, letter, transfer, charset));
  header.SetValue("References", References);
  header.SetValue("Date", DateTimeToInternetStr(Date == 0 ? NowLocal() : Date));
  header.SetValue("X-Priority", std::to_string(static_cast<int>(Priority) + 1));
  header.SetValue("X-Library", "TvMail 9.0.11");
  for (const std::string& line : ExtraHeaders) header.Add(line);
  if (TransferEncoded) {
    // Lines carried from elsewhere (a forwarded header, extra lines) may hold raw 8-bit text.
    for (int i = 0; i < header.Count(); ++i) header.Put(i, EncodeRawHeaderLine(header[i], letter));
  }
  return header;
}

namespace {

// Writes the message text through a fresh client over `io`, in blocks of 32768 bytes, then
// closes `io` so that a failure to finish the file is reported too.
void WriteMessageText(TMxMessage& message, std::unique_ptr<MxIOHandler> io, bool headers_only) {
  TMxMessageClient client;
  client.SetIOHandler(std::move(io));
  client.OpenWriteBuffer(32768);
  try {
    client.SendMsg(message, headers_only);
    if (!headers_only) client.WriteLn(".");
    client.CloseWriteBuffer();
  } catch (...) {
    // What was written before the failure stays written; a second failure while doing so
    // must not hide the first.
    try {
      client.CloseWriteBuffer();
    } catch (const EMxException&) {
      client.CancelWriteBuffer();
    }
    throw;
  }
  client.IOHandler()->Close();
}

}  // namespace

void TMxMessage::SaveToStream(std::ostream& stream, bool headers_only) {
  WriteMessageText(*this, std::make_unique<MxStreamIOHandler>(&stream), headers_only);
  stream.flush();
}

void TMxMessage::SaveToFile(const std::string& path, bool headers_only) {
  ::unlink(path.c_str());
  WriteMessageText(*this, std::make_unique<MxFileIOHandler>(path, MxFileIOHandler::CreateTruncate),
                   headers_only);
}
