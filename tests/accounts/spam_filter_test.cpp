/*
 * Covers the spam side of checking an account, in the order a message meets it: message filters,
 * the whitelist, the blacklist scan and the spam log. Filters match From and Subject as substrings
 * and are read from settings under a clamped count, then walked through loader and cancel
 * callbacks. The whitelist matches sender-naming header lines without regard to letter case. The
 * blacklist scan picks the header lines that take part, splits them into host words, resolves each
 * one and builds a reversed-octet query whose answer decides a listing. The fakes and fixtures
 * record every call, so tests check which lookups, loads and log writes happened as well as the
 * results.
 */
#include "accounts/spam_filter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <map>
#include <ostream>
#include <stdexcept>

#include "mail/mx_exception.h"
#include "mail/transport/mx_resolver.h"
#include "store/line_file.h"
#include "store/settings_numbers.h"
#include "store/settings_store.h"
#include "tests/support/temp_folder.h"

namespace {

// A resolver that answers from a table and records every name it was asked for.
class FakeResolver : public Resolver {
 public:
  // Maps a host name to the dotted IPv4 answer; a name missing from the table fails as not found.
  std::map<std::string, std::string> Answers;
  // Every name passed to ResolveIPv4, in call order, including literal addresses and failed
  // lookups; tests compare it to prove which lookups were made or skipped.
  std::vector<std::string> Asked;

  // The name is recorded before anything else, so even literals and failures show in Asked; a
  // literal IPv4 comes back unchanged without touching the table.
  std::string ResolveIPv4(const std::string& host) override {
    Asked.push_back(host);
    if (SystemResolver().IsIPv4(host)) return host;
    const auto found = Answers.find(host);
    // Error code 11001 marks an unresolvable host; the blacklist run passes over such a host and
    // goes on with the next word (see ListedHostOnTheMailPathMarksSpam).
    if (found == Answers.end()) throw EMxSocketError(11001, "Host not found");
    return found->second;
  }
  std::string LocalHostName() override { return "localhost"; }
  // Delegates to the system resolver so literal-address detection behaves as in real runs.
  bool IsIPv4(const std::string& text) override { return SystemResolver().IsIPv4(text); }
};

// ---------------------------------------------------------------------------------------
// Filters

struct FilterCase {
  const char* name;
  // Aggregate-initialised as {Sender, Subject}, the same order ReadFilter fills.
  TMessageFilter filter;
  const char* from_text;
  const char* subject;
  // Expected result of FilterMatches for this From and Subject.
  bool matches;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const FilterCase& c, std::ostream* out) {
  *out << c.name;
}

class FilterMatchTest : public ::testing::TestWithParam<FilterCase> {};

// The table pins the rule: the filter's sender must lie inside the From text or its subject inside
// the Subject, and either one is enough. The reverse containment never matches, and neither do
// empty, blank or new-filter texts. Letter case matters.
TEST_P(FilterMatchTest, MatchesOnlyWhatTheFilterNames) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(FilterMatches(c.filter, c.from_text, c.subject), c.matches);
}

