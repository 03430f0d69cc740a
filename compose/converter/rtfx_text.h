// Character helpers of the converter: the Windows-1252 code page that RTF text uses, XML
// characters and references, and escaping text for XHTML. UTF-8 is text/utf8.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace rtfx {

// The Unicode code point of a Windows-1252 byte, by the program's one table
// (Windows1252CodePoint): bytes the code page leaves undefined keep their C1 control code.
std::uint32_t Cp1252ToUnicode(unsigned char byte);

// True for the characters XML 1.0 allows in a document.
bool IsXmlChar(std::uint32_t code_point);

// Appends "&#" + decimal + ";".
void AppendCharRef(std::string& out, std::uint32_t code_point);

// Appends text as 7-bit XML content: "&", "<", ">" (and in attributes the double quote)
// become references, control characters XML forbids are dropped, well-formed UTF-8
// sequences and any other byte above 127 (read as Windows-1252) become numeric
// character references.
void AppendXmlText(std::string& out, std::string_view text, bool attribute);

// The target a link may have in mail: an "http:", "https:" or "mailto:" address as it is,
// a "www." address with "http://" before it; blanks around it dropped, blanks inside it and
// double quotes written as "%20" and "%22". Empty for any other target (a script, a local
// file, a word without a scheme) and for a target holding control characters.
std::string SafeLinkTarget(std::string_view target);

// Converts bytes that may be UTF-8 or Windows-1252 to UTF-8.
std::string ToUtf8(std::string_view text);

}  // namespace rtfx
