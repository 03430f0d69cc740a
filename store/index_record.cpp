/*
 * Turns TIndexRecord values into record lines and back again. BuildRecordLine runs every field
 * through CleanRecordField, either with a placeholder text (AppendField) or with none and a check
 * for emptiness (AppendRequired), so no value can hold a line break or a separator run.
 * ParseRecordLine splits a line with a TBrkApart and passes the pieces to ParseRecordPieces, which
 * places them by TRecordField position and checks Read and FileCount with FieldToInt.
 * JoinRecordPieces and RecordFolder work on lines without parsing them whole. The splitter is
 * shared state: both split functions set its separator and text before each split, so a caller may
 * reuse one splitter.
 */
#include "store/index_record.h"

#include <limits>

#include "mail/mx_exception.h"
#include "store/record_splitter.h"

namespace {

void AppendField(std::string& line, std::string_view value, std::string_view placeholder) {
  line += CleanRecordField(value, placeholder);
  line += kRecordSeparator;
}

// Fields the program itself fills; an empty one means a caller forgot it.
void AppendRequired(std::string& line, std::string_view value, const char* name) {
  // No placeholder, so an empty value stays empty and is caught below. A value made only of line
  // breaks, such as "\r\n", becomes one blank and passes.
  std::string cleaned = CleanRecordField(value, {});
  if (cleaned.empty()) {
    throw EMxException(std::string("Index record field '") + name + "' is empty");
  }
  line += cleaned;
  line += kRecordSeparator;
}

}  // namespace

std::string CleanRecordField(std::string_view value, std::string_view placeholder) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r') {
      // CR LF counts as one break: "a\r\nb" gives "a b", not two blanks.
      if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out += ' ';
    } else if (c == '\n') {
      out += ' ';
    } else if (c == ';') {
      // The whole run is measured first and judged as one: six semicolons become ",,,,,,", while
      // ";;" stays as it is.
      std::size_t run = 1;
      while (i + run < value.size() && value[i + run] == ';') ++run;
      const bool at_end = i + run == value.size();
      // A run as long as the separator could hold it; shorter runs cannot.
      if (run >= kRecordSeparator.size()) {
        out.append(run, ',');
      } else {
        out.append(run, ';');
        // The separator would take a final ";" as its own first character: a blank after
        // it keeps it in this field.
        if (at_end) out += ' ';
      }
      // Moves to the last semicolon of the run; the loop's ++i then goes past it.
      i += run - 1;
    } else {
      out += c;
    }
  }
  // Only an empty input is empty here, since every input character gives at least one output
  // character.
  if (out.empty()) out = placeholder;
  return out;
}

int TIndexRecord::ReadCode() const {
  return FieldToInt(Read);
}
int TIndexRecord::FileCountValue() const {
  return FieldToInt(FileCount);
}

std::string BuildRecordLine(const TIndexRecord& record) {
  std::string line;
  line.reserve(512);
  AppendRequired(line, record.Folder, "Folder");
  AppendField(line, record.MessageID, kNoMessageID);
  AppendField(line, record.UIDL, kNoUIDL);
  AppendField(line, record.InternalID, kNoHashString);
  AppendRequired(line, record.Read, "Read");
  AppendField(line, record.Subject, kNoSubject);
  AppendRequired(line, record.Date, "Date");
  AppendField(line, record.SenderText, kNoFromAddress);
  AppendField(line, record.ReplyTo, kNoReplyTo);
  AppendField(line, record.To, kNoEmailAddress);
  AppendRequired(line, record.UnixTime, "UnixTime");
  AppendRequired(line, record.DeleteFromServer, "DeleteFromServer");
  AppendRequired(line, record.Size, "Size");
  AppendRequired(line, record.MessageType, "MessageType");
  AppendRequired(line, record.MessageFileName, "MessageFileName");
  AppendRequired(line, record.HeaderFileName, "HeaderFileName");
  AppendRequired(line, record.FileCount, "FileCount");
  // Compares the text with "0", matching ParseRecordPieces, which reads field 17 only when
  // FileCount is above 0.
  if (record.FileCount != "0") AppendRequired(line, record.AttachList, "AttachList");
  return line;
}

std::vector<std::string> SplitRecordLine(TBrkApart& splitter, const std::string& line) {
  // Separator and text are set on every call, since the splitter may come from another split.
  splitter.BreakString = std::string(kRecordSeparator);
  splitter.BaseString = line;
  splitter.Split();
  // Returning the member gives the caller a copy; the splitter keeps its own list.
  return splitter.StringList;
}

