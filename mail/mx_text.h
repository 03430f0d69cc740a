#pragma once

// Small text helpers shared by the mail layer. They work on bytes and treat only ASCII
// characters as letters, digits and blanks, whatever the process locale: protocol words,
// header field names and encoding names are ASCII, and reading them must not depend on the
// user's language settings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------
// Letter case

// `c` with "a" to "z" made "A" to "Z"; every other byte unchanged.
char UpperAscii(char c);
// `c` with "A" to "Z" made "a" to "z"; every other byte unchanged.
char LowerAscii(char c);
// `text` with every ASCII letter made upper case; other bytes unchanged.
std::string UpperAscii(std::string_view text);
// `text` with every ASCII letter made lower case; other bytes unchanged.
std::string LowerAscii(std::string_view text);
// Compares two texts of the same length byte by byte, ignoring the letter case of ASCII
// letters only.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------------------
// Blanks

// True for the characters of code 0 to 32: the blank and the C0 control characters.
bool IsSpaceOrControl(char c);
// `text` without the characters of code 0 to 32 at both ends.
std::string_view TrimSpaceOrControl(std::string_view text);
// `text` without the characters of code 0 to 32 at its start.
std::string_view TrimLeftSpaceOrControl(std::string_view text);
// `text` without the characters of code 0 to 32 at its end.
std::string_view TrimRightSpaceOrControl(std::string_view text);

// ---------------------------------------------------------------------------------------
// Hexadecimal digits

// The digits 0 to 15, upper-case letters.
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";
// The value of a hexadecimal digit ("0"-"9", "A"-"F", "a"-"f"), -1 for any other byte.
int HexDigitValue(char c);
// Appends the two upper-case hexadecimal digits of `byte`.
void AppendUpperHex(std::string& out, unsigned char byte);

// ---------------------------------------------------------------------------------------
// Bidirectional controls

// Whether `code_point` reorders the text around it: the bidi embeddings and overrides
// U+202A-U+202E, the isolates U+2066-U+2069 and the marks U+200E, U+200F and U+061C. In a
// file name or a field from mail they disguise it ("photo" U+202E "gpj.scr" reads
// "photorcs.jpg").
bool IsBidiControl(char32_t code_point);
// `text` (UTF-8) without those characters; other bytes stay as they are.
std::string WithoutBidiControls(std::string_view text);

// ---------------------------------------------------------------------------------------
// Decimal numbers

// Reads `text` as a decimal integer: an optional "+" or "-" and at least one digit "0"-"9",
// nothing else (no blanks). Gives nothing when the text is not of that form or its value
// lies outside `min_value` to `max_value`; arbitrarily long digit runs are safe.
std::optional<int64_t> ParseDecimal(std::string_view text, int64_t min_value, int64_t max_value);

// The largest magnitude the header field readers (dates, priority numbers) take as a
// number; larger ones are read as no number.
inline constexpr int64_t kMxHeaderNumberLimit = 1000000009;