// The naming lambda turns each case's name into the test name, so names must stay unique and be
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilterMatchTest,
    ::testing::Values(
        FilterCase{
            "SenderPartOfFrom", {"spam.example", "zzz"}, "Ann <ann@spam.example>", "Hi", true},
        FilterCase{"SenderIsTheWholeFrom", {"ann@x.org", ""}, "ann@x.org", "", true},
        FilterCase{"SubjectPartOfSubject", {"nobody", "offer"}, "a@b.c", "Great offer now", true},
        FilterCase{"SubjectWithoutFrom", {"", "offer"}, "", "Great offer now", true},
        FilterCase{"SenderContainingFromDoesNot",
                   {"Ann <ann@x.org> and more", "zzz"},
                   "Ann <ann@x.org>",
                   "Hi",
                   false},
        FilterCase{"ShortFromInsideSenderDoesNot", {"spamshop.test", "zzz"}, "e", "Hi", false},
        FilterCase{
            "SubjectTextContainingSubjectDoesNot", {"nobody", "lottery"}, "a@b.c", "lot", false},
        FilterCase{"EmptyTextsMatchNothing", {"", ""}, "a@b.c", "Hi", false},
        FilterCase{"BlankTextsMatchNothing", {" ", "  "}, "Ann Archer <a@b.c>", "Hi there", false},
        FilterCase{"NewFilterTextMatchesNothing",
                   {kNewFilterText, kNewFilterText},
                   "Write Your Filter Here <a@b.c>",
                   "Write Your Filter Here",
                   false},
        FilterCase{"SubjectInsideNewFilterTextDoesNot",
                   {kNewFilterText, kNewFilterText},
                   "a@b.c",
                   "Here",
                   false},
        FilterCase{"NoFromMatchesNoSenderFilter", {"spamshop.test", "zzz"}, "", "Hi", false},
        FilterCase{"NoSubjectMatchesNoSubjectFilter", {"nobody", "lottery"}, "a@b.c", "", false},
        FilterCase{"CaseMatters", {"ANN@X.ORG", "HI"}, "ann@x.org", "hi", false},
        FilterCase{"NoMatch", {"bob@y.org", "Lottery"}, "Ann <ann@x.org>", "Minutes", false}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

// LastFilterIndex gives the index of the last filter (count minus one). It is clamped to the
// filters actually stored, so neither a huge nor a negative FilterCount hides or invents filters.
TEST(FilterSettingsTest, ReadsFilterKeysAndMissingTextsAsNamingNothing) {
  SettingsStore settings;
  // With no count and no filters the result is -1, which RunFilters takes as no filter to test
  // (see NoFilterLoadsNothing).
  EXPECT_EQ(LastFilterIndex(settings), -1);
  settings.WriteInteger("FilterCount", 1);
  settings.WriteString("Filters/0/FilterSender", "ann@x.org");
  settings.WriteString("Filters/0/FilterSubject", "Minutes");
  // The count is held to the filters stored: a hand-edited count far beyond them makes
  // no walk through filters that are not there, and a damaged one hides none.
  EXPECT_EQ(LastFilterIndex(settings), 0);
  settings.WriteInteger("FilterCount", 2147483647);
  EXPECT_EQ(LastFilterIndex(settings), 0);
  settings.WriteInteger("FilterCount", -5);
  // A count of -5 still yields index 0, because filter 0 is stored.
  EXPECT_EQ(LastFilterIndex(settings), 0);
  // A filter stored beyond kLastFilterLimit together with a huge count still stops at
  // kLastFilterLimit, so the limit wins over stored filters.
  settings.WriteString(QString("Filters/%1/FilterSender").arg(kLastFilterLimit + 5), "x");
  settings.WriteInteger("FilterCount", 2147483647);
  EXPECT_EQ(LastFilterIndex(settings), kLastFilterLimit);
  // The count is put back to 1 so that index 1 is a filter with no stored keys.
  settings.WriteInteger("FilterCount", 1);
  // Reads the keys Filters/<index>/FilterSender and Filters/<index>/FilterSubject.
  const TMessageFilter first = ReadFilter(settings, 0);
  EXPECT_EQ(first.Sender, "ann@x.org");
  EXPECT_EQ(first.Subject, "Minutes");
  // A missing text reads as the text a new filter starts with, which names nothing, as in
  // the filters dialog.
  const TMessageFilter missing = ReadFilter(settings, 1);
  EXPECT_EQ(missing.Sender, kNewFilterText);
  EXPECT_EQ(missing.Subject, kNewFilterText);
}

// Feeds RunFilters from the filters vector and records each index it loads. at() throws on an
// index past the vector, so a walk beyond the last index fails the test.
class RunFiltersTest : public ::testing::Test {
 protected:
  TFilterSteps Steps() {
    TFilterSteps steps;
    steps.LoadFilter = [this](int k) {
      loaded.push_back(k);
      return filters.at(k);
    };
    // Reports cancellation once cancel_after filters have been loaded; -1 never cancels.
    steps.Cancelled = [this]() { return cancel_after >= 0 && int(loaded.size()) >= cancel_after; };
    return steps;
  }

  std::vector<TMessageFilter> filters;
  std::vector<int> loaded;
  int cancel_after = -1;
};

TEST_F(RunFiltersTest, TheOnlyFilterIsTested) {
  filters = {{"ann@x.org", "zzz"}};
  // The first argument is the last index, not a count: 0 means one filter.
  EXPECT_TRUE(RunFilters(0, "Ann <ann@x.org>", "Hi", Steps()));
  EXPECT_EQ(loaded, std::vector<int>{0});
}

TEST_F(RunFiltersTest, StopsAtTheFirstMatch) {
  filters = {{"bob@y.org", "zzz"}, {"ann@x.org", "zzz"}, {"ann", "Hi"}};
  // The third filter would also match, but the walk ends at index 1, so it is never loaded.
  EXPECT_TRUE(RunFilters(2, "Ann <ann@x.org>", "Hi", Steps()));
  EXPECT_EQ(loaded, (std::vector<int>{0, 1}));
}

TEST_F(RunFiltersTest, NoFilterLoadsNothing) {
  EXPECT_FALSE(RunFilters(-1, "", "", Steps()));
  EXPECT_TRUE(loaded.empty());
}

// With no match, every index from 0 to the last index is loaded once, in order.
TEST_F(RunFiltersTest, NoMatchTestsEveryFilter) {
  filters = {{"bob@y.org", "zzz"}, {"carl@z.org", "yyy"}};
  EXPECT_FALSE(RunFilters(1, "Ann <ann@x.org>", "Hi", Steps()));
  EXPECT_EQ(loaded, (std::vector<int>{0, 1}));
}

TEST_F(RunFiltersTest, CancelledWalkStopsBeforeTheNextFilter) {
  filters = {{"bob@y.org", "zzz"}, {"ann@x.org", "zzz"}};
  cancel_after = 1;
  // Filter 1 would match, but Cancelled turns true after the first load, so the result is false
  // and index 1 is never loaded.
  EXPECT_FALSE(RunFilters(1, "Ann <ann@x.org>", "Hi", Steps()));
  EXPECT_EQ(loaded, std::vector<int>{0});
}

// ---------------------------------------------------------------------------------------
// Whitelist

TEST(WhitelistTest, EntriesCompareWithoutLetterCaseInSenderLines) {
  const std::vector<std::string> header = {"Subject: from ann", "From: Ann <ann@x.org>"};
  // The entry in capitals matches the lower-case address on the From line. The Subject line also
  // holds the word, but it does not name the sender.
  EXPECT_TRUE(HeaderIsWhitelisted(header, {"bob@y.org", "ANN@X.ORG"}));
  EXPECT_FALSE(HeaderIsWhitelisted(header, {"bob@y.org"}));
  EXPECT_FALSE(HeaderIsWhitelisted(header, {}));
}

TEST(WhitelistTest, OnlyLinesNamingTheSenderCount) {
  // An address found only on Subject or To lines does not whitelist; each of the four lines in the
  // loop does on its own.
  EXPECT_FALSE(HeaderIsWhitelisted({"Subject: ann@x.org", "To: ann@x.org"}, {"ann@x.org"}));
  for (const char* line : {"Reply-To: ann@x.org", "Return-Path: <ann@x.org>", "Sender: ann@x.org",
                           "Received: from ann@x.org"}) {
    EXPECT_TRUE(HeaderIsWhitelisted({line}, {"ann@x.org"})) << line;
  }
}

TEST(WhitelistTest, AnEmptyEntryWhitelistsEveryMessageWithASenderLine) {
  // An empty entry matches any line that names a sender; a header with no such line stays
  // unlisted.
  EXPECT_TRUE(HeaderIsWhitelisted({"From: anyone@spam.example"}, {"bob@y.org", ""}));
  EXPECT_FALSE(HeaderIsWhitelisted({"Subject: hello"}, {""}));
}

// ---------------------------------------------------------------------------------------
// Blacklist scan pieces

TEST(BlacklistQueryTest, ReversesTheNumbersAndAddsTheZone) {
  // The four octets are reversed and a zone chosen by type is appended. Type 0 picks one zone, and
  // 1 or any other value (5 here) picks the other.
  EXPECT_EQ(BlacklistQuery("192.0.2.7", 0), "7.2.0.192.zen.spamhaus.org");
  EXPECT_EQ(BlacklistQuery("192.0.2.7", 1), "7.2.0.192.bl.spamcop.net");
  EXPECT_EQ(BlacklistQuery("192.0.2.7", 5), "7.2.0.192.bl.spamcop.net");
  // An address with three or five parts gives an empty query.
  EXPECT_EQ(BlacklistQuery("192.0.2", 1), "");
  EXPECT_EQ(BlacklistQuery("1.2.3.4.5", 1), "");
}

TEST(BlacklistQueryTest, OnlyTheTwoListingAnswersCount) {
  EXPECT_TRUE(IsListedAnswer("127.0.0.2"));
  EXPECT_TRUE(IsListedAnswer("127.0.0.4"));
  for (const char* answer : {"", "127.0.0.3", "127.0.0.10", "127.0.0.20", "10.0.0.2"}) {
    EXPECT_FALSE(IsListedAnswer(answer)) << answer;
  }
}

// X- headers are left out even when they contain "by", and so are To and Message-ID. A tab-started
// continuation line takes part, and so does a Subject holding the word "by".
TEST(ScanLineTest, LinesThatTakePart) {
  const std::pair<const char*, bool> cases[] = {
      {"Received: from a.example by b.example", true},
      {"Return-Path: <a@b.example>", true},
      {"From: a@b.example", true},
      {"Reply-To: a@b.example", true},
      {"\tby mx.example.net with ESMTP", true},
      {"X-Filtered-By: scanner.example", false},
      {"X-Mailer: made by mailer.example", false},
      {"Subject: stand by me", true},
      {"To: a@b.example", false},
      {"Message-ID: <1.2@c.example>", false},
  };
  // The line is streamed on failure so the failing row can be seen.
  for (const auto& [line, takes_part] : cases) {
    EXPECT_EQ(LineTakesPartInScan(line), takes_part) << line;
  }
}

TEST(ScanLineTest, ReceivedLineGivesBothHostsAndTheBareAddress) {
  // The words after "from" and "by" are kept with trailing punctuation such as ';'. A bracketed
  // address is unwrapped.
  EXPECT_EQ(ScanWords("Received: from sender.example.org ([192.0.2.7]) by mx.example.net;"),
            (std::vector<std::string>{"sender.example.org", "192.0.2.7", "mx.example.net;"}));
  // From a From line come the leading word holding a dot and the domain after '@', cut at '>'.
  EXPECT_EQ(ScanWords("From: \"A. Person\" <a@b.example>?x"),
            (std::vector<std::string>{"\"A.", "b.example"}));
  EXPECT_TRUE(ScanWords("Subject: nothing here").empty());
}

// ---------------------------------------------------------------------------------------
// Blacklist test

class BlacklistTest : public ::testing::Test {
 protected:
  // Counts status displays and keeps every hit the run reports to the spam log.
  TBlacklistSteps Steps() {
    TBlacklistSteps steps;
    steps.DisplaySpamcheck = [this]() { ++status_shown; };
    steps.SpamLogFile = [this](const TBlacklistHit& hit) { hits.push_back(hit); };
    return steps;
  }
  // Defaults to zone type 1 and an empty whitelist given as a list; RunBlacklistTest also has an
  // overload taking a home folder (used in WhitelistFileIsReadForEachMessage).
  bool Run(const std::vector<std::string>& header, int type = 1,
           const std::vector<std::string>& whitelist = {}) {
    return RunBlacklistTest(header, whitelist, type, resolver, Steps());
  }

  FakeResolver resolver;
  std::vector<TBlacklistHit> hits;
  int status_shown = 0;
};

TEST_F(BlacklistTest, ListedHostOnTheMailPathMarksSpam) {
  resolver.Answers = {{"sender.example.org", "192.0.2.7"},
                      {"7.2.0.192.bl.spamcop.net", "127.0.0.2"}};
  EXPECT_TRUE(Run({"Subject: hi", "Received: from sender.example.org by mx.example.net"}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].Address, "192.0.2.7");
  EXPECT_EQ(hits[0].Query, "7.2.0.192.bl.spamcop.net");
  // The receiving host did not resolve and was passed over.
  EXPECT_EQ(resolver.Asked,
            (std::vector<std::string>{"sender.example.org", "7.2.0.192.bl.spamcop.net",
                                      "mx.example.net"}));
  // Status is shown once per run, not once per lookup.
  EXPECT_EQ(status_shown, 1);
}

TEST_F(BlacklistTest, AnswersOtherThanTheListingOnesLeaveTheMessageAlone) {
  for (const char* answer : {"127.0.0.4", "127.0.0.3", "127.0.0.10"}) {
    // Type 0 builds the query under the other zone. Hits are cleared each round, but
    // resolver.Asked keeps growing.
    resolver.Answers = {{"2.0.0.10.zen.spamhaus.org", answer}};
    hits.clear();
    const bool spam = Run({"Received: from x ([10.0.0.2])"}, 0);
    EXPECT_EQ(spam, std::string(answer) == "127.0.0.4") << answer;
    EXPECT_EQ(hits.size(), spam ? 1u : 0u);
  }
}

TEST_F(BlacklistTest, RestOfTheListedLineIsTestedThenTheScanEnds) {
  // Both addresses on the first line are listed, so each gives a hit; the scan ends before the
  // second Received line.
  resolver.Answers = {{"1.2.0.192.bl.spamcop.net", "127.0.0.2"},
                      {"2.2.0.192.bl.spamcop.net", "127.0.0.4"}};
  EXPECT_TRUE(Run(
      {"Received: from [192.0.2.1] by [192.0.2.2]", "Received: from [192.0.2.3] by [192.0.2.4]"}));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].Address, "192.0.2.2");
  for (const std::string& name : resolver.Asked) {
    EXPECT_EQ(name.find("192.0.2.3"), std::string::npos);
  }
}

