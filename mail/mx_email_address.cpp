/*
 * Converts mail addresses between their header text and Address and Name fields. GetText builds
 * 'Name <local@domain>' with AddressPart, quoting what falls outside the atom characters. SetText
 * reads one mailbox with a small state machine (comment depth, quotes, angle brackets, "@" seen)
 * that picks which characters end the next token. SetEMailAddresses splits a list at commas and
 * semicolons outside quotes and comments, drops group names before ":", and hands each entry to an
 * item's SetText. The list owns its items through unique_ptr, and Assign copies each item.
 */
#include "mail/mx_email_address.h"

#include <string_view>

#include "mail/mx_header_list.h"
#include "mail/mx_text.h"

namespace {

// Letters, digits and the specials of an unquoted atom; "." is not among them, so AddressPart and
// SetText treat dots on their own.
constexpr std::string_view kAtomChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~";

bool IsAtomChar(char c) {
  return kAtomChars.find(c) != std::string_view::npos;
}
bool IsNameChar(char c) {
  return c == ' ' || IsAtomChar(c);
}

// A backslash goes before each backslash or double quote: 'say "hi"' becomes '"say \"hi\""'.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool IsBlankText(std::string_view text) {
  return TrimHeaderText(text).empty();
}

// The address part of an item's text form.
std::string AddressPart(const std::string& address, const std::string& name) {
  if (address.empty()) return name.empty() ? std::string() : std::string("<>");
  // The last "@" splits the address and the domain keeps it; an address without "@" leaves both
  // parts empty, so it never shows in the text form.
  const std::size_t at = address.rfind('@');
  std::string local;
  std::string domain;
  if (at != std::string::npos) {
    local = address.substr(0, at);
    domain = address.substr(at);
  }
  if (local.empty() && domain.empty()) return name.empty() ? std::string() : std::string("<>");
  bool quote = false;
  // Only the first character outside the atom set is looked at: any but "." quotes the local part,
  // so 'john doe@x' becomes '<"john doe"@x>'.
  for (char c : local) {
    if (!IsAtomChar(c)) {
      quote = c != '.';
      break;
    }
  }
  std::string part;
  const bool brackets = quote || !name.empty();
  if (brackets) part += '<';
  part += quote ? Quoted(local) : local;
  part += domain;
  if (brackets) part += '>';
  return part;
}

}  // namespace

std::string TMxEMailAddressItem::GetText() const {
  const std::string address_part = AddressPart(Address, Name);
  // A Name that is just the address in ASCII upper case adds nothing, so only the address part is
  // given.
  if (Name.empty() || Name == UpperAscii(Address)) return address_part;
  bool plain = true;
  for (char c : Name) {
    if (!IsNameChar(c)) {
      plain = false;
      break;
    }
  }
  // A name of atom characters and blanks stays bare; 'Doe, John' holds a comma and is quoted.
  return (plain ? Name : Quoted(Name)) + " " + address_part;
}

void TMxEMailAddressItem::SetText(const std::string& text) {
  Address.clear();
  Name.clear();
  const std::string trimmed = TrimHeaderText(text);
  std::string_view s = trimmed;
  // Text with none of these characters is taken whole as the address, as in "postmaster".
  if (s.find_first_of("(\"< @\t") == std::string_view::npos) {
    Address = trimmed;
    return;
  }
  int depth = 0;
  bool in_quotes = false;
  bool collecting = false;
  bool angle_seen = false;
  bool at_seen = false;
  std::string name_at_close;  // the name when the address in angle brackets was closed
  auto cut = [&s](std::size_t count) { s.remove_prefix(count < s.size() ? count : s.size()); };
  // Each pass picks the characters that can end the current token: in a comment only parentheses
  // and backslash count, in quotes only quote and backslash, after "@" the domain's dots and its
  // end.
  while (true) {
    std::string_view set;
    if (depth > 0) {
      set = "()\\";
    } else if (in_quotes) {
      set = "\"\\";
    } else if (at_seen && angle_seen) {
      set = ".>(";
    } else if (at_seen) {
      set = ".( ";
    } else if (collecting) {
      set = "\"(@>";
    } else {
      set = "(\"< @\t";
    }
    const std::size_t p = s.find_first_of(set);
    if (p == std::string_view::npos) break;
    const std::string_view before = s.substr(0, p);
    switch (s[p]) {
      case ' ':
      case '\t':
        if (p == 0) {
          cut(1);
        } else if (at_seen) {
          Address += TrimHeaderText(before);
          // A bare address ends at the blank after it: what follows is not part of it.
          if (!angle_seen) return;
          cut(p + 1);
        } else {
          // Name words before the address keep the blank that ends them.
          Name += s.substr(0, p + 1);
          cut(p + 1);
        }
        break;
      case '"':
        if (in_quotes) {
          (angle_seen ? Address : Name) += TrimHeaderText(before);
          in_quotes = false;
        } else {
          (collecting ? Address : Name) += before;
          in_quotes = true;
        }
        cut(p + 1);
        break;
      case '(':
        ++depth;
        if (p == 0) {
          cut(1);
        } else {
          // Only text before the outermost "(" is kept; the comment's own text is skipped.
          if (depth == 1) {
            if (collecting) {
              Address += TrimHeaderText(before);
            } else {
              Name += before;
            }
          }
          cut(p + 1);
        }
        break;
      case ')':
        --depth;
        cut(p + 1);
        break;
      case '.':
        if (angle_seen) {
          Address += TrimHeaderText(before);
          Address += '.';
          cut(p + 1);
          s = TrimLeftSpaceOrControl(s);
        } else {
          Address += s.substr(0, p + 1);
          cut(p + 1);
        }
        break;
      case '<':
        // A second address in angle brackets without a comma before it is another
        // mailbox ("A <a@x> B <b@y>"): the first one is this item.
        if (angle_seen && !Address.empty()) {
          Name = name_at_close;
          return;
        }
        Name += before;
        Name = TrimHeaderText(Name);
        angle_seen = true;
        collecting = true;
        cut(p + 1);
        break;
      case '>':
        // Kept so that, when a second mailbox follows, its words do not end up in this item's
        // name.
        name_at_close = Name;
        collecting = false;
        at_seen = false;
        Address += TrimHeaderText(before);
        cut(p + 1);
        break;
      case '@':
        at_seen = true;
        if (!collecting && angle_seen) throw EMxEmailParseError("@ Outside address");
        collecting = true;
        Address += s.substr(0, p + 1);
        cut(p + 1);
        break;
      case '\\':
        if (in_quotes) {
          std::string& target = collecting ? Address : Name;
          target += before;
          if (p + 1 < s.size()) target += s[p + 1];
        }
        // The escaped character is kept only inside quotes; in a comment both characters are
        // skipped.
        cut(p + 2);
        break;
    }
  }
  // A bare address's last domain label is what remains after the final dot.
  if (collecting && !angle_seen) Address += TrimHeaderText(s);
  // A display name without any address ("John Smith"): all of its words are the name.
  if (!collecting && !angle_seen && !at_seen && depth == 0 && !in_quotes) {
    Name = TrimHeaderText(Name + std::string(s));
  }
}

