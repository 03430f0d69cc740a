/*
 * Copies text byte by byte, replacing each markup-special character with its entity.
 */
#include "text/markup.h"

void AppendMarkupEscaped(std::string& out, std::string_view text, bool quotes) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (quotes) {
          out += "&quot;";
          break;
        }
        // Without `quotes`, '"' falls through and is copied as is.
        [[fallthrough]];
      default:
        out += c;
    }
  }
}
