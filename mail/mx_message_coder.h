// Part readers and attachment writers of the message reader and writer, with their
// process-wide registries. A part reader is asked for by TMxMessageDecoderList::CheckForStart
// with each body line the reader meets outside a part; an attachment writer is chosen by
// name ("MIME", "UUE", "XXE") through TMxMessageEncoderList::ByName.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mx_types.h"

class TMxMessage;
class TMxTCPConnection;

// Where a part reader puts the decoded bytes of its part.
class TMxPartTarget {
 public:
  virtual ~TMxPartTarget() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// Collects the bytes in memory (text parts).
class TMxMemoryTarget : public TMxPartTarget {
 public:
  void Write(std::string_view bytes) override { data.append(bytes); }
  std::string data;
};

// Writes the bytes into a file in large blocks (attachments): nothing of the part is kept
// in memory beyond the block buffer.
class TMxFileTarget : public TMxPartTarget {
 public:
  // Takes over the open descriptor `fd` of the file at `path`.
  TMxFileTarget(int fd, std::string path);
  ~TMxFileTarget() override;
  TMxFileTarget(const TMxFileTarget&) = delete;
  TMxFileTarget& operator=(const TMxFileTarget&) = delete;
  void Write(std::string_view bytes) override;
  // Writes what is buffered and closes the file; raises EMxException on a write failure.
  void Close();
  const std::string& Path() const { return path_; }

 private:
  void Flush();
  int fd_;
  std::string path_;
  std::string buffer_;
};

// Creates a new, uniquely named, empty file "Tvm<process id>-..." in the system's
// temporary folder and returns its open descriptor and path; raises EMxException when
// that fails.
int CreateTempFile(std::string& path);
// Removes the files CreateTempFile made for processes of this user that have ended (a run
// that was killed, or ended in the middle of a download); returns how many.
int RemoveLeftoverTempFiles();

enum TMxMessageCoderPartType { mcptUnknown, mcptText, mcptAttachment };

// A part reader: reads one part's header and body from the connection.
class TMxMessageDecoder {
 public:
  explicit TMxMessageDecoder(TMxMessage& message) : message_(message) {}
  virtual ~TMxMessageDecoder() = default;
  TMxMessageDecoder(const TMxMessageDecoder&) = delete;
  TMxMessageDecoder& operator=(const TMxMessageDecoder&) = delete;

  // The connection the part is read from.
  void SetSource(TMxTCPConnection* source) { source_ = source; }
  // Reads the part's header lines (nothing in the base class).
  virtual void ReadHeader() {}
  // Reads the part's body into `target`; returns the reader of the next part or none, and
  // sets `message_end` when the message's "." line was met.
  virtual std::unique_ptr<TMxMessageDecoder> ReadBody(TMxPartTarget& target, bool& message_end);

  // The part's header lines, each stored as name "=" value.
  TStringList Headers;
  // The value of the first header line named `name` (ignoring letter case); empty if none.
  std::string HeaderValue(std::string_view name) const;

  TMxMessageCoderPartType PartType = mcptUnknown;
  std::string Filename;

  // Set by a reader that found its start line was no part after all (a "begin" line of
  // ordinary text): the caller keeps the start line as body text and handles
  // `GivenBackLine` (when `HasGivenBackLine`) as the next line it reads.
  bool NotAPart = false;
  bool HasGivenBackLine = false;
  std::string GivenBackLine;

  // The header lines (name "=" value) of each message this part is the body of: a
  // message/rfc822 part without a file name is read through, Headers are then those of
  // the message it holds (outermost first). Empty for an ordinary part.
  std::vector<TStringList> EnclosingMessages;

  // Set by a reader whose part header ran into the message's "." line (PartType stays
  // mcptUnknown); HeaderLinesRead then holds that header's lines as they were read
  // (dot-stuffed as sent), the text the caller keeps.
  bool HeaderEndedMessage = false;
  TStringList HeaderLinesRead;

 protected:
  std::string ReadLn();
  TMxMessage& message_;
  TMxTCPConnection* source_ = nullptr;
};

// A registry entry of part readers.
class TMxMessageDecoderInfo {
 public:
  virtual ~TMxMessageDecoderInfo() = default;
  // A new reader when `line` starts a part, none otherwise.
  virtual std::unique_ptr<TMxMessageDecoder> CheckForStart(TMxMessage& message,
                                                           const std::string& line) const = 0;
};

// The process-wide registry of part readers: "MIME", then "UUE".
class TMxMessageDecoderList {
 public:
  static void RegisterDecoder(const std::string& name, std::unique_ptr<TMxMessageDecoderInfo> info);
  // The reader of the first entry (in registration order) that answers, or none.
  static std::unique_ptr<TMxMessageDecoder> CheckForStart(TMxMessage& message,
                                                          const std::string& line);
};

// An attachment writer: writes a file's bytes as message text lines.
class TMxMessageEncoder {
 public:
  virtual ~TMxMessageEncoder() = default;
  // Writes the bytes of `source`, from its start, into the connection (nothing in the base).
  virtual void Encode(std::istream& source, TMxTCPConnection& target);
  // Opens the file at `path` for reading and writes it; raises EMxException
  // "Cannot open file ..." when it cannot be opened.
  void Encode(const std::string& path, TMxTCPConnection& target);

  std::string Filename;      // the name written into the output
  int PermissionCode = 660;  // written into the "begin" line of UUE and XXE
};

// A registry entry of attachment writers.
class TMxMessageEncoderInfo {
 public:
  virtual ~TMxMessageEncoderInfo() = default;
  virtual std::unique_ptr<TMxMessageEncoder> CreateEncoder() const = 0;
  // Adjusts the message's header fields before its header is generated (nothing here).
  virtual void InitializeHeaders(TMxMessage& /*message*/) const {}
};

// The process-wide registry of attachment writers: "MIME", "UUE", "XXE".
class TMxMessageEncoderList {
 public:
  static void RegisterEncoder(const std::string& name, std::unique_ptr<TMxMessageEncoderInfo> info);
  // The entry registered under `name` (ignoring letter case); raises EMxException
  // "Message encoder not found: <name>" when there is none.
  static TMxMessageEncoderInfo& ByName(const std::string& name);
};

// Writes `line` dot-stuffed through the connection (one more "." in front of a leading ".").
void WriteStuffedLine(TMxTCPConnection& connection, const std::string& line);

// Reads `source` from its start, in blocks, and hands its bytes to `take_piece` in pieces
// of `piece_size` bytes (the last one shorter when the size is no multiple of it): the
// bytes of one encoded line each, for the attachment writers.
void ForEachPieceFromStart(std::istream& source, std::size_t piece_size,
                           const std::function<void(std::string_view)>& take_piece);
