#include "mail/mx_body_choice.h"

#include <algorithm>

#include "mail/mx_charset.h"
#include "mail/mx_encoded_words.h"
#include "mail/mx_message.h"
#include "mail/mx_mime_parameters.h"
#include "mail/mx_text.h"
#include "text/markup.h"

namespace {

enum class TextKind { None, Container, Plain, Html };

TextKind KindOf(const TMxMessagePart& part) {
  if (dynamic_cast<const TMxText*>(&part) == nullptr) return TextKind::None;
  const std::string type = MimeMediaType(part.ContentType());
  if (type.rfind("multipart/", 0) == 0) return TextKind::Container;
  // A message that is one text part gives the part no Content-Type of its own; the reader
  // noted whether the message's made it HTML.
  if (type == "text/html" || static_cast<const TMxText&>(part).DeclaredHtml) return TextKind::Html;
  return TextKind::Plain;
}

// Text parts score 1 (plain) or 2 (HTML); a multipart scores its best part.
int ScoreOf(TextKind kind) {
  return kind == TextKind::Html ? 2 : kind == TextKind::Plain ? 1 : 0;
}

class BodyChoice {
 public:
  BodyChoice(const TMxMessage& message, std::string_view content_type) {
    const TMxMessageParts& parts = message.MessageParts;
    const std::size_t count = static_cast<std::size_t>(parts.Count());
    parent_.assign(count, -1);
    shown_.assign(count, true);
    has_children_.assign(count, false);
    std::vector<int> score(count, 0);
    std::vector<bool> alternative(count, false);
    for (std::size_t i = 0; i < count; ++i) {
      const TMxMessagePart& part = parts[static_cast<int>(i)];
      // A parent index is only ever an earlier part; anything else is read as none.
      const int parent = part.ParentPart;
      if (parent >= 0 && static_cast<std::size_t>(parent) < i) {
        parent_[i] = parent;
        has_children_[static_cast<std::size_t>(parent)] = true;
      }
      score[i] = ScoreOf(KindOf(part));
      alternative[i] = KindOf(part) == TextKind::Container &&
                       MimeMediaType(part.ContentType()) == "multipart/alternative";
    }
    // Children come after their parents: one backward pass gives every multipart the best
    // score in its tree.
    for (std::size_t i = count; i-- > 0;) {
      if (parent_[i] >= 0) {
        int& up = score[static_cast<std::size_t>(parent_[i])];
        if (score[i] > up) up = score[i];
      }
    }
    // The chosen child of each alternative (index count for the message itself): the last
    // of the best score.
    const bool message_alternative = MimeMediaType(content_type) == "multipart/alternative";
    std::vector<int> chosen(count + 1, -1);
    std::vector<int> best(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
      const int parent = parent_[i];
      const bool in_alternative =
          parent < 0 ? message_alternative : alternative[static_cast<std::size_t>(parent)];
      if (!in_alternative) continue;
      const std::size_t slot = parent < 0 ? count : static_cast<std::size_t>(parent);
      // Later alternatives are the richer ones: ties go to the last.
      if (score[i] > 0 && score[i] >= best[slot]) {
        best[slot] = score[i];
        chosen[slot] = static_cast<int>(i);
      }
    }
    // A part is in the body when it was chosen and its parent is (parents come first).
    for (std::size_t i = 0; i < count; ++i) {
      const int parent = parent_[i];
      const std::size_t slot = parent < 0 ? count : static_cast<std::size_t>(parent);
      if (chosen[slot] >= 0) shown_[i] = chosen[slot] == static_cast<int>(i);
      if (parent >= 0 && !shown_[static_cast<std::size_t>(parent)]) shown_[i] = false;
    }
  }

  // Whether part `index` is in the body (its own choice and that of every multipart above).
  bool Shown(int index) const { return shown_[static_cast<std::size_t>(index)]; }

  bool HasChildren(int index) const { return has_children_[static_cast<std::size_t>(index)]; }

 private:
  std::vector<int> parent_;
  std::vector<bool> shown_;
  std::vector<bool> has_children_;
};

}  // namespace

TMxBodyText ChooseBodyText(const TMxMessage& message) {
  return ChooseBodyText(message, message.ContentType);
}