// Pieces are written as given, without CleanRecordField; the last also gets the separator, as
// BuildRecordLine ends its lines. No pieces give an empty line.
std::string JoinRecordPieces(const std::vector<std::string>& pieces) {
  std::string line;
  for (const std::string& piece : pieces) {
    line += piece;
    line += kRecordSeparator;
  }
  return line;
}

TIndexRecord ParseRecordPieces(std::vector<std::string> pieces) {
  // Seventeen pieces are needed; pieces after AttachList are ignored.
  if (pieces.size() < static_cast<std::size_t>(kRecordFieldCount)) {
    throw EMxException("Index record has " + std::to_string(pieces.size()) +
                       " fields instead of 17: '" + (pieces.empty() ? "" : pieces.front()) + "'");
  }
  TIndexRecord record;
  record.Folder = std::move(pieces[rfFolder]);
  record.MessageID = std::move(pieces[rfMessageID]);
  record.UIDL = std::move(pieces[rfUIDL]);
  record.InternalID = std::move(pieces[rfInternalID]);
  record.Read = std::move(pieces[rfRead]);
  record.Subject = std::move(pieces[rfSubject]);
  record.Date = std::move(pieces[rfDate]);
  record.SenderText = std::move(pieces[rfSenderText]);
  record.ReplyTo = std::move(pieces[rfReplyTo]);
  record.To = std::move(pieces[rfTo]);
  record.UnixTime = std::move(pieces[rfUnixTime]);
  record.DeleteFromServer = std::move(pieces[rfDeleteFromServer]);
  record.Size = std::move(pieces[rfSize]);
  record.MessageType = std::move(pieces[rfMessageType]);
  record.MessageFileName = std::move(pieces[rfMessageFileName]);
  record.HeaderFileName = std::move(pieces[rfHeaderFileName]);
  record.FileCount = std::move(pieces[rfFileCount]);
  // Called only for its check: it raises EMxConvertError when Read is no integer, and the value is
  // dropped.
  record.ReadCode();
  // FileCountValue raises the same way; a count of 0 or below takes no list, a count above 0 needs
  // an eighteenth piece.
  if (record.FileCountValue() > 0) {
    if (pieces.size() <= static_cast<std::size_t>(rfAttachList)) {
      throw EMxException("Index record has no attachment list: '" + record.MessageFileName + "'");
    }
    record.AttachList = std::move(pieces[rfAttachList]);
  }
  return record;
}

TIndexRecord ParseRecordLine(TBrkApart& splitter, const std::string& line) {
  // Checked before splitting, so a damaged line is refused without the work of splitting it.
  if (line.size() > kLongestRecordLine) {
    throw EMxException("the line holds " + std::to_string(line.size()) +
                       " bytes, more than any record can.");
  }
  splitter.BreakString = std::string(kRecordSeparator);
  splitter.BaseString = line;
  splitter.Split();
  // The pieces are taken over: the next split overwrites the list anyway.
  return ParseRecordPieces(std::move(splitter.StringList));
}

std::string_view RecordFolder(std::string_view line) {
  // The splitter drops empty pieces, so leading separators are skipped to match:
  // ";;;;;;;;;;IN;;;;;x" gives "IN". A line with no separator is returned whole.
  while (line.substr(0, kRecordSeparator.size()) == kRecordSeparator) {
    line.remove_prefix(kRecordSeparator.size());
  }
  const std::size_t end = line.find(kRecordSeparator);
  return end == std::string_view::npos ? line : line.substr(0, end);
}

std::string SizeText(std::uint64_t octets) {
  // 1023 octets give 0 and so "1"; 2047 give "1"; 2048 give "2".
  const std::uint64_t kilobytes = octets / 1024;
  return std::to_string(kilobytes == 0 ? 1 : kilobytes);
}

std::int32_t FieldToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Empty text, blanks only, or a lone sign raise here.
  if (i == text.size()) throw EMxConvertError(std::string(text));
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // Trailing blanks or any other character raise as well.
    if (c < '0' || c > '9') throw EMxConvertError(std::string(text));
    value = value * 10 + (c - '0');
    // The bound is the largest value plus one, so "-2147483648" passes while the int64 sum never
    // overflows.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
      throw EMxConvertError(std::string(text));
    }
  }
  if (negative) value = -value;
  // A positive value of exactly 2147483648 passed the loop and is refused here.
  if (value > std::numeric_limits<std::int32_t>::max()) throw EMxConvertError(std::string(text));
  return static_cast<std::int32_t>(value);
}
