// Internet dates (the Date header) and the date-time arithmetic the mail layer needs.
// Date-times are TDateTime values (mail/mx_types.h): days since 30 December 1899 with the
// time of day as fraction; 0 means "no date". Offsets from UTC are TDateTime values below
// one day, positive east of UTC. The local zone is the process's (TZ, localtime_r), and
// every conversion uses the offset in force at the date converted, not the one of today.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "mail/mx_exception.h"
#include "mail/mx_types.h"

class EMxFailedToRetreiveTimeZoneInfo : public EMxException {
 public:
  EMxFailedToRetreiveTimeZoneInfo()
      : EMxException("Failed attempting to retrieve time zone information.") {}
};

// Calendar helpers. EncodeDateTime returns 0 for an invalid date or time (month 0, day 31
// of April, hour 24, ...); years 1 to 9999.
bool IsValidDate(int year, int month, int day);
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
// Splits a date-time (rounded to the millisecond) into its fields; day_of_week 1 is Sunday.
struct TMxDateTimeParts {
  int year, month, day, hour, minute, second, millisecond, day_of_week;
};
TMxDateTimeParts DecodeDateTime(TDateTime value);
// Between TDateTime (taken as UTC) and seconds since 1970-01-01 00:00 UTC.
TDateTime UnixToDateTime(std::time_t seconds);
std::time_t DateTimeToUnix(TDateTime value);
// The local time now.
TDateTime NowLocal();

// The local offset from UTC now. Raises EMxFailedToRetreiveTimeZoneInfo when the system
// gives no time-zone information.
TDateTime OffsetFromUTC();
// The local offset from UTC in force at the local date-time `local`.
TDateTime OffsetFromUTCAt(TDateTime local);
// The local offset from UTC in force at the UTC date-time `utc`.
TDateTime OffsetFromUTCAtUTC(TDateTime utc);

// The zone text of an offset: "+" or "-" and hhmm ("+" for 0 and above).
std::string DateTimeToGmtOffSetStr(TDateTime offset);
// The offset of a zone text: "+hhmm" or "-hhmm"; the RFC 822 zone names UT, GMT, Z, EST,
// EDT, CST, CDT, MST, MDT, PST and PDT; anything else gives 0.
TDateTime GmtOffsetStrToDateTime(std::string_view zone);
// 1 (Sunday) to 7 for a day name "Sun".."Sat" in any letter case, else 0.
int StrToDay(std::string_view name);
// 1 to 12 for a month name "Jan".."Dec" in any letter case, else 0.
int StrToMonth(std::string_view name);

// Parses the date and time at the start of `text` ('Thu, 5 Jun 2003 14:03:07',
// '05-Jun-2003 14:03', 'Thu Jun 5 14:03:07 2003') and leaves the rest (the zone) in `text`.
// Gives 0 when nothing valid is found; what was consumed stays consumed.
TDateTime ParseInternetDate(std::string& text);

// The Date header value of a local date-time: 'Thu, 5 Jun 2003 14:03:07 +0200', the zone
// being the local offset in force at that date.
std::string DateTimeToInternetStr(TDateTime local);
// The local date-time that a Date header value denotes; 0 for a missing or unparseable date.
TDateTime GMTToLocalDateTime(std::string_view value);
