#include "mail/mx_mime_parameters.h"

#include <map>
#include <vector>

#include "mail/mx_charset.h"
#include "mail/mx_text.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// One "name=value" of a header value, the name in lower case, the value unquoted.
struct Parameter {
  std::string name;
  std::string value;
};

// The parameters after the first ";" of `value`. Quoted strings may hold ";" and
// backslash escapes; an unquoted value runs to the next ";", blanks at its ends dropped;
// an unclosed quote runs to the end of the value.
std::vector<Parameter> Parameters(std::string_view value) {
  std::vector<Parameter> parameters;
  std::size_t i = 0;
  const std::size_t n = value.size();
  // Skips the media type or disposition type, which may itself hold nothing quoted.
  while (i < n && value[i] != ';') ++i;
  while (i < n) {
    ++i;  // past ";"
    const std::size_t name_start = i;
    while (i < n && value[i] != '=' && value[i] != ';') ++i;
    if (i >= n || value[i] == ';') continue;  // a word without "=" is no parameter
    Parameter parameter;
    parameter.name = LowerAscii(Trimmed(value.substr(name_start, i - name_start)));
    ++i;  // past "="
    while (i < n && IsBlank(value[i])) ++i;
    if (i < n && value[i] == '"') {
      ++i;
      while (i < n && value[i] != '"') {
        if (value[i] == '\\' && i + 1 < n) ++i;
        parameter.value += value[i];
        ++i;
      }
      // What follows the closing quote up to the next ";" is not part of the value.
      while (i < n && value[i] != ';') ++i;
    } else {
      const std::size_t start = i;
      while (i < n && value[i] != ';') ++i;
      parameter.value = std::string(Trimmed(value.substr(start, i - start)));
    }
    if (!parameter.name.empty()) parameters.push_back(std::move(parameter));
  }
  return parameters;
}

// RFC 2231 percent-escapes decoded; a "%" without two hexadecimal digits stays.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A non-negative section number of at most four digits; -1 otherwise.
int SectionNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 4) return -1;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

// An extended value "charset'language'escaped" (the charset and language may be empty)
// followed by the already decoded bytes `more`, as UTF-8. Without the two quotes the whole
// value is escaped text of an unnamed charset.
std::string DecodedExtendedValue(std::string_view value, const std::string& more) {
  const std::size_t quote1 = value.find('\'');
  const std::size_t quote2 =
      quote1 == std::string_view::npos ? std::string_view::npos : value.find('\'', quote1 + 1);
  if (quote2 == std::string_view::npos) return HeaderBytesToUtf8(PercentDecoded(value) + more);
  const std::string charset(value.substr(0, quote1));
  const std::string bytes = PercentDecoded(value.substr(quote2 + 1)) + more;
  if (charset.empty() || !CharsetKnown(charset)) return HeaderBytesToUtf8(bytes);
  return CharsetToUtf8(bytes, charset);
}

}  // namespace

std::string MimeMediaType(std::string_view content_type) {
  std::string_view type = Trimmed(content_type.substr(0, content_type.find(';')));
  const std::size_t slash = type.find('/');
  if (slash == std::string_view::npos) return std::string();
  const std::string_view major = Trimmed(type.substr(0, slash));
  const std::string_view minor = Trimmed(type.substr(slash + 1));
  if (major.empty() || minor.empty()) return std::string();
  return LowerAscii(major) + "/" + LowerAscii(minor);
}

std::string MimeDispositionType(std::string_view disposition) {
  return LowerAscii(Trimmed(disposition.substr(0, disposition.find(';'))));
}

std::string MimeParameter(std::string_view value, std::string_view name) {
  const std::string wanted = LowerAscii(name);
  std::string plain;
  bool has_plain = false;
  std::string extended;  // "name*": charset'language'escaped
  bool has_extended = false;
  // Continued sections: number -> (escaped, text).
  std::map<int, std::pair<bool, std::string>> sections;
  for (Parameter& parameter : Parameters(value)) {
    const std::string& key = parameter.name;
    if (key == wanted) {
      if (!has_plain) plain = std::move(parameter.value);
      has_plain = true;
      continue;
    }
    if (key.size() <= wanted.size() || key.compare(0, wanted.size(), wanted) != 0 ||
        key[wanted.size()] != '*') {
      continue;
    }
    std::string_view rest = std::string_view(key).substr(wanted.size() + 1);
    if (rest.empty()) {
      if (!has_extended) extended = std::move(parameter.value);
      has_extended = true;
      continue;
    }
    bool escaped = false;
    if (rest.back() == '*') {
      escaped = true;
      rest.remove_suffix(1);
    }
    const int number = SectionNumber(rest);
    if (number >= 0) sections.emplace(number, std::make_pair(escaped, parameter.value));
  }
  if (has_extended) return DecodedExtendedValue(extended, std::string());
  if (!sections.empty()) {
    // The sections in order from 0, as far as they go without a gap; escaped ones hold
    // percent-escapes, and the first of them, when escaped, names the charset.
    std::string first;
    std::string rest;
    bool first_escaped = false;
    int expected = 0;
    for (const auto& [number, section] : sections) {
      if (number != expected) break;
      if (number == 0) {
        first_escaped = section.first;
        first = section.second;
      } else {
        rest += section.first ? PercentDecoded(section.second) : section.second;
      }
      ++expected;
    }
    if (expected > 0) {
      if (first_escaped) return DecodedExtendedValue(first, rest);
      return HeaderBytesToUtf8(first + rest);
    }
  }
  return plain;
}