TMxEMailAddressItem& TMxEMailAddressList::Add() {
  items_.push_back(std::make_unique<TMxEMailAddressItem>());
  return *items_.back();
}

TMxEMailAddressItem& TMxEMailAddressList::GetItem(int index) {
  if (index < 0 || index >= Count()) {
    throw EMxException("List index out of bounds (" + std::to_string(index) + ")");
  }
  return *items_[static_cast<std::size_t>(index)];
}

const TMxEMailAddressItem& TMxEMailAddressList::GetItem(int index) const {
  if (index < 0 || index >= Count()) {
    throw EMxException("List index out of bounds (" + std::to_string(index) + ")");
  }
  return *items_[static_cast<std::size_t>(index)];
}

void TMxEMailAddressList::Delete(int index) {
  // Called for its bounds check, so a bad index raises before erase.
  GetItem(index);
  items_.erase(items_.begin() + index);
}

void TMxEMailAddressList::Assign(const TMxEMailAddressList& other) {
  // Built apart first, so an allocation failure leaves this list as it was.
  std::vector<std::unique_ptr<TMxEMailAddressItem>> copy;
  copy.reserve(other.items_.size());
  for (const auto& item : other.items_)
    copy.push_back(std::make_unique<TMxEMailAddressItem>(*item));
  items_ = std::move(copy);
}

std::string TMxEMailAddressList::GetEMailAddresses() const {
  std::string text;
  for (const auto& item : items_) {
    // Puts ", " before every item but the first.
    if (!text.empty() || &item != &items_.front()) text += ", ";
    text += item->GetText();
  }
  return text;
}

void TMxEMailAddressList::SetEMailAddresses(const std::string& text) {
  Clear();
  if (IsBlankText(text)) return;
  // Adds an item parsed from `entry`; `keep_empty` keeps it whatever its text form is.
  auto add_parsed = [this](std::string_view entry, bool keep_empty) {
    TMxEMailAddressItem item;
    item.SetText(std::string(TrimLeftSpaceOrControl(entry)));
    const std::string form = TrimHeaderText(item.GetText());
    if (keep_empty || (!form.empty() && form != "<>")) Add().Assign(item);
  };
  std::string_view rest = text;
  // Without a separator, group mark, comment or quote the whole text is one entry, kept even when
  // its text form is empty.
  if (rest.find_first_of(":;(\", \t") == std::string_view::npos) {
    add_parsed(rest, true);
    return;
  }
  std::string entry;
  int depth = 0;
  bool in_quotes = false;
  while (true) {
    const std::string_view set = depth > 0 ? "(\\)" : in_quotes ? "\"\\" : ":;(\", \t";
    const std::size_t p = rest.find_first_of(set);
    if (p == std::string_view::npos) {
      // Nothing left after a trailing comma adds no empty item.
      if (IsBlankText(entry) && IsBlankText(rest)) return;
      entry += rest;
      add_parsed(entry, false);
      return;
    }
    const char c = rest[p];
    switch (c) {
      case '\\':
        // The backslash and the character after it are copied together, so an escaped quote or
        // parenthesis does not change the state.
        entry += rest.substr(0, p + 2 <= rest.size() ? p + 2 : rest.size());
        rest.remove_prefix(p + 2 <= rest.size() ? p + 2 : rest.size());
        continue;
      case ':':
        // Text before ":" is a group name and dropped: "Team: a@x, b@y;" gives two items.
        entry.clear();
        break;
      case ',':
        entry += rest.substr(0, p);
        add_parsed(entry, false);
        entry.clear();
        break;
      case ';':
        entry += rest.substr(0, p);
        // ";" ends a group; its last entry is kept whatever its text form, unless blank.
        if (!IsBlankText(entry)) add_parsed(entry, true);
        entry.clear();
        break;
      default:  // blank, TAB, parentheses, double quote
        entry += rest.substr(0, p + 1);
        if (c == '(') {
          ++depth;
        } else if (c == ')') {
          --depth;
        } else if (c == '"') {
          in_quotes = !in_quotes;
        }
        break;
    }
    rest.remove_prefix(p + 1);
  }
}
