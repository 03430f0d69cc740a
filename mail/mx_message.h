// One mail message in memory: its header fields as typed values, the raw header lines it was
// read from, its body lines and its parts (text parts and attachments backed by files).
// The message reader (TMxMessageClient::ReceiveHeader/ReceiveBody) fills a message; the
// message writer (TMxMessageClient::SendMsg, TMxMessage::SaveToFile) turns one into text.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mx_email_address.h"
#include "mail/mx_encoded_words.h"
#include "mail/mx_exception.h"
#include "mail/mx_header_list.h"
#include "mail/mx_types.h"

class TMxMessage;
class TMxMessageParts;
class TMxMessageEncoderInfo;

// Text lines kept in a temporary file instead of memory: a received text too large to
// hold. The file holds each line followed by CR LF (a line holds no CR LF of its own), so
// that it is already the form the store keeps a body in. The file is the object's and
// goes with it.
class TMxSpilledLines {
 public:
  TMxSpilledLines() = default;
  ~TMxSpilledLines();
  TMxSpilledLines(const TMxSpilledLines&) = delete;
  TMxSpilledLines& operator=(const TMxSpilledLines&) = delete;
  TMxSpilledLines(TMxSpilledLines&& other) noexcept;
  TMxSpilledLines& operator=(TMxSpilledLines&& other) noexcept;

  // Whether the text lies in a file (else the lines are held in memory).
  bool Active() const { return !path_.empty(); }
  // Starts the file with `lines`, which are moved out and left empty. Raises EMxException
  // when no file can be made or written.
  void Start(TStringList& lines);
  // Appends a line; raises EMxException on a write failure.
  void Add(std::string_view line);
  // Writes out what is buffered, so that the file at Path() holds every line.
  void Flush() const;
  const std::string& Path() const { return path_; }
  std::size_t Count() const { return count_; }
  std::uint64_t Bytes() const { return bytes_; }
  // Calls `take` with each line in order (the file read in blocks).
  void ForEach(const std::function<void(const std::string&)>& take) const;
  // Deletes the file; the object is empty again.
  void Reset();

 private:
  std::string path_;
  int fd_ = -1;
  mutable std::string buffer_;  // lines not yet written out
  std::size_t count_ = 0;
  std::uint64_t bytes_ = 0;
};

// Calls `take` with each line of a text held as `lines` or, when it is active, `spill`.
void ForEachTextLine(const TStringList& lines, const TMxSpilledLines& spill,
                     const std::function<void(const std::string&)>& take);

enum TMxMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };
enum TMxMessageEncoding { meMIME, meUU };

// Constructing the abstract part class itself.
class EMxCanNotCreateMessagePart : public EMxMessageException {
 public:
  EMxCanNotCreateMessagePart()
      : EMxMessageException("TMxMessagePart can not be created.  Use descendant classes. ") {}
};

// One part of a message. Parts are created on a TMxMessageParts collection (NewText,
// NewAttachment), which owns them; callers test a part's class with dynamic_cast.
class TMxMessagePart {
 public:
  virtual ~TMxMessagePart();
  TMxMessagePart(const TMxMessagePart&) = delete;
  TMxMessagePart& operator=(const TMxMessagePart&) = delete;

  // The part's own header lines.
  TMxHeaderList Headers;
  // Further header lines, written after the standard ones; a non-empty "Content-ID" makes
  // an attachment a related part.
  TMxHeaderList ExtraHeaders;

  // "Content-Type" and "Content-Transfer-Encoding" of Headers; an empty value removes the line.
  std::string ContentType() const { return Headers.GetValue("Content-Type"); }
  void SetContentType(const std::string& value) { Headers.SetValue("Content-Type", value); }
  std::string ContentTransfer() const { return Headers.GetValue("Content-Transfer-Encoding"); }
  void SetContentTransfer(const std::string& value) {
    Headers.SetValue("Content-Transfer-Encoding", value);
  }
  void SetExtraHeaders(const TMxHeaderList& lines) { ExtraHeaders.Assign(lines); }

