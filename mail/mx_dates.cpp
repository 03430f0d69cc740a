#include "mail/mx_dates.h"

#include <cmath>
#include <cstdio>

#include "mail/mx_text.h"

namespace {

constexpr std::string_view kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr long kUnixEpochDay = 25569;  // 1970-01-01 as a day count from 1899-12-30
constexpr double kSecondsPerDay = 86400.0;
// Values outside this range are no dates the calendar helpers can give (years 1 to 9999).
constexpr double kMaxDays = 2958466.0;
constexpr double kMinDays = -693594.0;

void TrimLeft(std::string& text) {
  text.erase(0, text.size() - TrimLeftSpaceOrControl(text).size());
}

// Days from 1970-01-01 of a proleptic Gregorian date.
long DaysFromCivil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, int& year, int& month, int& day) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long y = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// A decimal integer after optional leading blanks (optional sign, digits, nothing else);
// `fallback` when the text is not one or does not fit.
long StrToIntDef(std::string_view text, long fallback) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return fallback;
  const auto value = ParseDecimal(text.substr(first), -kMxHeaderNumberLimit, kMxHeaderNumberLimit);
  return value ? static_cast<long>(*value) : fallback;
}

// Takes the text up to `delimiter` (all of it when there is none) off the front of `text`,
// with the delimiter; used as it is for the parts of a time.
std::string FetchPart(std::string& text, std::string_view delimiter) {
  const std::size_t at = text.find(delimiter);
  std::string token;
  if (at == std::string::npos) {
    token = std::move(text);
    text.clear();
  } else {
    token = text.substr(0, at);
    text.erase(0, at + delimiter.size());
  }
  return token;
}

// FetchPart, then the leading whitespace of what is left taken off too.
std::string Fetch(std::string& text, std::string_view delimiter) {
  std::string token = FetchPart(text, delimiter);
  TrimLeft(text);
  return token;
}

bool ValidDateTimeValue(TDateTime value) {
  return std::isfinite(value) && value >= kMinDays && value < kMaxDays;
}

TDateTime OffsetOf(const std::tm& tm) {
  return static_cast<double>(tm.tm_gmtoff) / kSecondsPerDay;
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  if (!IsValidDate(year, month, day)) return 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    return 0;
  }
  const long days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kUnixEpochDay;
  const double time =
      ((hour * 60.0 + minute) * 60.0 + second + millisecond / 1000.0) / kSecondsPerDay;
  return static_cast<double>(days) + time;
}

TMxDateTimeParts DecodeDateTime(TDateTime value) {
  if (!ValidDateTimeValue(value)) value = 0;
  const long long total_ms = std::llround(value * kSecondsPerDay * 1000.0);
  long long days = total_ms / 86400000;
  long long ms = total_ms % 86400000;
  if (ms < 0) {
    ms += 86400000;
    --days;
  }
  TMxDateTimeParts parts{};
  CivilFromDays(static_cast<long>(days) - kUnixEpochDay, parts.year, parts.month, parts.day);
  parts.hour = static_cast<int>(ms / 3600000);
  parts.minute = static_cast<int>(ms / 60000 % 60);
  parts.second = static_cast<int>(ms / 1000 % 60);
  parts.millisecond = static_cast<int>(ms % 1000);
  // Day 0 (30 December 1899) was a Saturday.
  parts.day_of_week = static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
  return parts;
}

TDateTime UnixToDateTime(std::time_t seconds) {
  return static_cast<double>(seconds) / kSecondsPerDay + kUnixEpochDay;
}

std::time_t DateTimeToUnix(TDateTime value) {
  if (!ValidDateTimeValue(value)) value = 0;
  return static_cast<std::time_t>(std::llround((value - kUnixEpochDay) * kSecondsPerDay));
}

TDateTime NowLocal() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm) == nullptr) throw EMxFailedToRetreiveTimeZoneInfo();
  return UnixToDateTime(now) + OffsetOf(tm);
}

TDateTime OffsetFromUTC() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm) == nullptr) throw EMxFailedToRetreiveTimeZoneInfo();
  return OffsetOf(tm);
}

TDateTime OffsetFromUTCAtUTC(TDateTime utc) {
  const std::time_t t = DateTimeToUnix(utc);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return OffsetFromUTC();
  return OffsetOf(tm);
}

TDateTime OffsetFromUTCAt(TDateTime local) {
  // The offset that, taken off the local time, gives an instant at which that offset is in
  // force: found with the zone as the process read it once, without mktime, which reads
  // the zone again (a look at its file) at every call, for every message written. Two
  // steps settle it; a local time that a change of offset skips takes the later offset.
  const std::time_t as_utc = DateTimeToUnix(local);
  long offset = 0;
  std::tm tm{};
  if (localtime_r(&as_utc, &tm) == nullptr) return OffsetFromUTC();
  offset = tm.tm_gmtoff;
  for (int step = 0; step < 2; ++step) {
    const std::time_t instant = as_utc - offset;
    if (localtime_r(&instant, &tm) == nullptr) return OffsetFromUTC();
    if (tm.tm_gmtoff == offset) break;
    offset = tm.tm_gmtoff;
  }
  return OffsetOf(tm);
}

std::string DateTimeToGmtOffSetStr(TDateTime offset) {
  long minutes = std::isfinite(offset) ? std::lround(offset * 1440.0) : 0;
  const char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  char text[32];
  std::snprintf(text, sizeof text, "%c%02ld%02ld", sign, minutes / 60 % 100, minutes % 60);
  return text;
}

