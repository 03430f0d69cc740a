// How deeply the tags of HTML written by BoundHtmlForView nest: apart from style sheets,
// its tags are the only unescaped "<" of that output, so a scan of them gives the nesting
// of the kept tree. The tests and the fuzz target check the bounds with it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

struct THtmlNesting {
  bool Balanced = true;  // every start tag is ended, in order
  int Elements = 0;      // deepest element nesting
  int Tables = 0;        // deepest table nesting
  int Lists = 0;
  int Quotes = 0;
};

inline THtmlNesting MeasureNesting(std::string_view html) {
  static constexpr std::string_view kVoid[] = {
      "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
      "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
  auto is_list = [](std::string_view name) {
    return name == "ul" || name == "ol" || name == "dl" || name == "menu" || name == "dir";
  };
  THtmlNesting result;
  std::vector<std::string> open;
  int tables = 0, lists = 0, quotes = 0;
  for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    const std::size_t end = html.find('>', i);
    if (end == std::string_view::npos) {
      result.Balanced = false;
      break;
    }
    const std::string_view tag = html.substr(i + 1, end - i - 1);
    const bool closing = !tag.empty() && tag[0] == '/';
    const std::string_view rest = closing ? tag.substr(1) : tag;
    const std::string name(rest.substr(0, rest.find(' ')));
    if (closing) {
      if (open.empty() || open.back() != name) {
        result.Balanced = false;
        break;
      }
      open.pop_back();
      tables -= name == "table";
      lists -= is_list(name);
      quotes -= name == "blockquote";
      continue;
    }
    if (std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid)) continue;
    if (name == "style") {
      // A style sheet stands as it is, "<" included, up to its end tag.
      const std::size_t sheet_end = html.find("</style>", end);
      if (sheet_end == std::string_view::npos) {
        result.Balanced = false;
        break;
      }
      i = sheet_end + 7;
      continue;
    }
    open.push_back(name);
    tables += name == "table";
    lists += is_list(name);
    quotes += name == "blockquote";
    result.Elements = std::max(result.Elements, static_cast<int>(open.size()));
    result.Tables = std::max(result.Tables, tables);
    result.Lists = std::max(result.Lists, lists);
    result.Quotes = std::max(result.Quotes, quotes);
  }
  if (!open.empty()) result.Balanced = false;
  return result;
}