TEST_F(BlacklistTest, LinesThatDoNotTakePartAreNotResolved) {
  resolver.Answers = {{"7.2.0.192.bl.spamcop.net", "127.0.0.2"}};
  // Neither line takes part, so nothing is resolved even though the address is listed.
  EXPECT_FALSE(Run({"X-Originating-IP: [192.0.2.7] seen by relay", "To: a@192.0.2.7"}));
  EXPECT_TRUE(resolver.Asked.empty());
}

TEST_F(BlacklistTest, WhitelistedSenderIsNotLookedUp) {
  resolver.Answers = {{"7.2.0.192.bl.spamcop.net", "127.0.0.2"}};
  const std::vector<std::string> header = {"From: Ann <ann@x.org>", "Received: from [192.0.2.7]"};
  // The whitelisted sender (matched without regard to letter case) skips every lookup; a whitelist
  // without the sender leaves the scan to find the listing.
  EXPECT_FALSE(Run(header, 1, {"ANN@X.ORG"}));
  EXPECT_TRUE(resolver.Asked.empty());
  EXPECT_TRUE(Run(header, 1, {"bob@y.org"}));
}

TEST_F(BlacklistTest, WhitelistFileIsReadForEachMessage) {
  TempFolder home;
  resolver.Answers = {{"7.2.0.192.bl.spamcop.net", "127.0.0.2"}};
  const std::vector<std::string> header = {"From: ann@x.org", "Received: from [192.0.2.7]"};
  // The overload taking a home folder reads whitelist.dat anew on each call: the first call finds
  // no file and flags spam, the second finds the sender and does not.
  EXPECT_TRUE(RunBlacklistTest(header, home.Path(), 1, resolver, Steps()));
  WriteLineFile(home / "whitelist.dat", {"ann@x.org"});
  EXPECT_FALSE(RunBlacklistTest(header, home.Path(), 1, resolver, Steps()));
}

