#include "store/time_stamp.h"

std::int32_t MinutesSince1970(std::time_t when) {
  // time_t counts seconds since 1970-01-01 00:00 UTC already: the local clock's zone and
  // daylight saving offset are taken out by the system.
  std::int64_t seconds = static_cast<std::int64_t>(when);
  std::int64_t minutes = seconds >= 0 ? seconds / 60 : -((-seconds + 59) / 60);
  return static_cast<std::int32_t>(minutes);
}

std::int32_t MinutesSince1970() {
  return MinutesSince1970(std::time(nullptr));
}
