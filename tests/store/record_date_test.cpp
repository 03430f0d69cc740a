/*
 * Tests how record dates are written and read back. TDateFormats::For takes a locale's date and
 * time formats. RecordDateText writes "yyyy-MM-dd", adds " HH:mm:ss" unless the time is exactly
 * midnight, and writes "00:00:00" for a null or zero date. LocaleRecordDateText writes the same
 * instant in a locale's own formats. ParseRecordDate must read both forms under the writing locale
 * and under others, and must throw EMxException with a fixed message on text it cannot read.
 * MessageDateText follows the same rules for an encoded date.
 */
#include "store/record_date.h"

#include <gtest/gtest.h>

#include "mail/mx_dates.h"
#include "mail/mx_exception.h"

namespace {

TDateFormats UnitedStates() {
  return TDateFormats::For(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Both locales' formats spell the year as yyyy, so no year is written with two digits.
TEST(RecordDateTest, FormatsHaveFourDigitYearsAndNoTimeZone) {
  const TDateFormats us = UnitedStates();
  EXPECT_EQ(us.DateFormat, "M/d/yyyy");
  EXPECT_EQ(us.TimeFormat, "h:mm:ss AP");
  const TDateFormats de = TDateFormats::For(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(de.DateFormat, "dd.MM.yyyy");
  EXPECT_EQ(de.TimeFormat, "HH:mm:ss");
}

TEST(RecordDateTest, TextsOfTheThreeKinds) {
  EXPECT_EQ(RecordDateText(QDateTime(QDate(2024, 1, 2), QTime(15, 4, 5))), "2024-01-02 15:04:05");
  EXPECT_EQ(RecordDateText(QDateTime(QDate(2024, 1, 2), QTime(0, 0))), "2024-01-02");
  // One second past midnight already counts as a time of day, so the time part is dropped only at
  // exactly 00:00:00.
  EXPECT_EQ(RecordDateText(QDateTime(QDate(2024, 1, 2), QTime(0, 0, 1))), "2024-01-02 00:00:01");
  // A null QDateTime and ZeroDateTime both give just the time text, with no date part.
  EXPECT_EQ(RecordDateText(QDateTime()), "00:00:00");
  EXPECT_EQ(RecordDateText(ZeroDateTime()), "00:00:00");
  // The form older versions wrote, in the user's locale.
  const TDateFormats us = UnitedStates();
  EXPECT_EQ(LocaleRecordDateText(QDateTime(QDate(2024, 1, 2), QTime(15, 4, 5)), us),
            "1/2/2024 3:04:05 PM");
  EXPECT_EQ(LocaleRecordDateText(QDateTime(QDate(2024, 1, 2), QTime(0, 0)), us), "1/2/2024");
  // Under the United States formats the same dateless value prints on the twelve-hour clock.
  EXPECT_EQ(LocaleRecordDateText(QDateTime(), us), "12:00:00 AM");
}

// The program's own form reads back the same under every locale, those with digits of
// their own and those that put the day first included; each locale's own older form reads
// back under that locale.
TEST(RecordDateTest, TextsReadBack) {
  const QDateTime afternoon(QDate(2024, 1, 3), QTime(23, 59, 58));
  const QDateTime midnight(QDate(2024, 2, 29), QTime(0, 0));
  // The Arabic and Persian locales write their own digits, and the system locale varies by
  // machine. The locale-free form must still parse the same under each of them.
  for (const QLocale& locale :
       {QLocale(QLocale::English, QLocale::UnitedStates),
        QLocale(QLocale::English, QLocale::Australia), QLocale(QLocale::German, QLocale::Germany),
        QLocale::c(), QLocale(QLocale::Arabic, QLocale::Egypt),
        QLocale(QLocale::Persian, QLocale::Iran), QLocale::system()}) {
    SCOPED_TRACE(locale.name().toStdString());
    const TDateFormats formats = TDateFormats::For(locale);
    EXPECT_EQ(ParseRecordDate(RecordDateText(afternoon), formats), afternoon);
    EXPECT_EQ(ParseRecordDate(RecordDateText(midnight), formats), midnight);
    // The zero-date text need not give back an equal QDateTime; IsZeroDate accepts whatever zero
    // value the parser returns.
    EXPECT_TRUE(IsZeroDate(ParseRecordDate(RecordDateText(QDateTime()), formats)));
    const std::string old_text = LocaleRecordDateText(afternoon, formats);
    EXPECT_EQ(ParseRecordDate(old_text, formats), afternoon) << old_text;
    const std::string old_midnight = LocaleRecordDateText(midnight, formats);
    EXPECT_EQ(ParseRecordDate(old_midnight, formats), midnight) << old_midnight;
  }
}

// A folder stored while the program ran under one locale (or none: the C locale) is read
// under another: each text is read back as the date it was written for.
TEST(RecordDateTest, TextsWrittenUnderAnotherLocaleReadBack) {
  // These writers differ in day-month order, month names, separators and twelve- or
  // twenty-four-hour clocks.
  const QLocale writers[] = {
      QLocale::c(),
      QLocale(QLocale::English, QLocale::UnitedStates),
      QLocale(QLocale::English, QLocale::UnitedKingdom),
      QLocale(QLocale::German, QLocale::Germany),
      QLocale(QLocale::French, QLocale::France),
      QLocale(QLocale::Japanese, QLocale::Japan),
      QLocale(QLocale::Russian, QLocale::Russia),
      QLocale(QLocale::Chinese, QLocale::China),
      QLocale(QLocale::Korean, QLocale::SouthKorea),
      QLocale(QLocale::Finnish, QLocale::Finland),
  };
  const TDateFormats readers[] = {UnitedStates(),
                                  TDateFormats::For(QLocale(QLocale::German, QLocale::Germany)),
                                  TDateFormats::For(QLocale::c())};
  // Day 23 cannot be a month, so no reader can take the text for another date.
  const QDateTime afternoon(QDate(2024, 10, 23), QTime(13, 4, 5));
  const QDateTime midnight(QDate(2024, 10, 23), QTime(0, 0));
  for (const QLocale& locale : writers) {
    const TDateFormats written = TDateFormats::For(locale);
    for (const QDateTime& when : {afternoon, midnight}) {
      const std::string text = LocaleRecordDateText(when, written);
      for (const TDateFormats& reader : readers) {
        SCOPED_TRACE(locale.name().toStdString() + " '" + text + "' read as " +
                     reader.Locale.name().toStdString());
        // Every reader must take every writer's text as the same date, so ParseRecordDate cannot
        // rely on the reader's own formats alone.
        EXPECT_EQ(ParseRecordDate(text, reader), when);
      }
    }
  }
  // The message's own form: the C locale's text under the United States' formats.
  EXPECT_EQ(ParseRecordDate("1 Jan 2024 10:00:00", UnitedStates()),
            QDateTime(QDate(2024, 1, 1), QTime(10, 0)));
}

TEST(RecordDateTest, InvalidTextRaisesTheConversionError) {
  const TDateFormats us = UnitedStates();
  // In "13/45/2024" both the month and the day are out of range, so it fails whichever of the two
  // comes first. "No Subject" is text that holds no date at all.
  for (const char* text : {"", "yesterday", "13/45/2024 1:00:00 PM", "No Subject"}) {
    try {
      ParseRecordDate(text, us);
      FAIL() << text;
    } catch (const EMxException& error) {
      // The message is the input in single quotes followed by a fixed phrase, and the empty text
      // gets the same form.
      EXPECT_EQ(error.Message(), std::string("'") + text + "' is not a valid date and time");
    }
  }
}

}  // namespace

namespace {

TEST(RecordDateTest, TwelveHourClockAndFieldWidths) {
  const TDateFormats us = UnitedStates();
  // 12 AM maps to hour 0 and 12 PM stays 12. Lowercase "pm", two-digit fields and blanks around
  // the text are accepted. A time given alone lands on 1899-12-30.
  const std::pair<const char*, QDateTime> cases[] = {
      {"1/2/2024 12:00:01 AM", QDateTime(QDate(2024, 1, 2), QTime(0, 0, 1))},
      {"1/2/2024 12:30:00 PM", QDateTime(QDate(2024, 1, 2), QTime(12, 30))},
      {"01/02/2024 1:05:09 pm", QDateTime(QDate(2024, 1, 2), QTime(13, 5, 9))},
      {"12/31/1999 11:59:59 PM", QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))},
      {" 2/29/2024 ", QDateTime(QDate(2024, 2, 29), QTime(0, 0))},
      {"7:00:00 AM", QDateTime(QDate(1899, 12, 30), QTime(7, 0))},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseRecordDate(text, us), expected) << text;
  // A 24-hour time is no error: locales with a 24-hour clock write "1/2/2024 1:00:00".
  for (const char* bad : {"2/30/2024", "1/2/2024 13:00:00 PM", "1/2/2024 0:10:00 AM",
                          "1/2/2024 1:00:00 XM", "1/2/2024x", "1/2/24"}) {
    // Rejected in order: February 30 in a leap year, hour 13 with PM, hour 0 with AM, an unknown
    // day-half marker, trailing text and a two-digit year.
    EXPECT_THROW(ParseRecordDate(bad, us), EMxException) << bad;
  }
  // The C locale writes English month abbreviations, so a month name from another language is
  // rejected under it.
  const TDateFormats c = TDateFormats::For(QLocale::c());
  EXPECT_EQ(ParseRecordDate("4 Mar 2024 18:07:00", c), QDateTime(QDate(2024, 3, 4), QTime(18, 7)));
  EXPECT_THROW(ParseRecordDate("4 Mrz 2024 18:07:00", c), EMxException);
}

}  // namespace

namespace {

TEST(RecordDateTest, MessageDates) {
  const TDateFormats us = UnitedStates();
  // 0 gives the same dateless text as a zero QDateTime.
  EXPECT_EQ(MessageDateText(0), "00:00:00");
  EXPECT_EQ(MessageDateText(EncodeDateTime(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(MessageDateText(EncodeDateTime(2024, 3, 5, 14, 2, 3)), "2024-03-05 14:02:03");
  // A message date parses back under the United States formats to midnight of the same day.
  EXPECT_EQ(ParseRecordDate(MessageDateText(EncodeDateTime(2024, 3, 5)), us),
            QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
}

}  // namespace