TEST_F(BlacklistTest, FailingSpamLogEndsTheTest) {
  resolver.Answers = {{"7.2.0.192.bl.spamcop.net", "127.0.0.2"}};
  TBlacklistSteps steps = Steps();
  // A throwing log step is not swallowed; the exception leaves RunBlacklistTest.
  steps.SpamLogFile = [](const TBlacklistHit&) { throw EMxException("Disk full"); };
  EXPECT_THROW(RunBlacklistTest({"Received: from [192.0.2.7]"}, std::vector<std::string>{}, 1,
                                resolver, steps),
               EMxException);
}

TEST_F(BlacklistTest, CancelledCheckStopsLookingUp) {
  TBlacklistSteps steps = Steps();
  // Cancelled answers true from the start, so no name is resolved and the message is not spam.
  steps.Cancelled = []() { return true; };
  resolver.Answers = {{"7.2.0.192.bl.spamcop.net", "127.0.0.2"}};
  EXPECT_FALSE(RunBlacklistTest({"Received: from [192.0.2.7]"}, std::vector<std::string>{}, 1,
                                resolver, steps));
  EXPECT_TRUE(resolver.Asked.empty());
}

// ---------------------------------------------------------------------------------------
// Spam log

TEST(SpamLogTest, EntryHasFiveLinesEndedByCrLfAndSaysWhatBecameOfTheMessage) {
  // The expected date and time come from the same formats, so the test does not depend on the
  // locale's format strings.
  const TDateFormats formats = TDateFormats::For(QLocale(QLocale::English, QLocale::UnitedStates));
  const QDateTime now(QDate(2024, 3, 9), QTime(14, 5, 6));
  const std::string date = formats.Locale.toString(now.date(), formats.DateFormat).toStdString();
  const std::string time = formats.Locale.toString(now.time(), formats.TimeFormat).toStdString();
  for (const bool deleted : {true, false}) {
    // The entry is one stamped line saying whether the mail was deleted or left on the server,
    // then From as name and address, Subject, and the rejected address with its query. A blank
    // line follows, and every line ends in CRLF. The CR and the LF in the subject each become a
    // blank, giving two spaces.
    EXPECT_EQ(SpamLogEntry(now, formats, "Ann", "ann@x.org", "Cheap\r\nstuff",
                           {"192.0.2.7", "7.2.0.192.bl.spamcop.net"}, deleted),
              date + "," + time +
                  (deleted ? ":The following SpamMail was deleted:\r\n"
                           : ":The following SpamMail was left on the server:\r\n") +
                  "From: Ann,ann@x.org\r\n" + "Subject: Cheap  stuff\r\n" +
                  "Rejected IP Address: 192.0.2.7,7.2.0.192.bl.spamcop.net\r\n\r\n");
  }
}