namespace {

// Moves `from` to the end of `to` (the first lines are taken over whole).
void MoveLines(TStringList& from, TStringList& to) {
  if (to.empty()) {
    to = std::move(from);
  } else {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }
  from.clear();
}

// The lines of the body; `text_parts` tells whether some text part was chosen.
TMxBodyText BodyLines(TMxMessage& message, std::string_view content_type, bool take,
                      bool& text_parts);

// ChooseBodyText and TakeBodyText: `take` moves the lines instead of copying them.

// What the body is: the chosen text parts say it, else the message's own media type; a
// message without a Content-Type is HTML only when its text is a whole HTML document, so
// that plain mail quoting markup reads as it was written.
TMxBodyText BodyText(TMxMessage& message, std::string_view content_type, bool take) {
  bool text_parts = false;
  TMxBodyText body = BodyLines(message, content_type, take, text_parts);
  const std::string type = MimeMediaType(content_type);
  if (TrimHeaderText(content_type).empty()) {
    body.Kind = IsWholeHtmlDocument(body.Lines, body.Spill) ? TMxBodyKind::Html : TMxBodyKind::Text;
  } else if (text_parts) {
    body.Kind = body.Html ? TMxBodyKind::Html : TMxBodyKind::Text;
  } else if (type == "text/html") {
    body.Kind = TMxBodyKind::Html;
  } else if (type.rfind("text/", 0) == 0) {
    body.Kind = TMxBodyKind::Text;
  }
  return body;
}

TMxBodyText BodyLines(TMxMessage& message, std::string_view content_type, bool take,
                      bool& text_parts) {
  const BodyChoice choice(message, content_type);
  const TMxMessageParts& parts = message.MessageParts;
  std::vector<int> texts;
  for (int i = 0; i < parts.Count(); ++i) {
    const TextKind kind = KindOf(parts[i]);
    if (kind == TextKind::None || !choice.Shown(i)) continue;
    if (kind == TextKind::Container && choice.HasChildren(i)) continue;
    texts.push_back(i);
  }
  TMxBodyText body;
  text_parts = !texts.empty();
  for (int i : texts) body.Html = body.Html || KindOf(parts[i]) == TextKind::Html;
  // Outside the parts of a multipart stand its preamble and epilogue ("This is a
  // multi-part message in MIME format."), which are no text of the message. They are kept
  // when no text part was found (a boundary that never came) or the reader kept text there
  // that it could not structure.
  const bool multipart = !TMxMIMEBoundary::FindMultipartBoundary(std::string(content_type)).empty();
  const bool outside = !multipart || texts.empty() || !message.ReadProblem.empty();
  // A text kept in a spill file is taken into a spill file of the body, as it came, a line
  // at a time.
  bool spilled = outside && message.BodySpill.Active();
  for (int i : texts) spilled = spilled || static_cast<TMxText&>(parts[i]).BodySpill.Active();
  if (spilled && take) {
    TStringList none;
    body.Spill.Start(none);
    const auto add = [&](TStringList& lines, TMxSpilledLines& spill, bool as_html) {
      const std::size_t count = spill.Active() ? spill.Count() : lines.size();
      if (as_html && count > 0) body.Spill.Add("<div>");
      ForEachTextLine(lines, spill, [&](const std::string& line) {
        if (!as_html) {
          body.Spill.Add(line);
          return;
        }
        std::string out;
        AppendMarkupEscaped(out, line, true);
        body.Spill.Add(out + "<br>");
      });
      if (as_html && count > 0) body.Spill.Add("</div>");
      TStringList().swap(lines);
      spill.Reset();
    };
    if (outside) add(message.Body, message.BodySpill, body.Html);
    message.Body.clear();
    message.BodySpill.Reset();
    for (int i : texts) {
      auto& part = static_cast<TMxText&>(parts[i]);
      add(part.Body, part.BodySpill, body.Html && KindOf(parts[i]) != TextKind::Html);
    }
    return body;
  }
  if (spilled) {
    // Read into memory for a caller that keeps the message as it is.
    auto held = [](const TStringList& lines, const TMxSpilledLines& spill) {
      TStringList copy = lines;
      spill.ForEach([&](const std::string& line) { copy.push_back(line); });
      return copy;
    };
    TStringList outside_lines = held(message.Body, message.BodySpill);
    if (outside) body.Lines = body.Html ? PlainLinesAsHtml(outside_lines) : outside_lines;
    for (int i : texts) {
      const auto& part = static_cast<const TMxText&>(parts[i]);
      TStringList lines = held(part.Body, part.BodySpill);
      if (body.Html && KindOf(parts[i]) != TextKind::Html) lines = PlainLinesAsHtml(lines);
      MoveLines(lines, body.Lines);
    }
    return body;
  }
  if (outside) {
    if (body.Html) {
      body.Lines = PlainLinesAsHtml(message.Body);
    } else if (take) {
      body.Lines = std::move(message.Body);
    } else {
      body.Lines = message.Body;
    }
  }
  if (take) message.Body.clear();
  for (int i : texts) {
    TStringList& lines = static_cast<TMxText&>(parts[i]).Body;
    if (body.Html && KindOf(parts[i]) != TextKind::Html) {
      TStringList html = PlainLinesAsHtml(lines);
      MoveLines(html, body.Lines);
      if (take) lines.clear();
    } else if (take) {
      MoveLines(lines, body.Lines);
    } else {
      body.Lines.insert(body.Lines.end(), lines.begin(), lines.end());
    }
  }
  return body;
}

}  // namespace

