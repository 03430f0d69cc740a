// The HTML of a received body made safe to hand to a rich-text view: the view lays out
// nested tables in time that doubles with each level and takes deep nesting apart by
// recursion, so what reaches it is bounded first. gumbo parses the body (within a time
// and memory budget) and the tree is written back as HTML with nesting beyond small
// depths flattened: the tags of a table, list or quote too deep are left out and their
// content kept. Every length passed on (CSS in style attributes and style sheets, and the
// size attributes of tables, cells, pictures and fonts) is clamped into the range a mail
// needs, since the view's layout runs away with lengths near the limits of its numbers.
// Nothing outside the message is referred to: pictures and backgrounds keep only
// addresses of data embedded in the body ("data:"), style sheets only such "url()"s, and
// elements that would load something (link, base) are left out. A body over the size
// limit, one the parser cannot take within its budget, or one whose kept content would
// cost the view's layout more than its budget (cells, rows, words), is given as its plain
// text (StripTags) instead; style sheets whose matching alone would do that are left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct THtmlViewLimits {
  // Bodies larger than this are shown as text.
  std::size_t MaxFormattedBytes = 1024 * 1024;
  // The most text a text form keeps; the rest is left out (Cut says so).
  std::size_t MaxTextBytes = 1024 * 1024;
  // Tables inside tables, lists inside lists, quotes inside quotes, elements inside
  // elements: deeper ones lose their tags.
  int MaxTableDepth = 8;
  int MaxListDepth = 16;
  int MaxQuoteDepth = 16;
  int MaxElementDepth = 64;
  // The view lays out what a table holds twice for each table around it, so each kept
  // table weighs the number of nodes it holds times 2 to the power of its depth; tables
  // that would bring the total over this budget lose their tags.
  std::size_t TableWeightBudget = std::size_t{1} << 21;
  // Lengths passed on, in CSS pixels (other units in proportion): widths, heights,
  // margins, padding, borders and indents; font sizes and line heights; the spacing
  // attributes of tables (cellpadding, cellspacing, border); colspan and rowspan.
  int MaxLength = 2000;
  int MaxFontSize = 100;
  int MaxSpacing = 100;
  int MaxSpan = 64;
  // What the view's layout of the kept content costs: every element and word counts
  // one, every place of a table's grid (its rows times its widest row's columns) counts
  // CellCost, and every SelectorMatchesPerCost pairs of a style sheet's selector and an
  // element count one (the view matches each selector against each element). Over the
  // budget the body is shown as text; when the style sheets alone bring it over, they are
  // left out and the rest is kept (Flattened says so).
  std::size_t CellCost = 40;
  std::size_t SelectorMatchesPerCost = 3;
  std::size_t LayoutBudget = 400000;
  // Line breaking looks ahead to the next break opportunity for every line it makes, so a
  // run of r characters without one costs about r * r / RunCostDivisor; the pictures of
  // one paragraph are placed again for each line, n pictures cost n * n /
  // PictureCostDivisor. Both count into the layout budget.
  std::size_t RunCostDivisor = 512;
  std::size_t PictureCostDivisor = 40;
  // The view's lengths are fixed-point numbers that overflow near 2^23 pixels: the
  // document's height, summed as if every word stood on a line of its own (margins,
  // padding, borders, heights, line heights, pictures), and the width of its widest table
  // row or unbroken line stay under these, or the body is shown as text.
  double MaxHeight = 4000000;
  double MaxWidth = 1000000;
  // A picture is shown at its own size only up to this side and this ratio of its sides
  // (TEmbeddedPictures shows a placeholder for any other), so one without a height
  // attribute is at most MaxPictureSide tall, or MaxPictureRatio times its width.
  int MaxPictureSide = 4000;
  int MaxPictureRatio = 16;
  // The parser's bounds; past either the body is shown as text.
  std::size_t ParserMemoryBytes = 256u * 1024u * 1024u;
  int ParserMilliseconds = 400;
};

struct TBoundedHtml {
  enum class TKind {
    Formatted,  // Content is HTML for the rich-text view
    TooLarge,   // Content is the text form: the body is over MaxFormattedBytes
    TooComplex  // Content is the text form: the parser ran out of time or memory, or the
                // kept content is over the layout budget
  };
  TKind Kind = TKind::Formatted;
  std::string Content;     // UTF-8
  bool Cut = false;        // the text form was cut at MaxTextBytes (at a character's start)
  bool Flattened = false;  // some nesting lost its tags, or the style sheets were left out
};

// What showing a plain text costs a text view, summed as the view's layout sums it: one
// step per character, LineCost per line it is broken into (a line of n characters is at
// least n / CharsPerLine lines however narrow the view), and for every run of r
// characters without a break opportunity (a space, a tab or a line end) r * r /
// RunCostDivisor. Text past MaxCost or MaxLines (the view's height) is not shown; when
// the runs alone cost more than MaxRunCost the view breaks lines anywhere, which lays a
// run out in one pass.
struct TextViewLimits {
  std::size_t MaxCost = 320000;
  std::size_t LineCost = 12;
  std::size_t CharsPerLine = 32;
  std::size_t MaxLines = 20000;
  std::size_t RunCostDivisor = 64;
  std::size_t MaxRunCost = 100000;
};

struct TextViewPlan {
  std::size_t ShownLength = 0;  // how much of the text is shown, in its own code units
  bool Cut = false;             // ShownLength is less than the whole
  bool BreakAnywhere = false;   // lines are broken anywhere, not only between words
};

// `text` in UTF-16 code units; a cut falls after a line end when there is one in the
// shown part's second half, and never inside a surrogate pair.
TextViewPlan PlanTextForView(std::u16string_view text, const TextViewLimits& limits = {});

// `html` is the body as UTF-8 (or bytes as stored; they are read as HtmlToText reads them).
TBoundedHtml BoundHtmlForView(std::string_view html, const THtmlViewLimits& limits = {});
