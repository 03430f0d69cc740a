// The Date text of index records: the user's short date format, a blank and the long
// time format; the date alone for a message dated exactly at midnight, the time alone for
// a message without a date.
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

// The record text of a message's local date and time. An invalid or zero date gives the
// time alone (midnight); a time of exactly midnight gives the date alone.
std::string RecordDateText(const QDateTime& when, const TDateFormats& formats);
// The same for a message's date as the mail layer holds it (local time; 0 is no date).
std::string MessageDateText(TDateTime local, const TDateFormats& formats);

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
// (on the zero date), in `formats` or else in the formats of any other locale the program
// may have written it under. Raises EMxException "'<text>' is not a valid date and time".
TRecordDateTime ParseRecordDateTime(const std::string& text, const TDateFormats& formats);
// The same as a local date and time.
QDateTime ParseRecordDate(const std::string& text, const TDateFormats& formats);