TDateTime GmtOffsetStrToDateTime(std::string_view zone) {
  const std::string text(TrimSpaceOrControl(zone));
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    if (text.size() < 5) return 0;
    for (std::size_t i = 1; i < 5; ++i) {
      if (text[i] < '0' || text[i] > '9') return 0;
    }
    const int hours = (text[1] - '0') * 10 + (text[2] - '0');
    const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
    if (hours > 23 || minutes > 59) return 0;
    const double offset = (hours * 60.0 + minutes) / 1440.0;
    return text[0] == '-' ? -offset : offset;
  }
  // The zone names of RFC 822 that stand for a fixed offset.
  std::size_t letters = 0;
  while (letters < text.size() && ((text[letters] >= 'A' && text[letters] <= 'Z') ||
                                   (text[letters] >= 'a' && text[letters] <= 'z'))) {
    ++letters;
  }
  const std::string_view name = std::string_view(text).substr(0, letters);
  static constexpr struct {
    std::string_view name;
    int hours;
  } kZones[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
  for (const auto& zone_name : kZones) {
    if (SameTextIgnoringCase(name, zone_name.name)) return zone_name.hours / 24.0;
  }
  return 0;  // UT, GMT, Z, other names and what cannot be read
}

int StrToDay(std::string_view name) {
  for (int i = 0; i < 7; ++i) {
    if (SameTextIgnoringCase(name, kDayNames[i])) return i + 1;
  }
  return 0;
}

int StrToMonth(std::string_view name) {
  for (int i = 0; i < 12; ++i) {
    if (SameTextIgnoringCase(name, kMonthNames[i])) return i + 1;
  }
  return 0;
}

TDateTime ParseInternetDate(std::string& text) {
  text = std::string(TrimSpaceOrControl(text));
  if (text.empty()) return 0;
  // The day name is optional and may be in any language ("qui," "Do,"): a first word that
  // is a known day name, ends with a comma, or is letters that name no month is passed over.
  {
    const std::string_view first = std::string_view(text).substr(0, text.find(' '));
    bool letters = !first.empty();
    for (char c : first) {
      const auto byte = static_cast<unsigned char>(c);
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || byte >= 0x80)) letters = false;
    }
    if ((text.size() >= 3 && StrToDay(std::string_view(text).substr(0, 3)) > 0) ||
        (first.size() >= 2 && first.back() == ',' &&
         first.find_first_of("0123456789-") == std::string_view::npos) ||
        (letters && StrToMonth(first.substr(0, 3)) == 0)) {
      Fetch(text, " ");
      TrimLeft(text);
    }
  }
  const std::size_t dash = text.find('-');
  const std::size_t blank = text.find(' ');
  const std::string separator =
      (dash != std::string::npos && dash >= 1 && blank != std::string::npos && dash < blank) ? "-"
                                                                                             : " ";
  long day = 0;
  int month = 0;
  const std::string first = text.substr(0, text.find(separator));
  if (first.size() == 3 && StrToMonth(first) > 0) {
    month = StrToMonth(Fetch(text, separator));
    day = StrToIntDef(Fetch(text, separator), 1);
  } else {
    day = StrToIntDef(Fetch(text, separator), 1);
    month = StrToMonth(Fetch(text, separator));
  }
  std::string token = Fetch(text, " ");
  long year = StrToIntDef(token, 1900);
  if (year == 1900) {
    // 'Thu Jun 5 14:03:07 2003': the time stands before the year.
    year = StrToIntDef(text, 1900);
    text = token;
  }
  if (year < 80) {
    year += 2000;
  } else if (year < 100) {
    year += 1900;
  }
  if (day < 1 || day > 31 || year > 9999 ||
      !IsValidDate(static_cast<int>(year), month, static_cast<int>(day))) {
    return 0;
  }
  TDateTime result = EncodeDateTime(static_cast<int>(year), month, static_cast<int>(day));
  if (text.find(':') != std::string::npos) {
    std::string time = Fetch(text, " ");
    // A zone written right after the time ("11:36:12+0000") is read as a zone.
    const std::size_t sign = time.find_first_of("+-");
    if (sign != std::string::npos) {
      text = text.empty() ? time.substr(sign) : time.substr(sign) + " " + text;
      time.resize(sign);
    }
    const long hours = StrToIntDef(FetchPart(time, ":"), 0);
    const long minutes = StrToIntDef(FetchPart(time, ":"), 0);
    const long seconds = StrToIntDef(time, 0);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) {
      return 0;
    }
    result += ((hours * 60.0 + minutes) * 60.0 + seconds) / kSecondsPerDay;
  }
  TrimLeft(text);
  return result;
}

std::string DateTimeToInternetStr(TDateTime local) {
  const TMxDateTimeParts p = DecodeDateTime(local);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d ",
                std::string(kDayNames[p.day_of_week - 1]).c_str(), p.day,
                std::string(kMonthNames[p.month - 1]).c_str(), p.year, p.hour, p.minute, p.second);
  return text + DateTimeToGmtOffSetStr(OffsetFromUTCAt(local));
}

TDateTime GMTToLocalDateTime(std::string_view value) {
  std::string text(value);
  const TDateTime parsed = ParseInternetDate(text);
  // A missing or unreadable date is no date, whatever the local zone.
  if (parsed == 0) return 0;
  const TDateTime utc = parsed - GmtOffsetStrToDateTime(text);
  return utc + OffsetFromUTCAtUTC(utc);
}