TMxBodyText ChooseBodyText(const TMxMessage& message, std::string_view content_type) {
  // Nothing of the message is changed without `take`.
  return BodyText(const_cast<TMxMessage&>(message), content_type, false);
}

TMxBodyText TakeBodyText(TMxMessage& message, std::string_view content_type) {
  return BodyText(message, content_type, true);
}

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         SameTextIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Whether an HTML tag named `name` starts `text` (the name followed by a blank, ">" or "/",
// or the end of the text).
bool StartsWithTag(std::string_view text, std::string_view tag) {
  if (!StartsWithNoCase(text, tag)) return false;
  if (text.size() == tag.size()) return true;
  const char next = text[tag.size()];
  return next == '>' || next == '/' || next == ' ' || next == '\t';
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (StartsWithNoCase(text.substr(at), word)) return true;
  }
  return false;
}

}  // namespace

bool IsWholeHtmlDocument(const TStringList& lines, const TMxSpilledLines& spill) {
  enum class State { Before, Begun, Whole, Not } state = State::Before;
  ForEachTextLine(lines, spill, [&](const std::string& line) {
    if (state == State::Whole || state == State::Not) return;
    std::string_view rest(line);
    if (state == State::Before) {
      if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
      const std::size_t start = rest.find_first_not_of(" \t");
      if (start == std::string_view::npos) return;
      rest.remove_prefix(start);
      if (!StartsWithTag(rest, "<!doctype") && !StartsWithTag(rest, "<html")) {
        state = State::Not;
        return;
      }
      state = State::Begun;
    }
    if (ContainsNoCase(rest, "</html")) state = State::Whole;
  });
  return state == State::Whole;
}

TStringList PlainLinesAsHtml(const TStringList& lines) {
  TStringList html;
  if (lines.empty()) return html;
  html.reserve(lines.size() + 2);
  html.emplace_back("<div>");
  for (const std::string& line : lines) {
    std::string out;
    out.reserve(line.size() + 4);
    AppendMarkupEscaped(out, line, true);
    html.push_back(out + "<br>");
  }
  html.emplace_back("</div>");
  return html;
}

TStringList EnclosedMessageHeading(const TStringList& header) {
  const auto raw_value = [&](std::string_view name) -> std::string_view {
    for (const std::string& line : header) {
      const std::size_t equals = line.find('=');
      if (equals == name.size() &&
          SameTextIgnoringCase(std::string_view(line).substr(0, equals), name)) {
        return std::string_view(line).substr(equals + 1);
      }
    }
    return {};
  };
  // Raw 8-bit header text is read in the enclosed message's own charset, as the reader
  // reads a message's header.
  const std::string charset = MimeParameter(raw_value("Content-Type"), "charset");
  const auto value = [&](std::string_view name) {
    std::string text = DecodeHeader(HeaderBytesToUtf8(raw_value(name), charset));
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return std::string(TrimHeaderText(text));
  };
  TStringList lines = {"", "-------- Forwarded message --------"};
  for (const char* name : {"From", "Date", "Subject"}) {
    const std::string text = value(name);
    if (!text.empty()) lines.push_back(std::string(name) + ": " + text);
  }
  lines.emplace_back();
  return lines;
}
