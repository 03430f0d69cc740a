// The Date text of index records: the date and time in one form that reads the same under
// every locale; the date alone for a message dated exactly at midnight, the time alone for
// a message without a date. Records older versions wrote in the user's short date and long
// time formats are still read.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <string>

#include "mail/mx_types.h"

struct TDateFormats {
  QLocale Locale;
  QString DateFormat;  // short date, always with a four-digit year
  QString TimeFormat;  // long time, without a time-zone name

  // The formats of the user's locale (the application's default locale).
  static TDateFormats System();
  // The formats of a given locale.
  static TDateFormats For(const QLocale& locale);
};

// The date a message without a date holds: the zero date, 1899-12-30 00:00.
QDateTime ZeroDateTime();
bool IsZeroDate(const QDateTime& when);

// The record text of a message's local date and time, in one form whatever the user's
// locale, so that every locale reads it back alike: "2024-01-03 15:04:05" (ASCII digits,
// 24-hour clock). A time of exactly midnight gives the date alone, an invalid or zero date
// the time alone ("00:00:00"). The locale only shapes how a date is shown.
std::string RecordDateText(const QDateTime& when);
// The same for a message's date as the mail layer holds it (local time; 0 is no date).
std::string MessageDateText(TDateTime local);
// The text older versions wrote: the short date and long time formats of `formats` (the
// user's locale then). Records in this form are still read.
std::string LocaleRecordDateText(const QDateTime& when, const TDateFormats& formats);

// A date and time as the record states it: the user's wall-clock time, without a zone.
struct TRecordDateTime {
  QDate Date;
  QTime Time;
  bool operator==(const TRecordDateTime& other) const {
    return Date == other.Date && Time == other.Time;
  }
  bool operator<(const TRecordDateTime& other) const {
    return Date < other.Date || (Date == other.Date && Time < other.Time);
  }
};

// The date and time of a record's Date text: "date time", "date" (midnight) or "time"
// (on the zero date), in the program's own form, else in `formats`, else in the formats of
// any other locale older versions may have written it under. Raises EMxException "'<text>' is not a
// valid date and time".
TRecordDateTime ParseRecordDateTime(const std::string& text, const TDateFormats& formats);
// The same as a local date and time.
QDateTime ParseRecordDate(const std::string& text, const TDateFormats& formats);
