/*
 * Keeps a message header as a list of raw lines, where a line that starts with a blank or tab
 * continues the header line above it. Reading a value finds the first line whose text before the
 * colon matches the name, ignoring case, then joins that line's continuation lines with single
 * blanks. Writing a value first removes the old line's continuation lines. It then folds the new
 * name, NameSeparator and value with FoldHeaderText and splits the result back into lines at the
 * same place; an empty value removes the header instead. Indexed access outside the list throws
 * EMxListIndexError.
 */
#include "mail/mx_header_list.h"

#include <algorithm>

namespace {

bool IsBlankOrTab(char c) {
  return c == ' ' || c == '\t';
}

bool IsContinuation(const std::string& line) {
  return !line.empty() && IsBlankOrTab(line[0]);
}

}  // namespace

std::string TrimHeaderText(std::string_view text) {
  return std::string(TrimSpaceOrControl(text));
}

const std::string& TMxHeaderList::operator[](int index) const {
  if (index < 0 || index >= Count()) throw EMxListIndexError(index);
  return lines_[static_cast<std::size_t>(index)];
}

std::string& TMxHeaderList::operator[](int index) {
  if (index < 0 || index >= Count()) throw EMxListIndexError(index);
  return lines_[static_cast<std::size_t>(index)];
}

void TMxHeaderList::Insert(int index, const std::string& line) {
  // An index equal to Count() is allowed here and appends the line at the end.
  if (index < 0 || index > Count()) throw EMxListIndexError(index);
  lines_.insert(lines_.begin() + index, line);
}

void TMxHeaderList::Delete(int index) {
  if (index < 0 || index >= Count()) throw EMxListIndexError(index);
  lines_.erase(lines_.begin() + index);
}

void TMxHeaderList::AddStrings(const TStringList& lines) {
  lines_.insert(lines_.end(), lines.begin(), lines.end());
}

// Every line, the last one included, ends in CR LF.
std::string TMxHeaderList::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string TMxHeaderList::GetNameFromLine(int index) const {
  const std::string& line = (*this)[index];
  const std::size_t colon = line.find(':');
  return colon == std::string::npos ? std::string() : line.substr(0, colon);
}

int TMxHeaderList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = lines_[static_cast<std::size_t>(i)];
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos &&
        SameTextIgnoringCase(std::string_view(line).substr(0, colon), name)) {
      return i;
    }
  }
  return -1;
}

std::string TMxHeaderList::GetValueFromLine(int index) const {
  // The -1 that IndexOfName returns for a missing name ends here, so GetValue of an absent header
  // is an empty string rather than an exception.
  if (index < 0 || index >= Count()) return std::string();
  const std::string& line = lines_[static_cast<std::size_t>(index)];
  const std::size_t colon = line.find(':');
  std::string value = TrimHeaderText(
      colon == std::string::npos ? std::string_view() : std::string_view(line).substr(colon + 1));
  // Each continuation line joins with one blank; built in place, so a header folded over
  // many lines costs no more than its length.
  for (int next = index + 1; next < Count(); ++next) {
    const std::string& following = lines_[static_cast<std::size_t>(next)];
    if (!IsContinuation(following)) break;
    // The trailing blanks of the text built so far are cut before each join, so two parts are
    // always separated by exactly one blank.
    value.resize(TrimRightSpaceOrControl(value).size());
    value += ' ';
    value += TrimHeaderText(following);
  }
  return TrimHeaderText(value);
}

std::string TMxHeaderList::GetValue(std::string_view name) const {
  return GetValueFromLine(IndexOfName(name));
}

void TMxHeaderList::SetValue(const std::string& name, const std::string& value) {
  int index = IndexOfName(name);
  if (!value.empty()) {
    if (index == -1) {
      // A missing header first gets an empty placeholder line at the end, which FoldAndInsert
      // replaces or removes.
      lines_.emplace_back();
      index = Count() - 1;
    }
    DeleteFoldedLines(index);
    FoldAndInsert(name + NameSeparator + value, index);
  } else if (index != -1) {
    DeleteFoldedLines(index);
    Delete(index);
  }
}

