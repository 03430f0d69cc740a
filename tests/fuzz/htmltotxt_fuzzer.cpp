// HTMLtoTXT's conversion of received HTML: any bytes give lines ended by CR LF, without an
// empty line at the start, and the tag-stripping fallback never fails either.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/htmltotxt/html_to_text.h"

namespace {

void CheckLines(const std::string& text) {
  if (text.empty()) return;
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) __builtin_trap();
  if (text.compare(0, 2, "\r\n") == 0) __builtin_trap();
  if (text.find("\r\n\r\n\r\n") != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The program bounds the parser's time and memory itself; here the inputs stay small.
  if (size > 64 * 1024) return 0;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  CheckLines(HtmlToText(html));
  CheckLines(StripTags(html));
  return 0;
}
