/*
 * Reads and writes uuencoded and XXE-encoded attachments. CheckForStart accepts a "begin" line and
 * makes a reader that already holds the file name and attachment type. That reader's ReadBody
 * chooses UUE or XXE from the first data line, then decodes lines into the target until "end" or
 * the message's "." line. The writer sends a "begin" line, 45-byte data lines, a zero-byte line
 * and "end".
 */
#include "mail/mx_message_coder_uue.h"

#include <algorithm>
#include <istream>

#include "mail/mx_coders.h"
#include "mail/mx_header_list.h"
#include "mail/mx_message.h"
#include "mail/mx_tcp_connection.h"

namespace {

// Characters a line needs for `count` bytes after its length character.
std::size_t DataLength(int count) {
  // Each 3 bytes take 4 characters, rounded up: 45 bytes give 60 characters, and 1 byte gives 4.
  return static_cast<std::size_t>((count + 2) / 3 * 4);
}

bool FitsUUE(const std::string& line) {
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 96) return false;
  }
  // The line must be non-empty. A "`" counts as zero bytes; otherwise the count is the code minus
  // 32, so "#" means 3 bytes and needs a line of at least 5 characters.
  int count = line[0] == '`' ? 0 : line[0] - 32;
  return line.size() >= 1 + DataLength(count);
}

bool FitsXXE(const std::string& line) {
  for (char c : line) {
    if (kMxXXETable.find(c) == std::string_view::npos) return false;
  }
  // The first character's place in the XXE table is the line's byte count.
  int count = static_cast<int>(kMxXXETable.find(line[0]));
  return line.size() >= 1 + DataLength(count);
}

}  // namespace

std::unique_ptr<TMxDecoder> TMxMessageDecoderUUE::DecoderForFirstLine(const std::string& line) {
  if (line.empty()) return nullptr;
  // Under UUE, "M" stands for 77 − 32 = 45 bytes, a full line.
  if (line[0] == 'M') return std::make_unique<TMxDecoderUUE>();
  if (line[0] == 'h') return std::make_unique<TMxDecoderXXE>();
  // A block of fewer than 45 bytes starts with a shorter line; its characters and its
  // length tell which code it is in.
  if (FitsUUE(line)) return std::make_unique<TMxDecoderUUE>();
  // UUE is tried first, so a line that fits both codes is read as UUE.
  if (FitsXXE(line)) return std::make_unique<TMxDecoderXXE>();
  return nullptr;
}

std::unique_ptr<TMxMessageDecoder> TMxMessageDecoderUUE::ReadBody(TMxPartTarget& target,
                                                                  bool& message_end) {
  message_end = false;
  std::string line = ReadLn();
  std::unique_ptr<TMxDecoder> decoder = DecoderForFirstLine(line);
  if (!decoder) {
    // Ordinary text that merely looked like a "begin" line: hand the line back.
    NotAPart = true;
    // The line is given back so the caller can treat it as ordinary text.
    HasGivenBackLine = true;
    GivenBackLine = line;
    return nullptr;
  }
  std::string decoded;
  for (;;) {
    if (!TrimHeaderText(line).empty()) {
      std::string_view data(line);
      // Removes the dot-stuffing "." added for transport.
      if (data[0] == '.') data.remove_prefix(1);
      decoded.clear();
      decoder->Decode(data, decoded);
      if (!decoded.empty()) target.Write(decoded);
    }
    line = ReadLn();
    if (line.size() == 1 && line[0] == '.') {
      message_end = true;
      return nullptr;
    }
    // Blank lines inside the block are skipped but do not end it.
    if (SameTextIgnoringCase(TrimHeaderText(line), "end")) return nullptr;
  }
}

std::unique_ptr<TMxMessageDecoder> TMxMessageDecoderInfoUUE::CheckForStart(
    TMxMessage& message, const std::string& line) const {
  if (line.size() < 10 || !SameTextIgnoringCase(std::string_view(line).substr(0, 6), "begin ") ||
      line[9] != ' ') {
    return nullptr;
  }
  int mode = 0;
  for (int i = 6; i < 9; ++i) {
    char c = line[static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return nullptr;
    mode = mode * 10 + (c - '0');
  }
  // The mode is exactly three decimal digits at columns 6 to 8. "begin 644 a.txt" gives mode 644
  // and file name "a.txt", while "begin 000 x" is rejected.
  if (mode <= 0) return nullptr;
  auto reader = std::make_unique<TMxMessageDecoderUUE>(message);
  reader->Filename = line.substr(10);
  reader->PartType = mcptAttachment;
  return reader;
}

void TMxMessageEncoderUUEBase::Encode(std::istream& source, TMxTCPConnection& target) {
  constexpr std::size_t kLineBytes = 45;
  std::unique_ptr<TMxEncoderUUEBase> encoder;
  if (IsXXE()) {
    encoder = std::make_unique<TMxEncoderXXE>();
  } else {
    encoder = std::make_unique<TMxEncoderUUE>();
  }
  std::string begin = "begin " + std::to_string(PermissionCode) + " " + Filename;
  // Keeps a file name that contains line ends from splitting the "begin" line.
  std::replace(begin.begin(), begin.end(), '\r', ' ');
  std::replace(begin.begin(), begin.end(), '\n', ' ');
  target.WriteLn(begin);
  ForEachPieceFromStart(source, kLineBytes, [&](std::string_view piece) {
    WriteStuffedLine(target, encoder->Encode(piece));
  });
  // A line made of the table's first character alone has a zero byte count, which marks the end of
  // the data.
  target.WriteLn(std::string(1, encoder->CodingTable()[0]));
  target.WriteLn("end");
}

std::unique_ptr<TMxMessageEncoder> TMxMessageEncoderInfoUUE::CreateEncoder() const {
  return std::make_unique<TMxMessageEncoderUUE>();
}

std::unique_ptr<TMxMessageEncoder> TMxMessageEncoderInfoXXE::CreateEncoder() const {
  return std::make_unique<TMxMessageEncoderXXE>();
}
