// Text of a known or guessed charset as UTF-8, the code page of all of the program's text.
// One rule serves every view of 8-bit text that carries no charset of its own (header lines
// sent without encoded words, stored files, RTF and HTML bytes): valid UTF-8 stays as it
// is, anything else is read as Windows-1252, the code page such mail is nearly always in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode code point of a Windows-1252 byte. The five bytes the code page leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their C1 control code, as Windows itself
// converts them, so that no byte is lost and a round trip gives the same bytes.
std::uint32_t Windows1252CodePoint(unsigned char byte);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF).
void AppendUtf8(std::string& out, std::uint32_t code_point);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); plain ASCII is.
bool IsValidUtf8(std::string_view bytes);

// Windows-1252 bytes as UTF-8.
std::string Windows1252ToUtf8(std::string_view bytes);

// 8-bit text of unknown charset as UTF-8: valid UTF-8 unchanged, anything else read as
// Windows-1252.
std::string HeaderBytesToUtf8(std::string_view bytes);

// True when `charset` can be converted to UTF-8 on this system (a name of letters, digits
// and "-_.:+" only, so that no odd text reaches the system's converter).
bool CharsetKnown(const std::string& charset);

// A charset name that may be handed to the converter: letters, digits and a few marks.
bool IsPlainCharsetName(std::string_view name);

// `bytes` of `charset` converted to UTF-8; a byte that does not belong to the charset
// becomes U+FFFD. Bytes of a charset the system cannot convert come back unchanged.
std::string CharsetToUtf8(const std::string& bytes, const std::string& charset);
