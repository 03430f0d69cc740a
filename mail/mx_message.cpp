/*
 * Implements message parts, the temporary file that body lines can spill to, the stack of MIME
 * boundaries, and TMxMessage's two directions of header work. ProcessHeaders reads values out of
 * Headers into typed fields (charset, addresses, date, priority) and pushes the multipart
 * boundary. GenerateHeader runs the encoder info's header setup, chooses boundaries, and writes
 * the fields back into a copy of Headers, leaving fields named in KeptFields alone; with
 * TransferEncoded it then encodes and folds every line. SaveToStream and SaveToFile send the whole
 * message through a TMxMessageClient over a stream or file handler.
 */
#include "mail/mx_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <typeinfo>

#include "mail/mx_charset.h"
#include "mail/mx_dates.h"
#include "mail/mx_encoded_words.h"
#include "mail/mx_idna.h"
#include "mail/mx_message_client.h"
#include "mail/mx_message_coder.h"
#include "mail/mx_message_coder_mime.h"
#include "mail/mx_mime_parameters.h"
#include "mail/mx_outgoing_text.h"
#include "mail/mx_stream_io.h"
#include "mail/mx_text.h"

namespace {

// The text after the last "/" of a path: the folder part is dropped, the name kept whole.
std::string FileNamePart(const std::string& path) {
  // Example: "/tmp/in/b.txt" gives "b.txt", "b.txt" comes back as it is, and a path ending in "/"
  // gives an empty name.
  std::size_t at = path.rfind('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

TMxMessagePriority PriorityFromHeader(const std::string& value) {
  std::string lower = LowerAscii(value);
  // Words win over numbers: any value holding "urgent" is high, and one holding "non-priority" is
  // low.
  if (lower.find("urgent") != std::string::npos) return mpHigh;
  if (lower.find("non-priority") != std::string::npos) return mpLow;
  std::string number = TrimHeaderText(value);
  std::size_t blank = number.find(' ');
  // Only the first blank-separated word is read as the number, so "2 (High)" gives "2".
  if (blank != std::string::npos) number = TrimHeaderText(number.substr(0, blank));
  // An empty or non-numeric value counts as 3, the middle of the scale. The enum value is the
  // scale value minus one, which GenerateHeader adds back when it writes X-Priority.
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
    // Parse errors are swallowed here, so a header the parser refuses raises nothing to the reader
    // of the message.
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
  // Example: the unquoted `Doe, John <j@x>` splits into "Doe" and "John <j@x>"; the first entry
  // has no "@", so the second one is taken.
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
  // Neither the list nor its entries gave anything, so the whole text is tried as one mailbox.
  ParseAddress(item, text);
}

// Display names are decoded after the address list is parsed (RFC 2047): the text of an
// encoded word never adds, splits or replaces an address.
void DecodeName(TMxEMailAddressItem& item) {
  item.Name = DecodeHeader(item.Name);
}

void DecodeNames(TMxEMailAddressList& list) {
  for (int i = 0; i < list.Count(); ++i) DecodeName(list[i]);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Parts

TMxMessagePart::~TMxMessagePart() = default;

void TMxMessagePart::Assign(const TMxMessagePart& source) {
  // The dynamic types must match exactly, so a TMxText never takes an attachment's fields; the
  // derived Assign methods rely on this check for their static_casts.
  if (typeid(source) != typeid(*this)) {
    throw EMxException(std::string("Cannot assign a ") + source.ClassName() + " to a " +
                       ClassName());
  }
  if (&source == this) return;
  SetContentTransfer(source.ContentTransfer());
  SetContentType(source.ContentType());
  ExtraHeaders.Assign(source.ExtraHeaders);
}

// ---------------------------------------------------------------------------------------
// TMxSpilledLines

TMxSpilledLines::~TMxSpilledLines() {
  Reset();
}

TMxSpilledLines::TMxSpilledLines(TMxSpilledLines&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      buffer_(std::move(other.buffer_)),
      count_(other.count_),
      bytes_(other.bytes_) {
  // The moved-from object is left with no path and fd -1, so its destructor's Reset neither closes
  // nor unlinks the file this object now owns.
  other.path_.clear();
  other.fd_ = -1;
  other.count_ = 0;
  other.bytes_ = 0;
}

TMxSpilledLines& TMxSpilledLines::operator=(TMxSpilledLines&& other) noexcept {
  if (this != &other) {
    // This object's own file is closed and removed before the other's is taken over.
    Reset();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    buffer_ = std::move(other.buffer_);
    count_ = other.count_;
    bytes_ = other.bytes_;
    other.path_.clear();
    other.fd_ = -1;
    other.count_ = 0;
    other.bytes_ = 0;
  }
  return *this;
}

void TMxSpilledLines::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  // Swapping with an empty string gives the buffer's memory back, which clear would keep.
  std::string().swap(buffer_);
  count_ = 0;
  bytes_ = 0;
}

void TMxSpilledLines::Start(TStringList& lines) {
  Reset();
  // CreateTempFile fills path_; from here on Active and ForEach work on that file.
  fd_ = CreateTempFile(path_);
  for (const std::string& line : lines) Add(line);
  // The lines now live in the file; swapping with an empty list empties the caller's list and
  // releases its memory.
  TStringList().swap(lines);
}

void TMxSpilledLines::Add(std::string_view line) {
  // Lines are collected in memory and written once the buffer reaches 1 MiB. bytes_ counts the CR
  // LF too: adding "abc" adds 5. Before Start (fd_ -1) Flush writes nothing, so the buffer only
  // grows.
  constexpr std::size_t kBlock = 1u << 20;
  buffer_.append(line);
  buffer_.append("\r\n");
  ++count_;
  bytes_ += line.size() + 2;
  if (buffer_.size() >= kBlock) Flush();
}

void TMxSpilledLines::Flush() const {
  // Flush is const so that const ForEach can call it; buffer_ must therefore be a mutable member.
  if (fd_ < 0 || buffer_.empty()) return;
  MxWriteAllToFile(fd_, buffer_.data(), buffer_.size(), path_);
  buffer_.clear();
}

void TMxSpilledLines::ForEach(const std::function<void(const std::string&)>& take) const {
  if (path_.empty()) return;
  // Lines still in the buffer are written first, so the file holds every line added.
  Flush();
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EMxException("Cannot open file \"" + path_ + "\": " + std::strerror(errno));
  std::string pending;
  std::string line;
  std::vector<char> block(1u << 16);
  try {
    for (;;) {
      const ssize_t got = ::read(fd, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0)
        throw EMxException("Cannot read file \"" + path_ + "\": " + std::strerror(errno));
      if (got == 0) break;
      pending.append(block.data(), static_cast<std::size_t>(got));
      // A line cut by the end of a 64 KiB block stays in pending until its CR LF arrives with a
      // later block. Every line Add writes ends in CR LF, so nothing is left over at the end of
      // the file.
      std::size_t start = 0;
      for (std::size_t end = pending.find("\r\n"); end != std::string::npos;
           end = pending.find("\r\n", start)) {
        line.assign(pending, start, end - start);
        // Line is reused for every call, so take must copy the text if it keeps it.
        take(line);
        start = end + 2;
      }
      pending.erase(0, start);
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

void ForEachTextLine(const TStringList& lines, const TMxSpilledLines& spill,
                     const std::function<void(const std::string&)>& take) {
  // Once lines have spilled, the file holds the body and the list is not read at all.
  if (spill.Active()) {
    spill.ForEach(take);
    return;
  }
  for (const std::string& line : lines) take(line);
}

// ---------------------------------------------------------------------------------------

TMxText::TMxText(TMxMessageParts& collection, const TStringList* lines)
    : TMxMessagePart(collection) {
  if (lines != nullptr) Body = *lines;
}

void TMxText::Assign(const TMxMessagePart& source) {
  TMxMessagePart::Assign(source);
  if (&source == this) return;
  // The base Assign has already checked that source is a TMxText and returned on self-assignment.
  Body = static_cast<const TMxText&>(source).Body;
  const auto& other = static_cast<const TMxText&>(source);
  BodyIsUtf8 = other.BodyIsUtf8;
  DeclaredCharset = other.DeclaredCharset;
  DeclaredHtml = other.DeclaredHtml;
  DeclaredEnriched = other.DeclaredEnriched;
}

TMxAttachment::TMxAttachment(TMxMessageParts& collection, const std::string& path)
    : TMxMessagePart(collection), Filename(FileNamePart(path)), StoredPath(path) {}

TMxAttachment::~TMxAttachment() {
  // Only a file marked as temporary is removed; a file given by path is left where it is.
  if (IsTempFile && !StoredPath.empty()) ::unlink(StoredPath.c_str());
}

void TMxAttachment::Assign(const TMxMessagePart& source) {
  TMxMessagePart::Assign(source);
  if (&source == this) return;
  const auto& other = static_cast<const TMxAttachment&>(source);
  SetContentDisposition(other.ContentDisposition());
  Filename = other.Filename;
}

// Copies the stored file to a new target. Every failure raises, and the target is removed once it
// has been created, so the method never returns false.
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
      // A read of 0 is the end of the file and a success; a negative result other than EINTR is a
      // failure.
      ok = got == 0;
      break;
    }
    const char* data = buffer;
    std::size_t left = static_cast<std::size_t>(got);
    while (left > 0 && ok) {
      ssize_t put = ::write(out, data, left);
      if (put < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as failure, so the loop cannot spin without progress; a short
      // write goes on from where it stopped.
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
  // Close can report a write error that was delayed, so its result counts too.
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(target.c_str());
    throw EMxException("Error saving attachment.");
  }
  return true;
}

void TMxAttachment::Encode(TMxTCPConnection& connection) const {
  // Each call makes a fresh encoder from the collection's current encoder info, so a change of
  // attachment encoding takes effect at the next Encode.
  std::unique_ptr<TMxMessageEncoder> encoder = Collection().MessageEncoderInfo().CreateEncoder();
  encoder->Filename = Filename;
  encoder->Encode(StoredPath, connection);
}

TMxMessageParts::TMxMessageParts() {
  SetAttachmentEncoding("MIME");
}

TMxMessageParts::~TMxMessageParts() = default;

TMxText& TMxMessageParts::NewText(const TStringList* lines) {
  // Parts_ holds unique_ptrs, so the returned reference stays valid when the vector grows, until
  // the part is deleted or the collection is cleared.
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
  // ByName runs before any field changes, so if it raises, the encoder info and the name both stay
  // as they were.
  TMxMessageEncoderInfo& info = TMxMessageEncoderList::ByName(name);
  encoder_info_ = &info;
  attachment_encoding_ = name;
}

void TMxMessageParts::CountParts() {
  // A related part is an attachment with a non-empty Content-ID. A part that is neither a text nor
  // an attachment is counted nowhere.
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
  // The front of the stack is the innermost boundary. An empty boundary is ignored, and one equal
  // to the current innermost one, ignoring case, is not stacked a second time.
  if (!stack_.empty() && SameTextIgnoringCase(stack_.front(), boundary)) return;
  stack_.insert(stack_.begin(), boundary);
}

void TMxMIMEBoundary::Pop() {
  if (!stack_.empty()) stack_.erase(stack_.begin());
}

void TMxMIMEBoundary::PopLevels(int count) {
  if (count <= 0) return;
  // Count is clamped to the stack size: two levels stacked and count 5 empties the stack.
  const auto n = std::min(static_cast<std::size_t>(count), stack_.size());
  stack_.erase(stack_.begin(), stack_.begin() + static_cast<std::ptrdiff_t>(n));
}

std::string TMxMIMEBoundary::FindBoundary(const std::string& content_type) {
  // The boundary is returned in upper case.
  return UpperAscii(MimeParameter(content_type, "boundary"));
}

std::string TMxMIMEBoundary::FindMultipartBoundary(const std::string& content_type) {
  // The rfind at position 0 is a prefix test: only multipart media types have their boundary
  // looked up.
  if (MimeMediaType(content_type).rfind("multipart/", 0) != 0) return std::string();
  return FindBoundary(content_type);
}

// ---------------------------------------------------------------------------------------
// Message

TMxMessage::TMxMessage() {
  // Clear sets all fields but the encoding, which defaults to MIME.
  Clear();
  encoding_ = meMIME;
}

TMxMessage::~TMxMessage() = default;

void TMxMessage::SetEncoding(TMxMessageEncoding encoding) {
  // UU selects the "UUE" encoder; any other encoding selects "MIME".
  SetAttachmentEncoding(encoding == meUU ? "UUE" : "MIME");
  encoding_ = encoding;
}

void TMxMessage::SetUseNowForDate(bool use_now) {
  // Date 0 makes GenerateHeader stamp the current time; passing false leaves the date as it is.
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
  OuterBoundary.clear();
  AlternativeBoundary.clear();
  KeptFields.clear();
}

void TMxMessage::ClearBody() {
  MessageParts.Clear();
  Body.clear();
  // Resetting the spill removes its temporary file as well.
  BodySpill.Reset();
  ReadProblem.clear();
}

void TMxMessage::DoInitializeISO(TTransfer& transfer, char& letter, std::string& charset) {
  if (OnInitializeISO) OnInitializeISO(transfer, letter, charset);
}

void TMxMessage::ProcessHeaders() {
  ContentType = Headers.GetValue("Content-Type");
  {
    std::string upper = UpperAscii(ContentType);
    // Example: `text/plain; charset="utf-8"` gives UTF-8, and `charset=iso-8859-1; format=flowed`
    // gives ISO-8859-1. CharSet is always upper case, and a quote that is never closed takes the
    // rest of the value.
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
  // 8-bit header text sent without encoded words is read in the message's own charset.
  ReadHeaderText(CharSet);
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
    // Commas inside double quotes do not split, and the quotes stay in the name: `a.b, "c,d" ,e`
    // gives a.b, "c,d" and e.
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

  ParseAddress(ReceiptRecipient, Headers.GetValue("Disposition-Notification-To"));
  // Return-Receipt-To is read only when Disposition-Notification-To gave nothing.
  if (ReceiptRecipient.GetText().empty()) {
    ParseAddress(ReceiptRecipient, Headers.GetValue("Return-Receipt-To"));
  }
  References = Headers.GetValue("References");
  Date = GMTToLocalDateTime(Headers.GetValue("Date"));
  {
    std::string priority = Headers.GetValue("Priority");
    // Priority is read first, and X-Priority only when Priority is absent or empty.
    if (priority.empty()) priority = Headers.GetValue("X-Priority");
    Priority = PriorityFromHeader(priority);
  }
  MIMEBoundary.Push(TMxMIMEBoundary::FindMultipartBoundary(ContentType));
}

namespace {

// A boundary no line of `message`'s text holds: "=_Tv" and 28 random letters and digits.
// Neither quoted-printable nor base64 text can hold "=_", so only lines that go out as they
// are need the check, and every text line is checked.
std::string FreshBoundary(const TMxMessage& message, const std::string& other) {
  // The generator is shared by all calls and all threads, so drawing from it is done under the
  // mutex.
  static std::mutex mutex;
  static std::mt19937_64 random(std::random_device{}());
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const auto occurs = [&](const std::string& boundary) {
    const auto in = [&](const TStringList& lines) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(boundary) != std::string::npos;
      });
    };
    if (in(message.Body)) return true;
    for (int i = 0; i < message.MessageParts.Count(); ++i) {
      if (const auto* text = dynamic_cast<const TMxText*>(&message.MessageParts[i])) {
        if (in(text->Body)) return true;
      }
    }
    // The new boundary and `other` must not contain each other, so the alternative boundary can
    // never be mistaken for the outer one.
    return !other.empty() &&
           (other.find(boundary) != std::string::npos || boundary.find(other) != std::string::npos);
  };
  for (;;) {
    std::string boundary = "=_Tv";
    {
      const std::lock_guard<std::mutex> lock(mutex);
      // Sizeof minus one leaves out the terminating NUL, so each of the 62 letters and digits can
      // be drawn.
      for (int i = 0; i < 28; ++i) boundary += kAlphabet[random() % (sizeof kAlphabet - 1)];
    }
    if (!occurs(boundary)) return boundary;
  }
}

// The list with every domain in its IDNA form, as an outgoing header carries it.
TMxEMailAddressList WithAsciiDomains(const TMxEMailAddressList& list) {
  TMxEMailAddressList out(list);
  for (int i = 0; i < out.Count(); ++i) out[i].Address = AsciiDomainAddress(out[i].Address);
  return out;
}

TMxEMailAddressItem WithAsciiDomain(const TMxEMailAddressItem& item) {
  TMxEMailAddressItem out;
  out.Assign(item);
  out.Address = AsciiDomainAddress(item.Address);
  return out;
}

// Generated address fields: their names are encoded already, and what 8-bit text is left
// is an address that goes out as it is (to a server that takes SMTPUTF8) or not at all.
bool IsGeneratedAddressLine(const std::string& line) {
  static const char* const kNames[] = {
      "from:", "to:", "cc:", "sender:", "reply-to:", "disposition-notification-to:"};
  // Only the first 30 characters are lowered and tested; each name in the table ends in its colon,
  // so "from:" needs the colon right after the name.
  const std::string lower = LowerAscii(line.substr(0, 30));
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char* name) { return lower.rfind(name, 0) == 0; });
}

}  // namespace

void TMxMessage::ReadHeaderText(std::string_view charset) {
  const auto header_text = [this, charset](const char* name) {
    // Raw 8-bit header bytes are turned into UTF-8 using the given charset before encoded words
    // are decoded.
    return HeaderBytesToUtf8(Headers.GetValue(name), charset);
  };
  Subject = DecodeHeader(header_text("Subject"));
  ParseSender(From, header_text("From"));
  DecodeName(From);
  ParseAddressList(Recipients, header_text("To"));
  DecodeNames(Recipients);
  ParseAddressList(CCList, header_text("Cc"));
  DecodeNames(CCList);
  Organization = header_text("Organization");
  ParseAddressList(ReplyTo, header_text("Reply-To"));
  DecodeNames(ReplyTo);
  ParseAddress(Sender, header_text("Sender"));
  DecodeName(Sender);
}

TMxHeaderList TMxMessage::GenerateHeader() {
  // The part counts set here decide below between UU and MIME checks and between a single-part and
  // a multipart header.
  MessageParts.CountParts();
  // With TransferEncoded: the Content-Type and Content-Transfer-Encoding values written.
  std::string header_type;
  std::string header_transfer;
  if (encoding_ == meUU) {
    // UU can carry only the body and plain attachments, so any text part or part with a Content-ID
    // stops the header.
    if (MessageParts.TextPartCount > 0 || MessageParts.RelatedPartCount > 0) {
      throw EMxMessageException("Invalid Encoding. UU only allows Body and Attachments");
    }
  } else if (TransferEncoded) {
    // The header's type is worked out on a copy: ContentType keeps naming the body's type.
    const std::string body_type = ContentType;
    MessageParts.MessageEncoderInfo().InitializeHeaders(*this);
    // A message without parts gets a single-part type made from the body's type and the outgoing
    // charset, and a transfer encoding chosen from the body lines.
    if (MessageParts.AttachmentCount == 0 && MessageParts.TextPartCount == 0) {
      header_type = BodyTextType(body_type) + "; charset=" + kMxOutgoingCharset;
      header_transfer = BodyTransferName(ChooseBodyTransfer(Body));
    } else {
      // Boundaries already set are kept, so generating the header again keeps the same ones.
      if (OuterBoundary.empty()) OuterBoundary = FreshBoundary(*this, std::string());
      if (AlternativeBoundary.empty()) AlternativeBoundary = FreshBoundary(*this, OuterBoundary);
      header_type = ContentType;
      for (const char* fixed : {kMxOuterBoundary, kMxRelatedBoundary}) {
        // Each fixed placeholder, at its first place in the type, becomes OuterBoundary.
        const std::size_t at = header_type.find(fixed);
        if (at != std::string::npos) header_type.replace(at, std::strlen(fixed), OuterBoundary);
      }
    }
    // Undoes any change InitializeHeaders made to ContentType.
    ContentType = body_type;
  } else {
    MessageParts.MessageEncoderInfo().InitializeHeaders(*this);
    if (!CharSet.empty()) {
      if (!ContentType.empty()) {
        // The charset goes onto the ContentType field itself, not onto a copy, as a folded
        // continuation line.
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
  // Bit8, 'B' and no charset are the defaults; InitializeISO and then the OnInitializeISO handler
  // may change them before any field is encoded.
  DoInitializeISO(transfer, letter, charset);

  TMxHeaderList header;
  // Starting from a copy of Headers keeps every field that is not generated below.
  if (!Headers.Empty()) header.Assign(Headers);
  const auto set_value = [&](const std::string& name, const std::string& value) {
    for (const std::string& kept : KeptFields) {
      // A name listed in KeptFields is skipped only when the header already has it; a kept name
      // that is absent is still generated.
      if (SameTextIgnoringCase(kept, name) && header.IndexOfName(name) >= 0) return;
    }
    header.SetValue(name, value);
  };
  if (TransferEncoded) {
    set_value("From", EncodeAddressItem(WithAsciiDomain(From), letter, transfer, charset));
    // A word no line could hold (a long URL) goes as encoded words, which fold.
    set_value("Subject", EncodeHeader(Subject, "", letter, transfer, charset, 900));
    set_value("To", EncodeAddress(WithAsciiDomains(Recipients), letter, transfer, charset));
    set_value("Cc", EncodeAddress(WithAsciiDomains(CCList), letter, transfer, charset));
  } else {
    set_value("From", EncodeAddressItem(From, letter, transfer, charset));
    set_value("Subject", EncodeHeader(Subject, "", letter, transfer, charset));
    set_value("To", EncodeAddress(Recipients, letter, transfer, charset));
    set_value("Cc", EncodeAddress(CCList, letter, transfer, charset));
  }
  {
    std::string groups;
    for (const std::string& group : NewsGroups) {
      if (!groups.empty()) groups += ",";
      groups += group;
    }
    // No newsgroups gives an empty value, and SetValue then removes any Newsgroups line.
    set_value("Newsgroups", groups);
  }
  if (encoding_ == meMIME && TransferEncoded) {
    set_value("Content-Type", header_type);
    set_value("MIME-Version", "1.0");
    set_value("Content-Transfer-Encoding", header_transfer);
  } else if (encoding_ == meMIME) {
    set_value("Content-Type", ContentType);
    // MIME-Version is written only when there are parts; the empty value otherwise removes it.
    set_value("MIME-Version", MessageParts.Count() > 0 ? "1.0" : "");
    set_value("Content-Transfer-Encoding", ContentTransferEncoding);
  }
  set_value("Sender", TransferEncoded
                          ? EncodeAddressItem(WithAsciiDomain(Sender), letter, transfer, charset)
                          : Sender.GetText());
  set_value("Reply-To", EncodeAddress(TransferEncoded ? WithAsciiDomains(ReplyTo) : ReplyTo, letter,
                                      transfer, charset));
  set_value("Organization", EncodeHeader(Organization, "", letter, transfer, charset));
  set_value(
      "Disposition-Notification-To",
      EncodeAddressItem(TransferEncoded ? WithAsciiDomain(ReceiptRecipient) : ReceiptRecipient,
                        letter, transfer, charset));
  set_value("References", References);
  // Date 0 stands for the current time.
  set_value("Date", DateTimeToInternetStr(Date == 0 ? NowLocal() : Date));
  set_value("X-Priority", std::to_string(static_cast<int>(Priority) + 1));
  // SetValue is called directly, not set_value, so KeptFields never protects an X-Library line.
  header.SetValue("X-Library", "TvMail 9.0.11");
  // Extra header lines are appended after everything else and are neither replaced nor merged with
  // lines of the same name.
  for (const std::string& line : ExtraHeaders) header.Add(line);
  if (TransferEncoded) {
    // Lines carried from elsewhere (a forwarded header, extra lines) may hold raw 8-bit text;
    // every line is folded to the limit of a line.
    // An address field the writer made is whole already: its names are encoded words and
    // its addresses stay as they are (a local part outside ASCII goes raw, for SMTPUTF8).
    // Its continuation lines belong to it; encoding one of them would put an address
    // inside an encoded word, where no reader finds it.
    TMxHeaderList folded;
    bool in_address_field = false;
    for (int i = 0; i < header.Count(); ++i) {
      const std::string& raw = header[i];
      const bool continuation = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
      // A continuation line keeps the kind of the field it continues, so all lines of a generated
      // address field go out unencoded.
      if (!continuation) in_address_field = IsGeneratedAddressLine(raw);
      const std::string line = in_address_field ? raw : EncodeRawHeaderLine(raw, letter);
      // Each line, encoded or not, may become several physical lines when it is folded.
      for (const std::string& physical : FoldHeaderLine(line, letter)) folded.Add(physical);
    }
    return folded;
  }
  return header;
}

namespace {

// Writes the message text through a fresh client over `io`, in blocks of 32768 bytes, then
// closes `io` so that a failure to finish the file is reported too.
void WriteMessageText(TMxMessage& message, std::unique_ptr<MxIOHandler> io, bool headers_only) {
  TMxMessageClient client;
  client.SetIOHandler(std::move(io));
  // Output is gathered in a 32768-byte buffer and written in blocks of that size.
  client.OpenWriteBuffer(32768);
  try {
    client.SendMsg(message, headers_only);
    // The "." line ends the message text unless only the header is written.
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
  // Closing is reached only on success, so an error while closing the file is reported as well.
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
