/*
 * Tests for the date helpers, where a TDateTime counts days from 30 Dec 1899 and its fraction is
 * the time of day. They cover calendar encoding, day and month names, zone text and offsets in
 * minutes, parsing of internet dates that leaves the zone text behind, and conversion between
 * local time and GMT. The DatesInZone fixture switches the process time zone through POSIX TZ
 * rules. A test must call UseZone before any zone-dependent conversion, and TearDown puts the
 * earlier zone back.
 */
#include "mail/mx_dates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

namespace {

// Runs a test in a given time zone (POSIX TZ rules, no zone files needed) and puts the
// process's zone back afterwards.
class DatesInZone : public ::testing::Test {
 protected:
  // Sets TZ back to the value seen before the first UseZone, or removes it if there was none.
  // tzset makes the C library read TZ again; without it, later tests would still run in this
  // test's zone.
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Only the first call remembers the old TZ. The loop over zones calls this several times, and
  // saving again would record one of the test's own zones as the one to restore.
  void UseZone(const char* rule) {
    if (!remembered_) {
      if (const char* old = std::getenv("TZ")) saved_ = old;
      remembered_ = true;
    }
    setenv("TZ", rule, 1);
    tzset();
  }

 private:
  // Kept apart from saved_, because an empty saved_ can mean either "not yet saved" or "TZ was
  // unset".
  bool remembered_ = false;
  std::optional<std::string> saved_;
};

// POSIX signs are inverted, so "-1" means one hour east of UTC. Summer time runs from the last
// Sunday of March (M3.5.0) to the last Sunday of October, ending at 03:00.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// A fixed UTC+1 with no summer time.
constexpr const char* kPlusOne = "XXX-1";
constexpr const char* kEasternStandard = "EST5";
// A fixed offset of 330 minutes east. The half hour shows whether minutes of an offset are kept.
constexpr const char* kIndia = "IST-5:30";
constexpr const char* kUtc = "UTC0";

TDateTime At(int y, int mo, int d, int h, int mi, int s) {
  return EncodeDateTime(y, mo, d, h, mi, s);
}

// TDateTime is in days, so half a second is 0.5/86400 (about 5.8e-6). This absorbs rounding of
// seconds in the fraction.
void ExpectSameTime(TDateTime actual, TDateTime expected) {
  EXPECT_NEAR(actual, expected, 0.5 / 86400.0) << "actual " << actual << " expected " << expected;
}

// An invalid date or time gives 0.0: 29 Feb in the non-leap 2003, month 0 and hour 24. 37777.5 is
// noon because the fraction .5 is half a day. day_of_week counts from Sunday as 1, so Thursday is
// 5.
TEST(DateCalendar, EncodesAndDecodes) {
  EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDateTime(1970, 1, 1), 25569.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(2003, 6, 5, 12), 37777.5);
  EXPECT_EQ(EncodeDateTime(2003, 2, 29), 0.0);
  EXPECT_EQ(EncodeDateTime(2003, 0, 1), 0.0);
  EXPECT_EQ(EncodeDateTime(2003, 1, 1, 24), 0.0);
  EXPECT_NE(EncodeDateTime(2004, 2, 29), 0.0);
  const TMxDateTimeParts p = DecodeDateTime(At(2003, 6, 5, 14, 3, 7));
  EXPECT_EQ(p.year, 2003);
  EXPECT_EQ(p.month, 6);
  EXPECT_EQ(p.day, 5);
  EXPECT_EQ(p.hour, 14);
  EXPECT_EQ(p.minute, 3);
  EXPECT_EQ(p.second, 7);
  EXPECT_EQ(p.day_of_week, 5);  // Thursday
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1054821787)), 1054821787);
  // Values no calendar gives are taken as no date rather than misread.
  EXPECT_EQ(DecodeDateTime(NAN).year, 1899);
  // Both NaN and a huge value decode as the zero date, so the year is 1899.
  EXPECT_EQ(DecodeDateTime(1e300).year, 1899);
}

TEST(DateNames, DaysAndMonths) {
  // Only three-letter names in any letter case match. A full name returns 0, as an unknown month
  // does.
  EXPECT_EQ(StrToDay("Sun"), 1);
  EXPECT_EQ(StrToDay("sat"), 7);
  EXPECT_EQ(StrToDay("Sunday"), 0);
  EXPECT_EQ(StrToMonth("JAN"), 1);
  EXPECT_EQ(StrToMonth("dec"), 12);
  EXPECT_EQ(StrToMonth("Foo"), 0);
}

struct ZoneCase {
  std::string text;
  int minutes;
  friend std::ostream& operator<<(std::ostream& os, const ZoneCase& c) { return os << c.text; }
};