  // From a part of the very same class: copies ContentTransfer, ContentType and
  // ExtraHeaders. From a part of another class raises EMxException
  // "Cannot assign a <class> to a <class>".
  virtual void Assign(const TMxMessagePart& source);
  // The class name ("TMxText", "TMxAttachment").
  virtual const char* ClassName() const = 0;

  // The collection the part belongs to.
  TMxMessageParts& Collection() const { return *collection_; }

  // Set by the reader: the index (in the collection) of the multipart part this part was
  // read in, -1 when it lies in the message's own body or its own multipart.
  int ParentPart = -1;

 protected:
  explicit TMxMessagePart(TMxMessageParts& collection) : collection_(&collection) {}

 private:
  TMxMessageParts* collection_;
};

// A text part: its decoded lines.
class TMxText : public TMxMessagePart {
 public:
  TStringList Body;
  // A received text too large to hold: its lines lie here, and Body is empty.
  TMxSpilledLines BodySpill;
  // True when Body is UTF-8 already, whatever the part's Content-Type declares: the reader
  // decodes UTF-16 and UTF-32 text before cutting it into lines, and the store converts
  // every text part before it writes it (TextToUtf8). Otherwise Body holds the part's bytes.
  bool BodyIsUtf8 = false;
  // What the reader found the part declares: its charset (the message's for a message that
  // is one part) and whether it is HTML. Kept apart from ContentType, which writing the
  // message fills in with the writer's own.
  std::string DeclaredCharset;
  bool DeclaredHtml = false;
  // The part is text/enriched (RFC 1896) and its lines still hold the formatting commands;
  // TextToUtf8 turns them into the plain text they format and clears this.
  bool DeclaredEnriched = false;
  void SetBody(const TStringList& lines) { Body = lines; }
  void Assign(const TMxMessagePart& source) override;
  const char* ClassName() const override { return "TMxText"; }

 private:
  friend class TMxMessageParts;
  TMxText(TMxMessageParts& collection, const TStringList* lines);
};

// An attachment: its bytes live in the file at StoredPath (the user's file for an outgoing
// attachment, a temporary file owned by the part for one that was read).
class TMxAttachment : public TMxMessagePart {
 public:
  ~TMxAttachment() override;

  std::string ContentDisposition() const { return Headers.GetValue("Content-Disposition"); }
  void SetContentDisposition(const std::string& value) {
    Headers.SetValue("Content-Disposition", value);
  }

  std::string Filename;     // file name without folder, as written or as read
  std::string StoredPath;   // full path of the file that holds the bytes
  bool IsTempFile = false;  // the file at StoredPath is a temporary file the part deletes

  // Copies the stored file to `target` without overwriting and returns true; raises
  // EMxException "Error saving attachment." when the copy fails (target exists, stored
  // file missing, folder missing), leaving an existing target as it was.
  bool SaveToFile(const std::string& target) const;
  // Copies ContentTransfer, ContentType, ExtraHeaders, ContentDisposition and Filename
  // (not StoredPath).
  void Assign(const TMxMessagePart& source) override;
  // Writes the attachment's bytes into `connection` with the message's attachment writer.
  void Encode(class TMxTCPConnection& connection) const;
  const char* ClassName() const override { return "TMxAttachment"; }

 private:
  friend class TMxMessageParts;
  TMxAttachment(TMxMessageParts& collection, const std::string& path);
};

// The parts of a message, in order. It owns its parts.
class TMxMessageParts {
 public:
  TMxMessageParts();
  ~TMxMessageParts();
  TMxMessageParts(const TMxMessageParts&) = delete;
  TMxMessageParts& operator=(const TMxMessageParts&) = delete;

  // A new text part at the end holding a copy of `lines` (empty when none).
  TMxText& NewText(const TStringList* lines = nullptr);
  TMxText& NewText(const TStringList& lines) { return NewText(&lines); }
  // A new attachment at the end on the file `path`: Filename is the text after the path's
  // last "/" (a file name may hold ":" or "\\"); IsTempFile false.
  TMxAttachment& NewAttachment(const std::string& path);
  // Adds nothing and returns no part (parts join by being created with NewText/NewAttachment).
  TMxMessagePart* Add() { return nullptr; }

