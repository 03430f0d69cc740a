// Message bodies whose layout is costly, made at a scale (1, 10, 100). At 1 each is about
// the size that held the views for seconds or for ever before their layout was bounded by
// what it sums (or, for the last two, the size a view still shows formatted); 10 and 100
// show that what a view costs stops growing once the bound chooses a cheaper form. Each
// shape is plain text (a "TEXT" message) or HTML.
#pragma once

#include <string>
#include <string_view>

struct ViewShape {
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

inline const ViewShape kViewShapes[] = {
    {"text_long_line", false, [](int s) { return std::string(200000L * s, 'a') + "\r\n"; }},
    {"text_many_lines", false, [](int s) { return std::string(100000L * s, '\n'); }},
    {"html_long_line", true,
     [](int s) { return view_shapes::Html("<p>" + std::string(50000L * s, 'a') + "</p>"); }},
    {"html_pre_line", true,
     [](int s) {
       return view_shapes::Html("<div style=\"white-space:pre\">" +
                                view_shapes::Repeat("word ", 20000L * s) + "</div>");
     }},
    {"pictures_in_one_paragraph", true,
     [](int s) {
       return view_shapes::Html("<p>" + view_shapes::Repeat("<img width=1 height=1>", 5000L * s));
     }},
    {"margins_adding_up", true,
     [](int s) {
       return view_shapes::Html(
           view_shapes::Repeat("<p style=\"margin:2000px 0\">x</p>", 4250L * s));
     }},
    {"tall_breaks", true,
     [](int s) {
       return view_shapes::Html("<p style=\"font-size:100px;line-height:10\">" +
                                view_shapes::Repeat("x<br>", 10000L * s) + "</p>");
     }},
    {"large_pictures", true,
     [](int s) {
       return view_shapes::Html(view_shapes::Repeat("<img width=2000 height=2000>", 3000L * s));
     }},
    {"percent_tables_8_deep", true,
     [](int s) {
       const std::string nest = view_shapes::Repeat("<table width=\"100%\"><tr><td>", 8) + "x" +
                                view_shapes::Repeat("</td></tr></table>", 8);
       return view_shapes::Html(view_shapes::Repeat(nest, 500L * s));
     }},
    {"wide_row", true,
     [](int s) {
       return view_shapes::Html("<table><tr>" +
                                view_shapes::Repeat("<td width=2000>cell</td>", 2000L * s) +
                                "</tr></table>");
     }},
    // Shapes bounded before: many breaks, many cells (10,000 at 1x).
    {"breaks", true,
     [](int s) { return view_shapes::Html(view_shapes::Repeat("line<br>", 10000L * s)); }},
    {"cells", true,
     [](int s) {
       return view_shapes::Html(
           "<table>" +
           view_shapes::Repeat("<tr>" + view_shapes::Repeat("<td>9</td>", 50) + "</tr>", 200L * s) +
           "</table>");
     }},
};