class ZoneText : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneText, Offsets) {
  // The offset comes back in days, and 1440 turns it into minutes. Text that cannot be read as an
  // offset, such as "+2", "+2a00", "+2500", an empty string or "Mars", gives 0, the same as GMT.
  EXPECT_NEAR(GmtOffsetStrToDateTime(GetParam().text) * 1440.0, GetParam().minutes, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZoneText,
                         ::testing::Values(ZoneCase{"+0200", 120}, ZoneCase{"-0500", -300},
                                           ZoneCase{" +0530 (IST)", 330}, ZoneCase{"GMT", 0},
                                           ZoneCase{"UT", 0}, ZoneCase{"EST", -300},
                                           ZoneCase{"pdt", -420}, ZoneCase{"+2", 0},
                                           ZoneCase{"+2a00", 0}, ZoneCase{"+2500", 0},
                                           ZoneCase{"", 0}, ZoneCase{"Mars", 0}));

TEST(ZoneText, FromOffset) {
  EXPECT_EQ(DateTimeToGmtOffSetStr(0), "+0000");
  // The reverse direction: 120/1440 days is written as "+0200".
  EXPECT_EQ(DateTimeToGmtOffSetStr(120 / 1440.0), "+0200");
  EXPECT_EQ(DateTimeToGmtOffSetStr(-300 / 1440.0), "-0500");
  EXPECT_EQ(DateTimeToGmtOffSetStr(330 / 1440.0), "+0530");
}

struct ParseCase {
  std::string text;
  TDateTime value;
  std::string rest;
  friend std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.text; }
};

class ParseDate : public ::testing::TestWithParam<ParseCase> {};

// ParseInternetDate cuts what it reads off the text passed by reference. The check expects only
// the zone, or whatever it did not consume, to remain.
TEST_P(ParseDate, ReadsDateAndLeavesZone) {
  std::string text = GetParam().text;
  ExpectSameTime(ParseInternetDate(text), GetParam().value);
  EXPECT_EQ(text, GetParam().rest);
}

// Two-digit years 03 and 99 read as 2003 and 1999. "31 Feb" fails at the date and leaves the time.
// An hour of 25 fails after the time is consumed. An overlong year gives 1900 and is left in the
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDate,
    ::testing::Values(
        ParseCase{"Thu, 5 Jun 2003 14:03:07 +0200", At(2003, 6, 5, 14, 3, 7), "+0200"},
        ParseCase{"5 Jun 03 14:03 GMT", At(2003, 6, 5, 14, 3, 0), "GMT"},
        ParseCase{"05-Jun-2003 14:03:07 -0500", At(2003, 6, 5, 14, 3, 7), "-0500"},
        ParseCase{"Thu Jun 5 14:03:07 2003", At(2003, 6, 5, 14, 3, 7), ""},
        ParseCase{"Jun 5 2003", At(2003, 6, 5, 0, 0, 0), ""},
        ParseCase{"1 Jan 99 00:00:00 +0000", At(1999, 1, 1, 0, 0, 0), "+0000"},
        // Day names in other languages are passed over; a zone may follow the time at once.
        ParseCase{"qui, 14 Nov 2002 11:36:12+0000", At(2002, 11, 14, 11, 36, 12), "+0000"},
        ParseCase{"Donnerstag, 14 Nov 2002 11:36:12 +0100", At(2002, 11, 14, 11, 36, 12), "+0100"},
        ParseCase{"jeu 14 Nov 2002 11:36:12 -0300", At(2002, 11, 14, 11, 36, 12), "-0300"},
        ParseCase{"  ", 0, ""}, ParseCase{"", 0, ""}, ParseCase{"yesterday", 0, ""},
        ParseCase{"31 Feb 2003 10:00:00 +0000", 0, "10:00:00 +0000"},
        ParseCase{"5 Jun 2003 25:00:00 +0000", 0, "+0000"},
        ParseCase{"5 Jun 99999999999999999 10:00", At(1900, 6, 5, 0, 0, 0), "99999999999999999"}));

// Under UTC+1, 14:03:07 +0200 is 12:03:07 UTC, which is 13:03:07 local.
TEST_F(DatesInZone, ReadingUsesOffsetInForceAtTheDate) {
  UseZone(kPlusOne);
  ExpectSameTime(GMTToLocalDateTime("Thu, 5 Jun 2003 14:03:07 +0200"), At(2003, 6, 5, 13, 3, 7));
  UseZone(kCentralEurope);
  // Summer time in June, standard time in January, whenever the test runs.
  ExpectSameTime(GMTToLocalDateTime("Thu, 5 Jun 2003 14:03:07 +0200"), At(2003, 6, 5, 14, 3, 7));
  ExpectSameTime(GMTToLocalDateTime("Sun, 5 Jan 2003 14:03:07 +0200"), At(2003, 1, 5, 13, 3, 7));
  // 14:03 GMT plus the June offset of two hours is 16:03. In the next case, 14:03 at -0500 is
  // 19:03 UTC and so 21:03 local.
  ExpectSameTime(GMTToLocalDateTime("5 Jun 03 14:03 GMT"), At(2003, 6, 5, 16, 3, 0));
  ExpectSameTime(GMTToLocalDateTime("05-Jun-2003 14:03:07 -0500"), At(2003, 6, 5, 21, 3, 7));
  ExpectSameTime(GMTToLocalDateTime("Thu, 5 Jun 2003 14:03:07 EDT"), At(2003, 6, 5, 20, 3, 7));
  // The hour after the change in spring, read from UTC.
  ExpectSameTime(GMTToLocalDateTime("Sun, 30 Mar 2003 01:30:00 +0000"), At(2003, 3, 30, 3, 30, 0));
}

