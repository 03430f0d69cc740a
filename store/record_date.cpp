#include "store/record_date.h"

#include <QSet>

#include <atomic>
#include <cstdio>
#include <vector>

#include "mail/mx_dates.h"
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

std::string LocaleRecordDateText(const QDateTime& when, const TDateFormats& formats) {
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

std::string RecordDateText(const QDateTime& when) {
  char text[32];
  if (!when.isValid() || IsZeroDate(when)) return "00:00:00";
  const QDate date = when.date();
  const QTime time = when.time();
  if (time.hour() == 0 && time.minute() == 0 && time.second() == 0) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year(), date.month(), date.day());
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(),
                  date.day(), time.hour(), time.minute(), time.second());
  }
  return text;
}

namespace {

// Reads one or two digits (or exactly `width` digits when `width` is above 2).
bool ReadNumber(const QString& text, qsizetype& pos, int width, int& value) {
  const int most = width > 2 ? width : 2;
  const int least = width > 2 ? width : 1;
  int digits = 0;
  value = 0;
  // Digits of any script: locales such as ar_EG and fa_IR write their own.
  while (digits < most && pos < text.size() && text[pos].isDigit() && text[pos].digitValue() >= 0) {
    value = value * 10 + text[pos].digitValue();
    ++pos;
    ++digits;
  }
  return digits >= least;
}

// Matches the longest of `names` at `pos`, without regard to letter case.
bool ReadName(const QString& text, qsizetype& pos, const QStringList& names, int& index) {
  qsizetype best = 0;
  for (int i = 0; i < names.size(); ++i) {
    const QString& name = names[i];
    if (name.size() > best &&
        QStringView(text).mid(pos, name.size()).compare(name, Qt::CaseInsensitive) == 0) {
      best = name.size();
      index = i;
    }
  }
  pos += best;
  return best > 0;
}

enum class Parsed { Yes, No, Unsupported };

// Reads `text` in a Qt date/time format made of the usual numeric fields, month and day
// names, AM/PM and literals. Formats with other fields are left to Qt's parser.
Parsed ReadInFormat(const QString& text, const QString& format, const QLocale& locale, QDate* date,
                    QTime* time) {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, ms = 0;
  int ampm = -1;  // 0 AM, 1 PM
  bool ok = true;
  bool unsupported = false;
  qsizetype pos = 0;
  WalkFormat(
      format,
      [&](QChar c, int run) {
        if (!ok || unsupported) return;
        int index = 0;
        switch (c.unicode()) {
          case u'd':
            if (run <= 2) {
              ok = ReadNumber(text, pos, run, day);
            } else {
              QStringList names;
              for (int i = 1; i <= 7; ++i) {
                names << locale.dayName(i, run == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
              }
              ok = ReadName(text, pos, names, index);
            }
            break;
          case u'M':
            if (run <= 2) {
              ok = ReadNumber(text, pos, run, month);
            } else {
              QStringList names;
              for (int i = 1; i <= 12; ++i) {
                names << locale.monthName(i, run == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
              }
              ok = ReadName(text, pos, names, index);
              month = index + 1;
            }
            break;
          case u'y':
            if (run == 4) {
              ok = ReadNumber(text, pos, 4, year);
            } else if (run == 2) {
              ok = ReadNumber(text, pos, 2, year);
              year += 1900;
            } else {
              unsupported = true;
            }
            break;
          case u'h':
          case u'H':
            ok = run <= 2 && ReadNumber(text, pos, run, hour);
            break;
          case u'm':
            ok = run <= 2 && ReadNumber(text, pos, run, minute);
            break;
          case u's':
            ok = run <= 2 && ReadNumber(text, pos, run, second);
            break;
          case u'z':
            ok = ReadNumber(text, pos, run >= 3 ? 3 : 1, ms);
            break;
          case u'A':
          case u'a':
            if (run == 1) {
              ok = ReadName(text, pos, {locale.amText(), locale.pmText()}, ampm);
            } else {
              unsupported = true;
            }
            break;
          case u'P':
          case u'p':
            break;  // the second letter of "AP"
          default:
            unsupported = true;
        }
      },
      [&](const QString& literal) {
        if (!ok || unsupported) return;
        QString expected = literal;
        if (expected.size() >= 2 && expected.startsWith(u'\'') && expected.endsWith(u'\'')) {
          expected = expected.mid(1, expected.size() - 2);
        }
        if (QStringView(text).mid(pos, expected.size()) != expected) {
          ok = false;
          return;
        }
        pos += expected.size();
      });
  if (unsupported) return Parsed::Unsupported;
  if (!ok || pos != text.size()) return Parsed::No;
  if (ampm >= 0) {
    if (hour < 1 || hour > 12) return Parsed::No;
    hour = hour % 12 + (ampm == 1 ? 12 : 0);
  }
  const QDate d(year, month, day);
  const QTime t(hour, minute, second, ms);
  if (!d.isValid() || !t.isValid()) return Parsed::No;
  *date = d;
  *time = t;
  return Parsed::Yes;
}

}  // namespace

namespace {

// Reads `value` in the program's own form: "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd" or
// "HH:mm:ss".
bool ReadOwnRecordDate(const QString& value, TRecordDateTime* out) {
  static const QString kDate = QStringLiteral("yyyy-MM-dd");
  static const QString kTime = QStringLiteral("HH:mm:ss");
  const QLocale c = QLocale::c();
  QDate date;
  QTime time;
  if (value.size() == 19 &&
      ReadInFormat(value, kDate + u' ' + kTime, c, &date, &time) == Parsed::Yes) {
    *out = {date, time};
    return true;
  }
  if (value.size() == 10 && ReadInFormat(value, kDate, c, &date, &time) == Parsed::Yes) {
    *out = {date, QTime(0, 0)};
    return true;
  }
  if (value.size() == 8 && ReadInFormat(value, kTime, c, &date, &time) == Parsed::Yes) {
    *out = {ZeroDateTime().date(), time};
    return true;
  }
  return false;
}

// Reads `value` in the Date forms of one set of formats.
bool ReadRecordDate(const QString& value, const TDateFormats& formats, TRecordDateTime* out) {
  const QString both_format = formats.DateFormat + u' ' + formats.TimeFormat;
  QDate date;
  QTime time;
  const Parsed both = ReadInFormat(value, both_format, formats.Locale, &date, &time);
  if (both == Parsed::Yes) {
    *out = {date, time};
    return true;
  }
  const Parsed date_only = ReadInFormat(value, formats.DateFormat, formats.Locale, &date, &time);
  if (date_only == Parsed::Yes) {
    *out = {date, QTime(0, 0)};
    return true;
  }
  const Parsed time_only = ReadInFormat(value, formats.TimeFormat, formats.Locale, &date, &time);
  if (time_only == Parsed::Yes) {
    *out = {ZeroDateTime().date(), time};
    return true;
  }
  if (both == Parsed::Unsupported || date_only == Parsed::Unsupported ||
      time_only == Parsed::Unsupported) {
    // Formats with fields of their own: Qt's parser reads them.
    const QDateTime both_value = formats.Locale.toDateTime(value, both_format);
    if (both_value.isValid()) {
      *out = {both_value.date(), both_value.time()};
      return true;
    }
    const QDate date_value = formats.Locale.toDate(value, formats.DateFormat);
    if (date_value.isValid()) {
      *out = {date_value, QTime(0, 0)};
      return true;
    }
    const QTime time_value = formats.Locale.toTime(value, formats.TimeFormat);
    if (time_value.isValid()) {
      *out = {ZeroDateTime().date(), time_value};
      return true;
    }
  }
  return false;
}

// The formats of every locale the records may have been written under, each distinct set
// once: the C locale first (the program run without a language set), then the others.
const std::vector<TDateFormats>& WriterFormats() {
  static const std::vector<TDateFormats> all = [] {
    std::vector<TDateFormats> list;
    QSet<QString> seen;
    const QDateTime sample(QDate(2024, 10, 23), QTime(13, 4, 5));
    auto add = [&](const QLocale& locale) {
      TDateFormats formats = TDateFormats::For(locale);
      // Two locales that write the same text for a sample read the same texts back.
      const QString key = formats.DateFormat + u'\n' + formats.TimeFormat + u'\n' +
                          locale.toString(sample, formats.DateFormat + u' ' + formats.TimeFormat);
      if (!seen.contains(key)) {
        seen.insert(key);
        list.push_back(std::move(formats));
      }
    };
    add(QLocale::c());
    for (const QLocale& locale : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript,
                                                          QLocale::AnyTerritory)) {
      add(locale);
    }
    return list;
  }();
  return all;
}

}  // namespace

TRecordDateTime ParseRecordDateTime(const std::string& text, const TDateFormats& formats) {
  const QString value = QString::fromStdString(text).trimmed();
  if (value.isEmpty()) InvalidDate(text);
  TRecordDateTime result;
  if (ReadOwnRecordDate(value, &result)) return result;
  if (ReadRecordDate(value, formats, &result)) return result;
  // Records written while the user's locale was another one: the folder is read as it was
  // written. The set that read the last such record is tried first, as a folder's records
  // usually share one.
  static std::atomic<std::size_t> last_match{0};
  const std::vector<TDateFormats>& writers = WriterFormats();
  const std::size_t first = last_match.load(std::memory_order_relaxed);
  for (std::size_t k = 0; k < writers.size(); ++k) {
    const std::size_t i = (first + k) % writers.size();
    if (ReadRecordDate(value, writers[i], &result)) {
      last_match.store(i, std::memory_order_relaxed);
      return result;
    }
  }
  InvalidDate(text);
}

std::string MessageDateText(TDateTime local) {
  if (local == 0) return RecordDateText(QDateTime());
  // The message's own date and time as they read, put together from their fields: no
  // time zone is asked (a local date-time would look the zone up for every message).
  const TMxDateTimeParts parts = DecodeDateTime(local);
  const QDate date(parts.year, parts.month, parts.day);
  if (!date.isValid()) return RecordDateText(QDateTime());
  QTime time(parts.hour, parts.minute, parts.second);
  if (!time.isValid()) time = QTime(0, 0);
  return RecordDateText(QDateTime(date, time, Qt::UTC));
}

QDateTime ParseRecordDate(const std::string& text, const TDateFormats& formats) {
  const TRecordDateTime parts = ParseRecordDateTime(text, formats);
  return QDateTime(parts.Date, parts.Time);
}
