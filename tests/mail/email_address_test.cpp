/*
 * Tests for the e-mail address item and list. GetText builds an item's text form from Name and
 * Address, quoting or escaping where needed. SetText and the text constructor parse such a form
 * back, replacing both fields. The list's SetEMailAddresses clears the list, then splits the text
 * into items on commas and semicolons, and GetEMailAddresses joins the items' text forms again.
 * Parse failures throw EMxEmailParseError, and items read before the failure stay in the list.
 */
#include "mail/mx_email_address.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct TextFormCase {
  std::string name;
  std::string address;
  std::string text;
  // Gives the parameter a readable form in gtest's failure messages.
  friend std::ostream& operator<<(std::ostream& os, const TextFormCase& c) {
    return os << "name '" << c.name << "' address '" << c.address << "'";
  }
};

class EmailAddressTextForm : public ::testing::TestWithParam<TextFormCase> {};

// With neither name nor address the form is empty. A name alone gives "Name <>". An address
// without '@' is treated as no address.
TEST_P(EmailAddressTextForm, GetText) {
  TMxEMailAddressItem item;
  item.Name = GetParam().name;
  item.Address = GetParam().address;
  EXPECT_EQ(item.GetText(), GetParam().text);
}

// Names holding a comma, full stop, quote or 8-bit bytes are quoted, and inner quotes are
// backslash-escaped. A blank in the local part quotes that part inside the brackets.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmailAddressTextForm,
    ::testing::Values(TextFormCase{"", "", ""}, TextFormCase{"John", "", "John <>"},
                      TextFormCase{"", "john@example.com", "john@example.com"},
                      TextFormCase{"John Smith", "john@example.com",
                                   "John Smith <john@example.com>"},
                      TextFormCase{"Doe, John", "j@d.org", "\"Doe, John\" <j@d.org>"},
                      TextFormCase{"J. Doe", "j@d.org", "\"J. Doe\" <j@d.org>"},
                      TextFormCase{"Say \"hi\"", "j@d.org", "\"Say \\\"hi\\\"\" <j@d.org>"},
                      TextFormCase{"J\xC3\xBCrgen", "j@d.org", "\"J\xC3\xBCrgen\" <j@d.org>"},
                      // The name equal to the upper-cased address is left out (the brackets stay).
                      TextFormCase{"J@D.ORG", "j@d.org", "<j@d.org>"},
                      TextFormCase{"", "john smith@example.com", "<\"john smith\"@example.com>"},
                      TextFormCase{"", "a\"b c@x.y", "<\"a\\\"b c\"@x.y>"},
                      // A full stop as the first odd character leaves the local part unquoted.
                      TextFormCase{"", "first.last x@example.com", "first.last x@example.com"},
                      TextFormCase{"", "noatsign", ""}, TextFormCase{"N", "noatsign", "N <>"}));

struct ParseCase {
  std::string text;
  std::string name;
  std::string address;
  friend std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
    return os << "'" << c.text << "'";
  }
};

class EmailAddressParse : public ::testing::TestWithParam<ParseCase> {};

// The item starts with old values, so each case shows that SetText overwrites both fields, even
// with empty strings.
TEST_P(EmailAddressParse, SetText) {
  TMxEMailAddressItem item;
  item.Name = "old";
  item.Address = "old@old";
  item.SetText(GetParam().text);
  EXPECT_EQ(item.Name, GetParam().name);
  EXPECT_EQ(item.Address, GetParam().address);
}

// A trailing comment is dropped. In "John john@…" the name keeps its trailing blank. Text without
// '@' becomes all name. Of two bracketed addresses only the first is taken, and a blank inside the
// brackets is removed. A tab, unlike a blank, stays part of a bare address.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmailAddressParse,
    ::testing::Values(ParseCase{"john@example.com", "", "john@example.com"},
                      ParseCase{"  john@example.com  ", "", "john@example.com"},
                      ParseCase{"John Smith <john@example.com>", "John Smith", "john@example.com"},
                      ParseCase{"\"Doe, John\" <j@d.org>", "Doe, John", "j@d.org"},
                      ParseCase{"\"Say \\\"hi\\\"\" <j@d.org>", "Say \"hi\"", "j@d.org"},
                      ParseCase{"john@example.com (John Smith)", "", "john@example.com"},
                      ParseCase{"John john@example.com", "John ", "john@example.com"},
                      ParseCase{"John Smith", "John Smith", ""},
                      ParseCase{"Bob D <bob@x.org> Bobby D <bobby@x.org>", "Bob D", "bob@x.org"},
                      ParseCase{"<j@d.org>", "", "j@d.org"},
                      ParseCase{"J <john@mail. example.org>", "J", "john@mail.example.org"},
                      ParseCase{"(comment) j@d.org", "", "j@d.org"},
                      // A bare address ends at the blank after it; the word that follows is no part
                      // of it.
                      ParseCase{"john@example.com John", "", "john@example.com"},
                      ParseCase{"john@example.com\tJohn", "", "john@example.com\tJohn"},
                      ParseCase{"", "", ""}));

