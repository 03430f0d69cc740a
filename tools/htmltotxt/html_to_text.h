// The text form of an HTML mail body, for the preview's "HTML as text" view: the document's
// visible text with paragraphs, line breaks, lists, table rows and quotes laid out as
// plain lines, link targets written after their text, and scripts, styles and the head
// left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The HTML body as UTF-8 for the parser: UTF-8 text stays as it is; other bytes are
// converted from the charset the document declares ("charset=" in a meta tag) and, when
// it declares none or one that cannot be converted, read as Windows-1252.
std::string HtmlBytesToUtf8(std::string_view html);

// The readable text of an HTML document (bytes as stored): UTF-8 lines, each ended by
// CR LF, without trailing blanks, at most one empty line in a row and none at the start or
// the end. A document without visible text gives an empty text. Nested lists indent their
// items at most 8 levels deep and nested quotes mark their lines at most 16 levels deep;
// the text is at most TextLimit(html.size()) bytes, and a text cut there ends with a line
// that says the rest is left out. Time and size are linear in the document's.
std::string HtmlToText(std::string_view html);
std::size_t TextLimit(std::size_t html_size);

// How deeply the containers of a document (lists, divisions, tables, quotes) nest, from a
// scan of its tags without parsing it: the parser's time grows with the square of that
// depth. A document nested deeper than kMaxParsedDepth is not parsed: HtmlToText gives the
// text of StripTags for it, and the bound on received HTML its text form.
std::size_t ContainerDepth(std::string_view html);
constexpr std::size_t kMaxParsedDepth = 8192;

// Bounds for one document. When the parser needs more memory than `MemoryBudget` bytes
// (0: no bound), `OnExhausted` is called in place of the allocation; it must not return
// (the program writes the plain text of StripTags instead and ends).
struct THtmlParseLimits {
  std::size_t MemoryBudget = 0;
  void (*OnExhausted)() = nullptr;
};
std::string HtmlToText(std::string_view html, const THtmlParseLimits& limits);

// A plain text of the document without parsing it, for documents the parser cannot take:
// tags, comments, scripts and styles dropped, a few common entities decoded, white space
// collapsed line by line; the same line form and size bound as HtmlToText.
std::string StripTags(std::string_view html);
