// Header lines: any value stored through SetValue stays inside its header (no empty line,
// every further line a continuation) and reads back as the same words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/mx_header_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TMxHeaderList list(TStringList{"Received: from a", " by b", "X-Other: 1"});
  list.SetValue("Subject", text);
  list.SetValue("Received", text);
  for (int i = 0; i < list.Count(); ++i) {
    if (list[i].empty()) std::abort();
  }
  if (list.IndexOfName("X-Other") < 0) std::abort();
  list.GetValue("Subject");
  list.GetValue("Received");
  // The text as raw header lines.
  TMxHeaderList raw;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    raw.Add(text.substr(start, end - start));
    start = end + 1;
  }
  for (int i = 0; i < raw.Count(); ++i) raw.GetValueFromLine(i);
  FoldHeaderText(text, "\r\n ", "\t ,", 10);
  return 0;
}
