// Header lines of a message or of one message part: one entry per physical line, so a
// folded header keeps its continuation lines as entries of their own. Values are unfolded
// when read and folded when written; names are compared without regard to letter case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mail/mx_exception.h"
#include "mail/mx_text.h"
#include "mail/mx_types.h"

// A line operation at an index outside the list.
class EMxListIndexError : public EMxException {
 public:
  explicit EMxListIndexError(long index)
      : EMxException("List index out of bounds (" + std::to_string(index) + ")") {}
};

class TMxHeaderList {
 public:
  TMxHeaderList() = default;
  explicit TMxHeaderList(const TStringList& lines) : lines_(lines) {}

  // String list operations. An index outside 0..Count()-1 (0..Count() for Insert) raises
  // EMxListIndexError.
  int Count() const { return static_cast<int>(lines_.size()); }
  bool Empty() const { return lines_.empty(); }
  const std::string& operator[](int index) const;
  std::string& operator[](int index);
  void Add(const std::string& line) { lines_.push_back(line); }
  void Insert(int index, const std::string& line);
  void Put(int index, const std::string& line) { (*this)[index] = line; }
  void Delete(int index);
  void Clear() { lines_.clear(); }
  // Replaces the lines by a copy of the other list's lines (separator and width stay).
  void Assign(const TMxHeaderList& other) { lines_ = other.lines_; }
  void Assign(const TStringList& lines) { lines_ = lines; }
  void AddStrings(const TStringList& lines);
  const TStringList& Lines() const { return lines_; }
  TStringList::const_iterator begin() const { return lines_.begin(); }
  TStringList::const_iterator end() const { return lines_.end(); }
  // Every line followed by CR LF.
  std::string Text() const;

  // Written between name and value; its form without trailing blanks (":") ends a name.
  std::string NameSeparator = ": ";
  // The column past which a line written through SetValue is folded.
  int FoldWidth = 78;

  // The text before the first ":" of line `index` (not trimmed); empty when it has none.
  std::string GetNameFromLine(int index) const;
  // Index of the first line whose name equals `name` ignoring letter case; -1 when none.
  int IndexOfName(std::string_view name) const;
  // The unfolded value of line `index`; empty when the index is out of range.
  std::string GetValueFromLine(int index) const;
  // The unfolded value of the first line named `name`; empty when there is none.
  std::string GetValue(std::string_view name) const;
  // Sets or replaces the first header named `name` (folded, in its old place, or at the end
  // when new); an empty value removes that header with its continuation lines.
  void SetValue(const std::string& name, const std::string& value);
  // The text broken into the lines that folding gives: no line breaks in them, no empty
  // line, every line after the first a continuation line.
  TStringList FoldLine(const std::string& text) const;
  // Replaces line `index` by the folded lines of `text`.
  void FoldAndInsert(const std::string& text, int index);
  // Removes the continuation lines that follow line `index`.
  void DeleteFoldedLines(int index);

 private:
  TStringList lines_;
};

// Breaks `line` with `break_text` after the last of `break_chars` seen outside double quotes
// once the output line is wider than `width`; a `break_text` already in the line stays a
// break. Used by TMxHeaderList::FoldLine with CR LF + blank, TAB/blank/comma and FoldWidth.
std::string FoldHeaderText(std::string_view line, std::string_view break_text,
                           std::string_view break_chars, int width);

// Removes the characters of code 0 to 32 at both ends.
std::string TrimHeaderText(std::string_view text);
// Header names and values are compared with SameTextIgnoringCase from mail/mx_text.h.
