// A message text as a POP3 server sends it: CR LF line ends, lines starting with "."
// dot-stuffed, then the "." line.
#pragma once

#include <string>
#include <string_view>

inline std::string WireForm(const std::string& text) {
  std::string wire;
  wire.reserve(text.size() + text.size() / 16 + 8);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] == '.') wire += '.';
    wire.append(line).append("\r\n");
    start = end + 1;
  }
  return wire + ".\r\n";
}
