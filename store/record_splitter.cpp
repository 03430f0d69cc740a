#include "store/record_splitter.h"

#include <algorithm>

#include "mail/mx_text.h"

namespace {

bool HasAsciiLetter(const std::string& text) {
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

// Leftmost occurrence of `needle` in `hay` from `from`, or npos.
std::size_t FindFrom(const std::string& hay, const std::string& needle, std::size_t from,
                     bool case_sensitive) {
  // Without letters in the separator both comparisons are the same, and the plain search
  // is much faster.
  if (case_sensitive || !HasAsciiLetter(needle)) return hay.find(needle, from);
  auto it =
      std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(), needle.begin(),
                  needle.end(), [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
  return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

}  // namespace

void TBrkApart::Split() {
  StringList.clear();
  std::size_t start = 0;
  const std::size_t size = BaseString.size();
  while (true) {
    std::size_t hit = std::string::npos;
    if (!BreakString.empty() && start < size) {
      hit = FindFrom(BaseString, BreakString, start, CaseSensitive);
    }
    const std::size_t end = hit == std::string::npos ? size : hit;
    if (end > start || AllowEmptyString)
      StringList.push_back(BaseString.substr(start, end - start));
    if (hit == std::string::npos) break;
    start = hit + BreakString.size();
  }
  // An empty text holds no piece, not even an empty one.
  if (size == 0) StringList.clear();
}

std::vector<std::string> SplitText(const std::string& text, const std::string& separator) {
  TBrkApart splitter;
  splitter.BreakString = separator;
  splitter.BaseString = text;
  splitter.Split();
  return std::move(splitter.StringList);
}
