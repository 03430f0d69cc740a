// Message bodies whose layout is costly, made at a scale: 1 is an ordinary size, 10 and
// 100 are the sizes that held the views for seconds or for ever before their layout was
// bounded by what it sums. Each shape is plain text (a "TEXT" message) or HTML.
#pragma once

#include <string>
#include <string_view>

struct TViewShape {
  const char* name;
  bool html;
  std::string (*make)(int scale);
};

namespace view_shapes {

inline std::string Repeat(std::string_view piece, long times) {
  std::string text;
  text.reserve(piece.size() * static_cast<std::size_t>(times));
  for (long i = 0; i < times; ++i) text += piece;
  return text;
}

inline std::string Html(const std::string& body) {
  return "<html><body>" + body + "</body></html>";
}

}  // namespace view_shapes

// The shapes, each at 1x: at 100x every one is the size that hung a view.
inline const TViewShape kViewShapes[] = {
    // A line without a space: 2,000,000 characters at 100x.
    {"text_long_line", false, [](int s) { return std::string(20000L * s, 'a') + "\r\n"; }},
    // Empty lines: a million at 100x.
    {"text_many_lines", false, [](int s) { return std::string(10000L * s, '\n'); }},
    {"html_long_line", true,
     [](int s) { return view_shapes::Html("<p>" + std::string(2000L * s, 'a') + "</p>"); }},
    {"html_pre_line", true,
     [](int s) {
       return view_shapes::Html("<div style=\"white-space:pre\">" +
                                view_shapes::Repeat("word ", 1000L * s) + "</div>");
     }},
    {"pictures_in_one_paragraph", true,
     [](int s) {
       return view_shapes::Html("<p>" + view_shapes::Repeat("<img width=1 height=1>", 400L * s));
     }},
    {"margins_adding_up", true,
     [](int s) {
       return view_shapes::Html(view_shapes::Repeat("<p style=\"margin:2000px 0\">x</p>", 43L * s));
     }},
    {"tall_breaks", true,
     [](int s) {
       return view_shapes::Html("<p style=\"font-size:100px;line-height:10\">" +
                                view_shapes::Repeat("x<br>", 100L * s) + "</p>");
     }},
    {"large_pictures", true,
     [](int s) {
       return view_shapes::Html(view_shapes::Repeat("<img width=2000 height=2000>", 300L * s));
     }},
    {"percent_tables_8_deep", true,
     [](int s) {
       const std::string nest = view_shapes::Repeat("<table width=\"100%\"><tr><td>", 8) + "x" +
                                view_shapes::Repeat("</td></tr></table>", 8);
       return view_shapes::Html(view_shapes::Repeat(nest, 5L * s));
     }},
    {"wide_row", true,
     [](int s) {
       return view_shapes::Html("<table><tr>" +
                                view_shapes::Repeat("<td width=2000>cell</td>", 200L * s) +
                                "</tr></table>");
     }},
    // Last round's shapes: many breaks and many cells.
    {"breaks", true,
     [](int s) { return view_shapes::Html(view_shapes::Repeat("line<br>", 1000L * s)); }},
    {"cells", true,
     [](int s) {
       return view_shapes::Html(
           "<table>" +
           view_shapes::Repeat("<tr>" + view_shapes::Repeat("<td>9</td>", 50) + "</tr>", 10L * s) +
           "</table>");
     }},
};
