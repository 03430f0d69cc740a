/*
 * Converts between stored record dates and text in a locale's formats. TDateFormats::For rewrites
 * the locale's short date format to a four-digit year and drops the time-zone letters from its
 * long time format. RecordDateText and ParseRecordDate both use that pair, so text written by one
 * is read back by the other. WalkFormat is the shared scanner: quoted text passes through
 * untouched, and each rewrite decides what to do with each run of letters.
 */
#include "accounts/record_date.h"

#include "mail/mx_exception.h"

namespace {

// Walks a Qt date/time format and calls `token` for each run of one unquoted letter and
// `literal` for everything else, so formats can be rewritten without touching quoted text.
template <typename Token, typename Literal>
void WalkFormat(const QString& format, Token token, Literal literal) {
  int i = 0;
  const int size = format.size();
  while (i < size) {
    const QChar c = format[i];
    if (c == u'\'') {
      int end = format.indexOf(u'\'', i + 1);
      // A quote that is never closed takes the rest of the format as literal text.
      if (end < 0) end = size - 1;
      literal(format.mid(i, end - i + 1));
      i = end + 1;
    } else if (c.isLetter()) {
      int run = 1;
      while (i + run < size && format[i + run] == c) ++run;
      token(c, run);
      i += run;
    } else {
      literal(QString(c));
      ++i;
    }
  }
}

QString WidenYear(const QString& format) {
  QString out;
  WalkFormat(
      format,
      [&](QChar c, int run) {
        // Only a run of exactly two y letters widens: "dd/MM/yy" becomes "dd/MM/yyyy", while
        // "yyyy" and a single "y" stay as they are.
        if (c == u'y' && run == 2) run = 4;
        out += QString(run, c);
      },
      [&](const QString& text) { out += text; });
  return out;
}

QString DropTimeZone(const QString& format) {
  QString out;
  WalkFormat(
      format,
      [&](QChar c, int run) {
        if (c != u't') out += QString(run, c);
      },
      [&](const QString& text) { out += text; });
  // Trimming removes the blank left before a dropped zone: "HH:mm:ss t" gives "HH:mm:ss ", which
  // becomes "HH:mm:ss".
  return out.trimmed();
}

[[noreturn]] void InvalidDate(const std::string& text) {
  throw EMxException("'" + text + "' is not a valid date and time");
}

}  // namespace

TDateFormats TDateFormats::For(const QLocale& locale) {
  TDateFormats formats;
  formats.Locale = locale;
  formats.DateFormat = WidenYear(locale.dateFormat(QLocale::ShortFormat));
  formats.TimeFormat = DropTimeZone(locale.timeFormat(QLocale::LongFormat));
  return formats;
}

TDateFormats TDateFormats::System() {
  // The application's locale: the user's, unless the program set another.
  return For(QLocale());
}

QDateTime ZeroDateTime() {
  return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

bool IsZeroDate(const QDateTime& when) {
  return when.date() == QDate(1899, 12, 30);
}

std::string RecordDateText(const QDateTime& when, const TDateFormats& formats) {
  // An invalid value, or one on the zero date, is written as the time format applied to midnight,
  // with no date at all.
  if (!when.isValid() || IsZeroDate(when)) {
    return formats.Locale.toString(QTime(0, 0), formats.TimeFormat).toStdString();
  }
  // Whole seconds decide midnight, as the stored text has no fractions.
  const QTime time = when.time();
  if (time.hour() == 0 && time.minute() == 0 && time.second() == 0) {
    return formats.Locale.toString(when.date(), formats.DateFormat).toStdString();
  }
  return formats.Locale.toString(when, formats.DateFormat + u' ' + formats.TimeFormat)
      .toStdString();
}

QDateTime ParseRecordDate(const std::string& text, const TDateFormats& formats) {
  const QString value = QString::fromStdString(text).trimmed();
  if (value.isEmpty()) InvalidDate(text);
  // The full date-and-time form is tried first, then a date alone read as midnight, then a time
  // alone placed on the zero date; these are the three forms RecordDateText writes.
  QDateTime both = formats.Locale.toDateTime(value, formats.DateFormat + u' ' + formats.TimeFormat);
  if (both.isValid()) return both;
  const QDate date = formats.Locale.toDate(value, formats.DateFormat);
  if (date.isValid()) return QDateTime(date, QTime(0, 0));
  const QTime time = formats.Locale.toTime(value, formats.TimeFormat);
  if (time.isValid()) return QDateTime(ZeroDateTime().date(), time);
  InvalidDate(text);
}
