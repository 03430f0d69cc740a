// One message record of an account index file: the fields in their order, how a record
// line is built and taken apart again, and how text from a message or from the user is
// cleaned so that every line splits back into exactly its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TBrkApart;

// The separator that follows every field of a record, the last one included.
inline constexpr std::string_view kRecordSeparator = ";;;;;";
// The longest line a record can make: every field has a bound far below it (received
// texts 1,000 bytes, address lists 4,000, file names those of the file system, the
// recipients of a sent message what a server takes). A longer line is damaged: readers
// leave it out, say so, and leave it in the file as it stands.
inline constexpr std::size_t kLongestRecordLine = std::size_t{1} << 20;

// Field positions after splitting a record line.
enum TRecordField : int {
  rfFolder = 0,
  rfMessageID = 1,
  rfUIDL = 2,
  rfInternalID = 3,
  rfRead = 4,
  rfSubject = 5,
  rfDate = 6,
  rfSenderText = 7,
  rfReplyTo = 8,
  rfTo = 9,
  rfUnixTime = 10,
  rfDeleteFromServer = 11,
  rfSize = 12,
  rfMessageType = 13,
  rfMessageFileName = 14,
  rfHeaderFileName = 15,
  rfFileCount = 16,
  rfAttachList = 17,
};
inline constexpr int kRecordFieldCount = 17;  // without AttachList

// Texts written for missing values.
inline constexpr std::string_view kNoMessageID = "No Message ID";
inline constexpr std::string_view kNoUIDL = "No UIDL";
inline constexpr std::string_view kNoHashString = "No Hash String";
inline constexpr std::string_view kNoSubject = "No Subject";
inline constexpr std::string_view kNoFromAddress = "No From Address";
inline constexpr std::string_view kNoReplyTo = "EMPTY";
inline constexpr std::string_view kNoEmailAddress = "No Email Address";

// Folders and read codes.
inline constexpr std::string_view kFolderIn = "IN";
inline constexpr std::string_view kFolderOut = "OUT";
inline constexpr std::string_view kFolderTrash = "TRASH";
inline constexpr std::string_view kFolderSpam = "SPAM";
enum TReadCode : int { rcUnread = 0, rcRead = 1, rcSent = 3, rcSaved = 4 };

struct TIndexRecord {
  std::string Folder;
  std::string MessageID;
  std::string UIDL;
  std::string InternalID;
  std::string Read;
  std::string Subject;
  std::string Date;
  std::string SenderText;
  std::string ReplyTo;
  std::string To;
  std::string UnixTime;
  std::string DeleteFromServer;
  std::string Size;
  std::string MessageType;
  std::string MessageFileName;
  std::string HeaderFileName;
  std::string FileCount;
  std::string AttachList;  // only when FileCount is greater than 0

  // Read and FileCount as integers; raise EMxConvertError when they are none.
  int ReadCode() const;
  int FileCountValue() const;
};

// Makes a value safe for a record field:
// - every line break (CR LF, CR or LF) becomes one blank;
// - a run of five or more semicolons, which would be taken for the separator, has each of
//   its semicolons replaced by a comma;
// - a final semicolon, which would glue itself to the next field, is followed by a blank
//   (so a subject keeps its final ";");
// - a value that is empty after this becomes `placeholder`.
// A value that needs none of this is returned as it is.
std::string CleanRecordField(std::string_view value, std::string_view placeholder);

// Builds the record line: every field cleaned (missing values take their placeholder
// texts) and followed by the separator; AttachList is written only when FileCount is not
// "0". Program-made fields that are empty (Folder, Read, file names ...) raise
// EMxException, since the line would not split back into its fields.
std::string BuildRecordLine(const TIndexRecord& record);

// Splits a record line into its pieces with the given splitter (separator ";;;;;",
// empty pieces dropped).
std::vector<std::string> SplitRecordLine(TBrkApart& splitter, const std::string& line);

// Joins pieces back into a line as they were split, each followed by the separator: for
// edits that change a field in place and keep every other piece as it was stored.
std::string JoinRecordPieces(const std::vector<std::string>& pieces);

// Takes a record line apart. Raises EMxException when the line is longer than
// kLongestRecordLine or has fewer than 17 fields, and EMxConvertError when Read or FileCount is not
// an integer. AttachList is taken only when FileCount is greater than 0.
TIndexRecord ParseRecordLine(TBrkApart& splitter, const std::string& line);
TIndexRecord ParseRecordPieces(std::vector<std::string> pieces);

// The first field of a record line (its folder), without splitting the whole line.
std::string_view RecordFolder(std::string_view line);

// Whole kilobytes of a message size in octets, at least 1.
std::string SizeText(std::uint64_t octets);

// Text to integer as the program reads stored numbers: optional blanks before, an
// optional sign and decimal digits within the 32-bit range. Raises EMxConvertError with
// "'<text>' is not a valid integer value" otherwise.
std::int32_t FieldToInt(std::string_view text);
