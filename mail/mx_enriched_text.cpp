#include "mail/mx_enriched_text.h"

#include <algorithm>

#include "mail/mx_text.h"

namespace {

// A command name: letters, digits and "-", at most 60 characters (RFC 1896).
bool IsCommandName(std::string_view name) {
  if (name.empty() || name.size() > 60) return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void TEnrichedText::Add(std::string_view line) {
  // The line break before this line (the first line has none).
  if (started_) Break();
  started_ = true;
  std::size_t at = 0;
  std::string text;
  while (at < line.size()) {
    const char c = line[at];
    if (c != '<') {
      text.push_back(c);
      ++at;
      continue;
    }
    if (at + 1 < line.size() && line[at + 1] == '<') {
      text.push_back('<');
      at += 2;
      continue;
    }
    const std::size_t end = line.find('>', at);
    const bool closing = at + 1 < line.size() && line[at + 1] == '/';
    const std::string_view name =
        end == std::string_view::npos
            ? std::string_view()
            : line.substr(at + (closing ? 2 : 1), end - at - (closing ? 2 : 1));
    if (!IsCommandName(name)) {
      // No command: the "<" is text as it stands.
      text.push_back(c);
      ++at;
      continue;
    }
    Text(text);
    text.clear();
    const int step = closing ? -1 : 1;
    if (SameTextIgnoringCase(name, "nofill")) nofill_ = std::max(0, nofill_ + step);
    if (SameTextIgnoringCase(name, "param")) param_ = std::max(0, param_ + step);
    at = end + 1;
  }
  Text(text);
}

void TEnrichedText::Text(std::string_view text) {
  if (text.empty() || param_ > 0) return;
  if (breaks_ == 1) {
    // One line break is a blank between words; none at the start of a line.
    if (!current_.empty()) current_.push_back(' ');
  } else {
    for (int k = 1; k < breaks_; ++k) {
      take_(std::move(current_));
      current_.clear();
    }
  }
  breaks_ = 0;
  current_.append(text);
}

void TEnrichedText::Break() {
  if (param_ > 0) return;
  if (nofill_ > 0) {
    // The line breaks of fill mode still pending (n of them are n - 1), then this one.
    for (int k = 1; k < breaks_; ++k) {
      take_(std::move(current_));
      current_.clear();
    }
    breaks_ = 0;
    take_(std::move(current_));
    current_.clear();
    return;
  }
  ++breaks_;
}

void TEnrichedText::Finish() {
  // Line breaks at the end make no text: the last line is handed over when it holds some.
  breaks_ = 0;
  if (!current_.empty()) take_(std::move(current_));
  current_.clear();
}

TStringList EnrichedLinesToText(const TStringList& lines) {
  TStringList out;
  TEnrichedText text([&](std::string line) { out.push_back(std::move(line)); });
  for (const std::string& line : lines) text.Add(line);
  text.Finish();
  return out;
}
