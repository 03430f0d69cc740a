// Character helpers of the converter: the Windows-1252 code page that RTF text uses,
// HTML character entity names, UTF-8, and escaping text for XHTML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rtfx {

// The Unicode code point of a Windows-1252 byte, by the program's one table
// (Windows1252CodePoint): bytes the code page leaves undefined keep their C1 control code.
std::uint32_t Cp1252ToUnicode(unsigned char byte);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, std::uint32_t code_point);

// When text[pos..] starts with a well-formed multi-byte UTF-8 sequence, stores its code
// point and returns its length (2 to 4); otherwise returns 0.
std::size_t DecodeUtf8Sequence(std::string_view text, std::size_t pos, std::uint32_t* code_point);

// True for the characters XML 1.0 allows in a document.
bool IsXmlChar(std::uint32_t code_point);

// Appends "&#" + decimal + ";".
void AppendCharRef(std::string& out, std::uint32_t code_point);

// Appends text as 7-bit XML content: "&", "<", ">" (and in attributes the double quote)
// become references, control characters XML forbids are dropped, well-formed UTF-8
// sequences and any other byte above 127 (read as Windows-1252) become numeric
// character references.
void AppendXmlText(std::string& out, std::string_view text, bool attribute);

// Converts bytes that may be UTF-8 or Windows-1252 to UTF-8.
std::string ToUtf8(std::string_view text);

}  // namespace rtfx