TStringList TMxHeaderList::FoldLine(const std::string& text) const {
  const std::string folded = FoldHeaderText(text, "\r\n ", "\t ,", FoldWidth);
  TStringList lines;
  // Cut at CR LF (and at a lone CR or LF, which a receiver may take as a line end too).
  // Empty lines are left out and every line after the first is made a continuation line,
  // so no value can end the header early or start a header line of its own.
  std::size_t start = 0;
  while (start < folded.size()) {
    std::size_t end = folded.find_first_of("\r\n", start);
    if (end == std::string::npos) end = folded.size();
    std::string line(TrimRightSpaceOrControl(std::string_view(folded).substr(start, end - start)));
    if (end < folded.size() && folded[end] == '\r' && end + 1 < folded.size() &&
        folded[end + 1] == '\n') {
      ++end;
    }
    start = end + 1;
    if (TrimHeaderText(line).empty()) continue;
    if (!lines.empty() && !IsBlankOrTab(line[0])) line.insert(line.begin(), ' ');
    lines.push_back(std::move(line));
  }
  return lines;
}

void TMxHeaderList::FoldAndInsert(const std::string& text, int index) {
  const TStringList folded = FoldLine(text);
  // A value that folds to nothing but blank lines removes the placeholder line.
  if (folded.empty()) {
    Delete(index);
    return;
  }
  Put(index, folded.back());
  // Each line is inserted at the same index, from the second-to-last down to the first. This
  // leaves the lines in their folded order, with the last one pushed down to index + size - 1.
  for (std::size_t k = folded.size() - 1; k-- > 0;) Insert(index, folded[k]);
}

void TMxHeaderList::DeleteFoldedLines(int index) {
  while (index + 1 < Count() && IsContinuation(lines_[static_cast<std::size_t>(index + 1)])) {
    Delete(index + 1);
  }
}

std::string FoldHeaderText(std::string_view line, std::string_view break_text,
                           std::string_view break_chars, int width) {
  // Positions count from 1 as in the description of the folding; at(p) is character p.
  const long n = static_cast<long>(line.size());
  auto at = [&](long p) { return line[static_cast<std::size_t>(p - 1)]; };
  auto segment = [&](long from, long to) {
    return to < from ? std::string_view()
                     : line.substr(static_cast<std::size_t>(from - 1),
                                   static_cast<std::size_t>(to - from + 1));
  };
  auto is_skipped = [](char c) {
    return c == '\t' || c == ' ' || c == ',' || c == '\r' || c == '\n';
  };
  std::string result;
  result.reserve(line.size() + line.size() / 16 + 8);
  long column = 1;
  long position = 1;
  long segment_start = 1;
  long break_position = 0;
  bool in_quotes = false;
  bool existing_break = false;
  const long break_length = static_cast<long>(break_text.size());
  while (position <= n) {
    const char c = at(position);
    // A break_text already in the line, matched ignoring case and outside quotes, forces a cut
    // right after it. No second break_text is added there.
    if (!break_text.empty() && c == break_text[0]) {
      if (!in_quotes && position - 1 + break_length <= n &&
          SameTextIgnoringCase(line.substr(static_cast<std::size_t>(position - 1),
                                           static_cast<std::size_t>(break_length)),
                               break_text)) {
        existing_break = true;
        position += break_length - 1;
        break_position = position;
      }
    } else if (break_chars.find(c) != std::string_view::npos) {
      // Break characters inside double quotes are never break points.
      if (!in_quotes) break_position = position;
    } else if (c == '"') {
      in_quotes = !in_quotes;
    }
    ++position;
    ++column;
    // For example, with width 10 and "aaaa bbbb cccc", column reaches 11 at position 11 while the
    // last break point is the blank at 10. So "aaaa bbbb " is emitted, break_text follows, and the
    // next segment starts at 11 with column 1, giving "aaaa bbbb " + break_text + "cccc".
    if (!in_quotes && (existing_break || (column > width && break_position > segment_start))) {
      column = position - break_position;
      result += segment(segment_start, break_position);
      if (c != '"') {
        while (position <= n && is_skipped(at(position))) ++position;
      }
      // No break_text is added when the cut falls at or after the last character of the line.
      if (!existing_break && position < n) result += break_text;
      segment_start = break_position + 1;
      existing_break = false;
    }
  }
  // The rest of the line after the last cut is always appended, even if it is longer than width,
  // because it has no break point to cut at.
  result += segment(segment_start, n);
  return result;
}
