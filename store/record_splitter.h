// The splitter that takes index records and line lists apart at a separator.
#pragma once

#include <string>
#include <vector>

// Splits BaseString at every BreakString into StringList. Empty pieces are dropped unless
// AllowEmptyString is set, so a record whose every field is followed by the separator
// splits into exactly its fields. The separator is found without regard to ASCII letter
// case unless CaseSensitive is set; pieces keep their letters as they stand.
class TBrkApart {
 public:
  bool AllowEmptyString = false;
  std::string BreakString;
  std::string BaseString;
  bool CaseSensitive = false;
  std::vector<std::string> StringList;

  // Overwrites StringList with the pieces of BaseString. Never fails.
  void Split();
};

// The usual split of the program: case-insensitive, empty pieces dropped.
std::vector<std::string> SplitText(const std::string& text, const std::string& separator);
