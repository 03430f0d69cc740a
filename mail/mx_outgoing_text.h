// How outgoing mail keeps to what every server and reader takes: the body's transfer
// encoding (7bit only for ASCII with short lines, else quoted-printable or base64, whichever
// is shorter), the body lines in that encoding, and attachment file names as MIME
// parameters that hold any character. Used by the message writer for messages marked
// TransferEncoded; free functions without state.
#pragma once

#include <string>
#include <vector>

#include "mail/mx_types.h"

// The longest line a message may hold, without its CR LF.
inline constexpr std::size_t kMxMaxLineLength = 998;

// The charset every outgoing text part is written in: all of the program's text is UTF-8.
inline constexpr const char* kMxOutgoingCharset = "UTF-8";

enum class TMxBodyTransfer { SevenBit, QuotedPrintable, Base64 };

// 7bit when every line is ASCII without control characters (TAB allowed) and at most
// kMxMaxLineLength bytes long; otherwise quoted-printable, or base64 when that is shorter.
TMxBodyTransfer ChooseBodyTransfer(const TStringList& body);
// "7bit", "quoted-printable" or "base64".
const char* BodyTransferName(TMxBodyTransfer transfer);
// The body's lines as they go out in `transfer` (before dot-stuffing): the lines themselves
// for 7bit; quoted-printable with soft breaks; or the text with CR LF after each line as
// base64 in lines of 76 characters.
TStringList EncodeBodyLines(const TStringList& body, TMxBodyTransfer transfer);

// The text type a ContentType names ("text/html" of 'text/html; charset=x'), in lower
// case; "text/plain" when it names no text type.
std::string BodyTextType(const std::string& content_type);

// The header lines of one attachment part: Content-Type with "name=", the transfer
// encoding, Content-Disposition with "filename=". A name that is plain ASCII goes in quotes;
// any other name goes as an RFC 2231 "filename*" parameter (split into numbered pieces so
// no line grows long) and as encoded words in "name=" for readers that know no RFC 2231.
TStringList AttachmentHeaderLines(const std::string& content_type, const std::string& transfer,
                                  const std::string& disposition, const std::string& name,
                                  char header_encoding);

// A header line with 8-bit bytes made 7-bit: its value (or, for a continuation line, its
// text) as encoded words. Lines that are ASCII come back unchanged.
std::string EncodeRawHeaderLine(const std::string& line, char header_encoding);

// A header line as the physical lines it goes out in, none longer than kMxMaxLineLength
// bytes. A line within the limit comes back as it is. A longer one is cut at the folds its
// value carries (CR LF between encoded words), then folded at blanks; when a piece has no
// blank to fold at (one unbroken word, such as a long URL), the field's long words are
// written as encoded words, which fold (RFC 2047).
TStringList FoldHeaderLine(const std::string& line, char header_encoding);