// A second '@' after a closed angle address throws, with the message checked exactly. FAIL catches
// the case where nothing is thrown.
TEST(EmailAddressParse, AtAfterClosedAngleAddressRaises) {
  TMxEMailAddressItem item;
  try {
    item.SetText("John <j@d.org> other@x.y");
    FAIL() << "no exception";
  } catch (const EMxEmailParseError& e) {
    EXPECT_STREQ(e.what(), "@ Outside address");
  }
}

// Quoted and escaped names must come back unchanged when GetText output is fed to the constructor.
TEST(EmailAddressParse, TextFormRoundTrips) {
  const std::vector<std::pair<std::string, std::string>> items = {
      {"John Smith", "john@example.com"},
      {"Doe, John", "j@d.org"},
      {"Say \"hi\"", "j@d.org"},
      {"", "plain@example.com"}};
  for (const auto& [name, address] : items) {
    TMxEMailAddressItem item;
    item.Name = name;
    item.Address = address;
    TMxEMailAddressItem back(item.GetText());
    EXPECT_EQ(back.Name, name);
    EXPECT_EQ(back.Address, address);
  }
}

struct ListCase {
  std::string text;
  std::vector<std::string> forms;  // the items' text forms
  friend std::ostream& operator<<(std::ostream& os, const ListCase& c) {
    return os << "'" << c.text << "'";
  }
};

class EmailAddressListParse : public ::testing::TestWithParam<ListCase> {};

// The stale item shows that the list is cleared before parsing.
TEST_P(EmailAddressListParse, SetEMailAddresses) {
  TMxEMailAddressList list;
  list.Add().Address = "stale@x.y";
  list.SetEMailAddresses(GetParam().text);
  std::vector<std::string> forms;
  for (int i = 0; i < list.Count(); ++i) forms.push_back(list[i].GetText());
  EXPECT_EQ(forms, GetParam().forms);
}

// Empty entries are skipped. A group label such as "friends:" is dropped and its ";" ends the
// group. A word without an address is dropped. A comma inside a parenthesised comment does not
// split entries, and "undisclosed-recipients:;" gives no items.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmailAddressListParse,
    ::testing::Values(
        ListCase{"", {}}, ListCase{"  , ,  ", {}}, ListCase{"a@b.c", {"a@b.c"}},
        ListCase{"a@b.c, d@e.f", {"a@b.c", "d@e.f"}}, ListCase{"a@b.c; d@e.f", {"a@b.c", "d@e.f"}},
        ListCase{"\"Doe, John\" <j@d.org>, x@y.z", {"\"Doe, John\" <j@d.org>", "x@y.z"}},
        ListCase{"friends: a@b.c, d@e.f;", {"a@b.c", "d@e.f"}},
        ListCase{"word, John <j@d.org>", {"John <j@d.org>"}},
        ListCase{"a@b.c (x, y), d@e.f", {"a@b.c", "d@e.f"}},
        ListCase{"undisclosed-recipients:;", {}},
        ListCase{"john@example.com John, x@y.z", {"john@example.com", "x@y.z"}},
        ListCase{"John Smith <john@example.com>", {"John Smith <john@example.com>"}}));

TEST(EmailAddressList, GetEMailAddressesJoinsTextForms) {
  TMxEMailAddressList list;
  EXPECT_EQ(list.GetEMailAddresses(), "");
  TMxEMailAddressItem& first = list.Add();
  first.Name = "John Smith";
  first.Address = "john@example.com";
  list.Add().Address = "x@y.z";
  // Items are joined with ", ", and an empty list gives an empty string.
  EXPECT_EQ(list.GetEMailAddresses(), "John Smith <john@example.com>, x@y.z");
}

// The second entry throws. The first stays, and the third is never read.
TEST(EmailAddressList, ParseErrorKeepsEarlierItems) {
  TMxEMailAddressList list;
  EXPECT_THROW(list.SetEMailAddresses("a@b.c, John <j@d.org> other@x.y, e@f.g"),
               EMxEmailParseError);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0].Address, "a@b.c");
}

TEST(EmailAddressList, CopiesAreIndependentAndItemsStayPut) {
  TMxEMailAddressList list;
  // The reference returned by Add stays valid after 100 more Adds, so items keep their place as
  // the list grows.
  TMxEMailAddressItem& first = list.Add();
  for (int i = 0; i < 100; ++i) list.Add();
  first.Address = "kept@x.y";  // still the first item after the list grew
  EXPECT_EQ(list[0].Address, "kept@x.y");
  // Changing the copy's item leaves the original unchanged, so a copy does not share items.
  TMxEMailAddressList copy = list;
  copy[0].Address = "changed@x.y";
  EXPECT_EQ(list[0].Address, "kept@x.y");
  list.Delete(0);
  EXPECT_EQ(list.Count(), 100);
  // After Delete there are 100 items with indexes 0 to 99, so index 100 is out of range and
  // throws.
  EXPECT_THROW(list.GetItem(100), EMxException);
}

}  // namespace