  int Count() const { return static_cast<int>(parts_.size()); }
  // The part at `index`; raises EMxListIndexError outside 0..Count()-1.
  TMxMessagePart& GetItem(int index) const;
  TMxMessagePart& operator[](int index) const { return GetItem(index); }
  // Destroys every part (temporary files of read attachments are deleted with them).
  void Clear();
  // Removes and destroys the part at `index`.
  void Delete(int index);

  // The attachment writer ("MIME", "UUE", "XXE"). A name that is not registered raises
  // EMxException "Message encoder not found: <name>" and keeps the writer in force.
  void SetAttachmentEncoding(const std::string& name);
  const std::string& AttachmentEncoding() const { return attachment_encoding_; }
  TMxMessageEncoderInfo& MessageEncoderInfo() const { return *encoder_info_; }

  // Counts text parts, attachments and attachments with a non-empty "Content-ID" among
  // their ExtraHeaders.
  void CountParts();
  int TextPartCount = 0;
  int AttachmentCount = 0;
  int RelatedPartCount = 0;

 private:
  std::vector<std::unique_ptr<TMxMessagePart>> parts_;
  std::string attachment_encoding_;
  TMxMessageEncoderInfo* encoder_info_ = nullptr;
};

// The boundaries of the multiparts a message is read through, innermost on top.
class TMxMIMEBoundary {
 public:
  // The top boundary; empty when the stack is empty.
  std::string GetBoundary() const { return stack_.empty() ? std::string() : stack_.front(); }
  // Puts a non-empty boundary on top unless it equals the top ignoring letter case.
  void Push(const std::string& boundary);
  void Pop();
  // Pops `count` boundaries (all when there are fewer).
  void PopLevels(int count);
  void Clear() { stack_.clear(); }
  int Count() const { return static_cast<int>(stack_.size()); }
  // The boundaries, innermost first.
  const TStringList& Levels() const { return stack_; }
  // The "boundary" parameter a Content-Type value names, upper-cased; empty when it names
  // none.
  static std::string FindBoundary(const std::string& content_type);
  // The boundary of a multipart Content-Type (FindBoundary); empty for other media types,
  // whose "boundary" parameter starts nothing.
  static std::string FindMultipartBoundary(const std::string& content_type);

 private:
  TStringList stack_;  // top at the front
};

class TMxMessage {
 public:
  TMxMessage();
  virtual ~TMxMessage();
  TMxMessage(const TMxMessage&) = delete;
  TMxMessage& operator=(const TMxMessage&) = delete;

  // Header fields.
  TMxEMailAddressList BccList;  // receive the message but never written into the header
  std::string CharSet;          // appended to ContentType before a header is written
  TMxEMailAddressList CCList;
  std::string ContentType;
  std::string ContentTransferEncoding;
  std::string ContentDisposition;
  TDateTime Date = 0;  // local time; 0 means the time of writing
  TMxEMailAddressItem From;
  TStringList NewsGroups;
  bool NoEncode = false;  // write the raw header lines and the body lines as they are
  bool NoDecode = false;  // read the body as plain lines without looking for parts
  std::string Organization;
  TMxMessagePriority Priority = mpNormal;
  TMxEMailAddressItem ReceiptRecipient;  // "Disposition-Notification-To"
  TMxEMailAddressList Recipients;        // "To"
  std::string References;
  TMxEMailAddressList ReplyTo;
  std::string Subject;  // plain text: decoded when read, encoded when written
  TMxEMailAddressItem Sender;
  TStringList Body;            // body lines outside any part
  TMxSpilledLines BodySpill;   // or these, for a received body too large to hold
  TMxHeaderList ExtraHeaders;  // written after the generated headers

  // Called before a header is generated with the header transfer kind, the encoded-word
  // letter and the charset, each of which it may change.
  std::function<void(TTransfer&, char&, std::string&)> OnInitializeISO;

