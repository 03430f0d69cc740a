// A small XML well-formedness checker for the converter's output, used by the tests and
// the fuzz target. It knows the entity names of XHTML 1.0 that the pages may use and
// records the elements and attributes it meets, so tests can check that text never
// turned into markup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xmlcheck {

// One entry per start tag or empty-element tag. Depth is 0 for the root, or for a fragment's
// top-level elements, and grows by one per enclosing element. Attribute values keep the raw text
// between the quotes, with references not expanded: x="a&amp;b" is stored as "a&amp;b".
struct Element {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Attributes;
  int Depth = 0;
};

// Offset is the parse position at the first failure, and Error names the rule that failed.
// Elements is returned even after a failure and then holds only the elements recorded before it.
struct Result {
  bool Ok = true;
  std::string Error;
  std::size_t Offset = 0;
  std::vector<Element> Elements;  // in document order
};

// Built once as a function-local static. Reference accepts a named reference only if its name is
// in this set.
inline const std::set<std::string>& EntityNames() {
  static const std::set<std::string> names = {
      // Predefined by XML.
      "amp", "lt", "gt", "quot", "apos",
      // HTML Latin-1.
      "nbsp", "iexcl", "cent", "pound", "curren", "yen", "brvbar", "sect", "uml", "copy", "ordf",
      "laquo", "not", "shy", "reg", "macr", "deg", "plusmn", "sup2", "sup3", "acute", "micro",
      "para", "middot", "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34", "iquest",
      "Agrave", "Aacute", "Acirc", "Atilde", "Auml", "Aring", "AElig", "Ccedil", "Egrave", "Eacute",
      "Ecirc", "Euml", "Igrave", "Iacute", "Icirc", "Iuml", "ETH", "Ntilde", "Ograve", "Oacute",
      "Ocirc", "Otilde", "Ouml", "times", "Oslash", "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute",
      "THORN", "szlig", "agrave", "aacute", "acirc", "atilde", "auml", "aring", "aelig", "ccedil",
      "egrave", "eacute", "ecirc", "euml", "igrave", "iacute", "icirc", "iuml", "eth", "ntilde",
      "ograve", "oacute", "ocirc", "otilde", "ouml", "divide", "oslash", "ugrave", "uacute",
      "ucirc", "uuml", "yacute", "thorn", "yuml",
      // HTML special characters, and the symbols of Windows-1252.
      "OElig", "oelig", "Scaron", "scaron", "Yuml", "circ", "tilde", "ensp", "emsp", "thinsp",
      "zwnj", "zwj", "lrm", "rlm", "ndash", "mdash", "lsquo", "rsquo", "sbquo", "ldquo", "rdquo",
      "bdquo", "dagger", "Dagger", "permil", "lsaquo", "rsaquo", "euro", "trade", "hellip", "bull",
      "fnof"};
  return names;
}

