// text/enriched (RFC 1896) read as plain text: the formatting commands go, "<<" is "<",
// the text of a <param> command is left out, and line breaks are read as the format wants
// them: outside <nofill>, one line break joins two lines with a blank and n line breaks in
// a row are n - 1; inside <nofill> every line break stays.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "mail/mx_types.h"

// Converts enriched text line by line, as it comes (a line holds no line break): each line
// of plain text is handed to `take` once it is whole.
class TEnrichedText {
 public:
  explicit TEnrichedText(std::function<void(std::string)> take) : take_(std::move(take)) {}
  void Add(std::string_view line);
  // Hands over the last line when it holds text (line breaks at the end make none).
  void Finish();

 private:
  void Text(std::string_view text);
  void Break();

  std::function<void(std::string)> take_;
  std::string current_;
  int breaks_ = 0;  // line breaks met since the last text (fill mode)
  bool started_ = false;
  int nofill_ = 0;  // depth of <nofill>
  int param_ = 0;   // depth of <param>
};

// All of `lines` at once.
TStringList EnrichedLinesToText(const TStringList& lines);
