// UTF-8, the code page of all of the program's text: a code point written, one character
// read, a whole text checked, and a text cut without splitting a character. They work on
// bytes and never depend on the process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Appends the UTF-8 form of `code_point` (at most U+10FFFF).
void AppendUtf8(std::string& out, std::uint32_t code_point);

// Reads the character that starts at text[pos]. When the bytes there are well-formed UTF-8
// (a whole sequence, no overlong form, no surrogate, nothing above U+10FFFF), stores its
// code point in `code_point` and returns its length (1 to 4); otherwise, and at or after
// the end of `text`, returns 0 and leaves `code_point` alone.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, std::uint32_t& code_point);

// True when `bytes` is well-formed UTF-8 throughout; plain ASCII is.
bool IsValidUtf8(std::string_view bytes);

// Where a cut at `pos` (at most text.size()) falls at the start of a character: `pos` moved
// back over the continuation bytes (10xxxxxx) of a character it would split, at most three
// (the most a character has, so that a run of stray bytes costs no more), and never before
// `floor`.
std::size_t Utf8CharStart(std::string_view text, std::size_t pos, std::size_t floor = 0);

// `text` cut to at most `limit` bytes at the start of a character (Utf8CharStart).
std::string_view CutUtf8(std::string_view text, std::size_t limit);