  // Raw header lines as read, one entry per physical line.
  TMxHeaderList Headers;
  TMxMessageParts MessageParts;
  TMxMIMEBoundary MIMEBoundary;
  // "Message-Id" of the header read last; not used by the writer.
  std::string MessageId;
  // Set by the reader when it could not structure the message (it ended inside a part
  // header): what it kept as body text instead, for the caller's log. Emptied by ClearBody.
  std::string ReadProblem;
  // Outgoing mail: written so that every server takes it and every reader shows it as
  // typed. The body (with attachments: the first part) is labelled with the text type of
  // ContentType ("text/plain" unless it names a text type) and charset UTF-8, and goes out
  // 7bit only when it is ASCII with short lines, else quoted-printable or base64 (text parts
  // alike); header lines with 8-bit text are encoded (Sender included; an address's domain
  // goes in its IDNA form, a local part outside ASCII as it is, for SMTPUTF8), every header
  // line is folded to at most 998 bytes, attachment names are written whole as RFC 2231
  // parameters, multiparts get fresh boundaries (OuterBoundary, AlternativeBoundary), and
  // MIME-Version is always written. ContentType stays as it was
  // set, so writing the message twice gives the same text. Off for messages that are
  // written only to be hashed (received mail), whose text must stay as it always was.
  bool TransferEncoded = false;

  // The boundaries of an outgoing TransferEncoded message's multiparts (the outer one and
  // the multipart/alternative inside a multipart/mixed): drawn at random when its header is
  // first generated, each checked against every text line of the message, and kept until
  // ClearHeader, so that writing the message twice gives the same text.
  std::string OuterBoundary;
  std::string AlternativeBoundary;

  // Names of header fields (any letter case) the writer leaves as Headers holds them when
  // Headers holds them, instead of writing them from the message's fields: a message sent
  // on as it is keeps its author, subject, date and recipients byte for byte. A field
  // Headers does not hold is written from the fields as always. Emptied by ClearHeader.
  TStringList KeptFields;

  void SetBody(const TStringList& lines) { Body = lines; }
  void SetNewsGroups(const TStringList& lines) { NewsGroups = lines; }
  void SetExtraHeaders(const TMxHeaderList& lines) { ExtraHeaders.Assign(lines); }

  TMxMessageEncoding Encoding() const { return encoding_; }
  // Also sets AttachmentEncoding: "UUE" for meUU, "MIME" for meMIME.
  void SetEncoding(TMxMessageEncoding encoding);
  std::string AttachmentEncoding() const { return MessageParts.AttachmentEncoding(); }
  void SetAttachmentEncoding(const std::string& name) { MessageParts.SetAttachmentEncoding(name); }
  // True exactly when Date is 0; setting it true sets Date to 0.
  bool UseNowForDate() const { return Date == 0; }
  void SetUseNowForDate(bool use_now);

  // ClearHeader, then ClearBody, and MessageId emptied.
  virtual void Clear();
  // Empties the header fields, Headers, ExtraHeaders, the boundary stack and the outgoing
  // boundaries; keeps Body,
  // parts, Encoding, AttachmentEncoding, NoEncode, NoDecode and MessageId.
  void ClearHeader();
  // Destroys every part and empties Body.
  void ClearBody();
  virtual void DoInitializeISO(TTransfer& transfer, char& letter, std::string& charset);

  // Fills the header fields from Headers (the reader calls it after reading a header).
  void ProcessHeaders();
  // Reads the header fields that hold text (Subject, From, To, Cc, Reply-To, Sender and
  // their display names, Organization) from Headers, 8-bit text sent without encoded words
  // taken in `charset` when it is valid there. ProcessHeaders reads them in the message's
  // own charset; a message that declares none may be read again in its text's charset.
  void ReadHeaderText(std::string_view charset);
  // The outgoing header lines (generated fields over a copy of Headers, then ExtraHeaders).
  // Changes ContentType as the writer does (multipart type, appended charset).
  TMxHeaderList GenerateHeader();
  // Writes the message text (header, empty line, dot-stuffed body, unless headers only the
  // "." line) into a new file replacing an old one of that name.
  void SaveToFile(const std::string& path, bool headers_only = false);
  void SaveToStream(std::ostream& stream, bool headers_only = false);

 private:
  TMxMessageEncoding encoding_ = meMIME;
};