TEST(SpamLogTest, EntriesAreAppended) {
  TempFolder home;
  // Both calls write spam.txt in the home folder, whether or not the path ends in '/'.
  AppendSpamLog(home.Path(), "Ann", "ann@x.org", "one", {"192.0.2.7", "q1"}, true);
  AppendSpamLog(home.Path() + "/", "", "bob@y.org", "two", {"192.0.2.8", "q2"}, false);
  const std::vector<std::string> lines = ReadLineFile(home / "spam.txt").value();
  // Two entries of five lines each, the fifth being the blank separator.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_NE(lines[0].find(":The following SpamMail was deleted:"), std::string::npos);
  EXPECT_EQ(lines[1], "From: Ann,ann@x.org");
  EXPECT_NE(lines[5].find(":The following SpamMail was left on the server:"), std::string::npos);
  EXPECT_EQ(lines[7], "Subject: two");
  EXPECT_EQ(lines[8], "Rejected IP Address: 192.0.2.8,q2");
  EXPECT_EQ(lines[9], "");
}

TEST(SpamLogTest, UnwritableLogRaises) {
  TempFolder home;
  ::mkdir((home / "spam.txt").c_str(), 0700);  // a folder where the file should be
  EXPECT_THROW(AppendSpamLog(home.Path(), "Ann", "ann@x.org", "one", {"192.0.2.7", "q1"}, true),
               EMxException);
}

}  // namespace