// A single-pass recursive-descent parser: every method advances pos_ through text_, and any
// failure throws a (message, pos_) pair that Run catches. pos_ and result_ are never reset, so
// each Checker serves one Run. text_ does not own the text, which must outlive the Checker.
class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  Result Run(bool fragment) {
    try {
      // In fragment mode there is no prolog and no single root: Content with an empty parent
      // accepts any mix of text and top-level elements.
      if (fragment) {
        Content(0, "");
        if (pos_ != text_.size()) Fail("markup after the end of the fragment");
      } else {
        Prolog();
        // Prolog leaves pos_ at the first byte that is neither whitespace nor part of a comment.
        if (!Starts("<")) Fail("no root element");
        Elem(0);
        Misc();
        // A second root stops here: for "<a></a><b></b>", Misc skips nothing and pos_ is left at
        // "<b>".
        if (pos_ != text_.size()) Fail("text after the root element");
      }
    } catch (const std::pair<std::string, std::size_t>& failure) {
      result_.Ok = false;
      result_.Error = failure.first;
      result_.Offset = failure.second;
    }
    return result_;
  }

 private:
  // The offset thrown is the current pos_, so it points where the scan stopped, not at the start
  // of the construct.
  [[noreturn]] void Fail(const std::string& why) { throw std::make_pair(why, pos_); }
  // substr clamps at the end of the text, so near the end a shorter view is compared and the
  // result is false.
  bool Starts(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }
  // '\0' at the end matches no name character, digit, quote or '>', so loops that use Peek stop
  // there.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  void Spaces() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  }
  // Only ASCII is accepted, so a name starting with a non-ASCII byte fails with "name expected".
  static bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  }
  static bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }

  std::string Name() {
    if (!IsNameStart(Peek())) Fail("name expected");
    const std::size_t start = pos_;
    while (IsNameChar(Peek())) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // Excludes C0 controls other than tab, LF and CR, the surrogates D800–DFFF, and FFFE and FFFF.
  static bool IsXmlChar(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  }

  // One character of text (UTF-8), checked to be an XML character.
  void Char() {
    // Callers only call this with pos_ < text_.size().
    const auto b0 = static_cast<unsigned char>(text_[pos_]);
    std::uint32_t cp = b0;
    std::size_t length = 1;
    if (b0 >= 0x80) {
      // Lead bytes C0 and C1 are rejected because they could only start overlong two-byte forms.
      // Lead bytes from F5 up are rejected because they would give values above 10FFFF.
      if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F;
      } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F;
      } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07;
      } else {
        Fail("byte is not UTF-8");
      }
      if (pos_ + length > text_.size()) Fail("cut UTF-8 sequence");
      for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text_[pos_ + i]);
        if ((b & 0xC0) != 0x80) Fail("bad UTF-8 sequence");
        // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. Likewise, ED A0 80 gives 0xD800, which
        // IsXmlChar then rejects.
        cp = (cp << 6) | (b & 0x3F);
      }
    }
    if (!IsXmlChar(cp)) Fail("character not allowed in XML");
    pos_ += length;
  }

  // Called with pos_ on the '&'.
  void Reference() {
    ++pos_;  // "&"
    if (Peek() == '#') {
      ++pos_;
      bool hex = false;
      // Only a lowercase 'x' starts a hex reference. In "&#X41;" the 'X' is no digit, so digits
      // stays 0 and the reference fails.
      if (Peek() == 'x') {
        hex = true;
        ++pos_;
      }
      std::uint64_t value = 0;
      std::size_t digits = 0;
      for (;; ++pos_, ++digits) {
        const char c = Peek();
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
        // Checked after every digit, so value never exceeds 0x10FFFF * 16 + 15 however long the
        // digit run is. For example, &#1114112; fails at its last digit.
        if (value > 0x10FFFF) Fail("character reference out of range");
      }
      if (digits == 0 || Peek() != ';') Fail("bad character reference");
      // For example, &#0; and &#55357; (the surrogate 0xD83D) fail here.
      if (!IsXmlChar(static_cast<std::uint32_t>(value))) Fail("reference to a non-character");
      ++pos_;
      return;
    }
    // Name demands a name start, so a lone "& " in text fails with "name expected".
    const std::string name = Name();
    if (Peek() != ';') Fail("entity reference without ';'");
    ++pos_;
    if (EntityNames().count(name) == 0) Fail("undeclared entity &" + name + ";");
  }

  // Called with pos_ on "<!--". The first "--" found must begin the closing "-->", so "<!-- a -- b
  // -->" fails.
  void Comment() {
    pos_ += 4;  // "<!--"
    const std::size_t end = text_.find("--", pos_);
    if (end == std::string_view::npos) Fail("comment not closed");
    if (text_.substr(end, 3) != "-->") Fail("\"--\" inside a comment");
    while (pos_ < end) Char();
    pos_ = end + 3;
  }

  void Prolog() {
    // The XML declaration is skipped up to "?>" without checking its contents. It is only
    // recognised at the very start, before Misc runs.
    if (Starts("<?xml")) {
      const std::size_t end = text_.find("?>", pos_);
      if (end == std::string_view::npos) Fail("XML declaration not closed");
      pos_ = end + 2;
    }
    Misc();
    if (Starts("<!DOCTYPE")) {
      pos_ += 9;
      // A doctype without an internal subset: quoted literals and names up to ">".
      while (pos_ < text_.size() && text_[pos_] != '>') {
        const char c = text_[pos_];
        if (c == '"' || c == '\'') {
          // A quoted literal is skipped whole, so a '>' inside quotes does not end the doctype.
          const std::size_t end = text_.find(c, pos_ + 1);
          if (end == std::string_view::npos) Fail("literal not closed in doctype");
          pos_ = end + 1;
        } else if (c == '[' || c == '<') {
          // An internal subset ("[") or markup inside the doctype is refused.
          Fail("unexpected markup in doctype");
        } else {
          ++pos_;
        }
      }
      if (Peek() != '>') Fail("doctype not closed");
      ++pos_;
      Misc();
    }
  }

  // Skips only whitespace and comments. Anything else, a processing instruction included, is left
  // for the caller.
  void Misc() {
    for (;;) {
      Spaces();
      if (Starts("<!--")) {
        Comment();
      } else {
        return;
      }
    }
  }

  // Called with pos_ on the '<' of a start tag.
  void Elem(int depth) {
    ++pos_;  // "<"
    Element element;
    element.Name = Name();
    element.Depth = depth;
    std::set<std::string> seen;
    for (;;) {
      // Records where the scan stood before Spaces, so the check below can tell whether any
      // whitespace came before the attribute. For example, `<a x="1"y="2">` fails at y.
      const std::size_t before = pos_;
      Spaces();
      // "/>" and '>' are tested before the whitespace check, so "<a/>" and "<a>" need no space.
      if (Starts("/>")) {
        pos_ += 2;
        result_.Elements.push_back(std::move(element));
        return;
      }
      if (Peek() == '>') {
        ++pos_;
        break;
      }
      if (pos_ == before) Fail("space expected before attribute");
      std::string attribute = Name();
      if (!seen.insert(attribute).second) Fail("attribute given twice");
      Spaces();
      if (Peek() != '=') Fail("\"=\" expected after attribute name");
      ++pos_;
      Spaces();
      const char quote = Peek();
      if (quote != '"' && quote != '\'') Fail("attribute value not quoted");
      ++pos_;
      const std::size_t start = pos_;
      // The value runs to the matching quote, so the other quote kind may appear inside it.
      while (pos_ < text_.size() && text_[pos_] != quote) {
        if (text_[pos_] == '<') Fail("\"<\" in attribute value");
        if (text_[pos_] == '&') {
          Reference();
        } else {
          Char();
        }
      }
      if (Peek() != quote) Fail("attribute value not closed");
      element.Attributes.emplace_back(attribute, std::string(text_.substr(start, pos_ - start)));
      ++pos_;
    }
    // The name is copied because element is moved into result_ on the next line and must not be
    // read afterwards.
    const std::string name = element.Name;
    // Pushed before the content is parsed, so a parent precedes its descendants in Elements.
    result_.Elements.push_back(std::move(element));
    Content(depth + 1, name);
    // Content also returns at the end of the text; "<html>" fails here.
    if (!Starts("</")) Fail("element <" + name + "> not closed");
    pos_ += 2;
    // Crossed tags fail here: in "<a><b></a></b>", Content for b stops at "</a>", and "a" is not
    // "b".
    if (Name() != name) Fail("end tag does not match <" + name + ">");
    Spaces();
    if (Peek() != '>') Fail("end tag not closed");
    ++pos_;
  }

  // Content up to the end tag of the enclosing element (or the end of a fragment).
  void Content(int depth, const std::string& parent) {
    // Returns at an end tag, which belongs to the caller, or at the end of the text.
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '<') {
        if (Starts("</")) {
          // Only fragment mode reaches this with an empty parent, so "</p>" fails there.
          if (parent.empty()) Fail("end tag without start tag");
          return;
        }
        if (Starts("<!--")) {
          Comment();
        } else if (Starts("<![CDATA[")) {
          // The inside of a CDATA section is skipped without any character check.
          const std::size_t end = text_.find("]]>", pos_);
          if (end == std::string_view::npos) Fail("CDATA not closed");
          pos_ = end + 3;
        } else if (Starts("<?") || Starts("<!")) {
          Fail("unexpected markup in content");
        } else {
          Elem(depth);
        }
      } else if (c == '&') {
        Reference();
      } else {
        // A single ']' is plain text; only the full "]]>" is refused.
        if (Starts("]]>")) Fail("\"]]>\" in text");
        Char();
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Result result_;
};

// Checks a whole document, or with fragment set a run of content without a root.
inline Result Check(std::string_view text, bool fragment = false) {
  // Builds a temporary Checker, so the text only has to live for the duration of this call.
  return Checker(text).Run(fragment);
}

}  // namespace xmlcheck