// Under a nonzero offset, unreadable text still returns exactly 0.0, not 0.0 shifted by 5:30.
TEST_F(DatesInZone, MissingOrUnreadableDateIsNoDate) {
  UseZone(kIndia);
  EXPECT_EQ(GMTToLocalDateTime(""), 0.0);
  EXPECT_EQ(GMTToLocalDateTime("   "), 0.0);
  EXPECT_EQ(GMTToLocalDateTime("not a date"), 0.0);
  EXPECT_EQ(GMTToLocalDateTime("32 Jun 2003 10:00 +0000"), 0.0);
}

// The value is taken as local time and written with the offset in force at that date. The same
// wall clock time gets -0500, +0530, or +0200 in June and +0100 in January.
TEST_F(DatesInZone, WritingUsesOffsetInForceAtTheDate) {
  UseZone(kEasternStandard);
  EXPECT_EQ(DateTimeToInternetStr(At(2003, 6, 5, 14, 3, 7)), "Thu, 5 Jun 2003 14:03:07 -0500");
  UseZone(kIndia);
  EXPECT_EQ(DateTimeToInternetStr(At(2003, 6, 5, 14, 3, 7)), "Thu, 5 Jun 2003 14:03:07 +0530");
  UseZone(kCentralEurope);
  EXPECT_EQ(DateTimeToInternetStr(At(2003, 6, 5, 14, 3, 7)), "Thu, 5 Jun 2003 14:03:07 +0200");
  EXPECT_EQ(DateTimeToInternetStr(At(2003, 1, 5, 9, 0, 0)), "Sun, 5 Jan 2003 09:00:00 +0100");
  UseZone(kUtc);
  EXPECT_EQ(DateTimeToInternetStr(At(2026, 12, 31, 23, 59, 59)), "Thu, 31 Dec 2026 23:59:59 +0000");
}

// Writing a local time and reading it back must give the same local time in every zone. The dates
// cover winter, summer, a leap day and the turn of a year.
TEST_F(DatesInZone, WrittenDatesReadBack) {
  for (const char* zone : {kCentralEurope, kEasternStandard, kIndia, kUtc}) {
    UseZone(zone);
    for (TDateTime local : {At(2003, 1, 5, 9, 0, 0), At(2003, 6, 5, 14, 3, 7),
                            At(2024, 2, 29, 23, 59, 59), At(1999, 12, 31, 0, 0, 1)}) {
      ExpectSameTime(GMTToLocalDateTime(DateTimeToInternetStr(local)), local);
    }
  }
}

TEST_F(DatesInZone, OffsetNowAndLocalNow) {
  UseZone(kIndia);
  EXPECT_NEAR(OffsetFromUTC() * 1440.0, 330.0, 1e-6);
  const TDateTime utc_now = UnixToDateTime(std::time(nullptr));
  // The tolerance of two seconds allows for the clock moving between the time call and NowLocal.
  EXPECT_NEAR(NowLocal() - utc_now, 330.0 / 1440.0, 2.0 / 86400.0);
  UseZone(kCentralEurope);
  EXPECT_NEAR(OffsetFromUTCAt(At(2003, 7, 1, 12, 0, 0)) * 1440.0, 120.0, 1e-6);
  // OffsetFromUTCAt takes a local time and OffsetFromUTCAtUTC takes a UTC time. Here they give 120
  // minutes in July and 60 in December.
  EXPECT_NEAR(OffsetFromUTCAtUTC(At(2003, 12, 1, 12, 0, 0)) * 1440.0, 60.0, 1e-6);
}

TEST_F(DatesInZone, TheOffsetOfALocalTimeNextToAChangeOfOffset) {
  // The minutes before and after each change in central Europe, and a time the spring
  // change skips, which takes the summer offset.
  UseZone(kCentralEurope);
  // In 2003 the clocks went from 02:00 to 03:00 on 30 Mar and from 03:00 back to 02:00 on 26 Oct.
  // So 01:59 on 30 Mar has 60 minutes and 03:00 has 120. The skipped 02:30 gets 120. On 26 Oct,
  // 01:59 has 120 and 03:00 has 60.
  const struct {
    int month, day, hour, minute;
    double minutes;
  } cases[] = {{3, 30, 1, 59, 60}, {3, 30, 3, 0, 120}, {3, 30, 2, 30, 120}, {10, 26, 1, 59, 120},
               {10, 26, 3, 0, 60}, {1, 15, 12, 0, 60}, {7, 15, 12, 0, 120}};
  for (const auto& c : cases) {
    EXPECT_NEAR(OffsetFromUTCAt(At(2003, c.month, c.day, c.hour, c.minute, 0)) * 1440.0, c.minutes,
                1e-6)
        << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
  }
}

}  // namespace
