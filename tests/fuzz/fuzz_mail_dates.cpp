// Date header values: no crash, no hang; a date that was read writes and reads back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/mx_dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string rest = text;
  ParseInternetDate(rest);
  GmtOffsetStrToDateTime(text);
  const TDateTime local = GMTToLocalDateTime(text);
  if (!std::isfinite(local)) std::abort();
  if (local != 0) {
    const std::string written = DateTimeToInternetStr(local);
    const TDateTime again = GMTToLocalDateTime(written);
    // Years before 1901 read back differently (two-digit years, the year 1900).
    if (std::fabs(again - local) > 2.0 / 86400.0 && local > 367 && local < 2958465) {
      // Local times that do not exist (skipped at a daylight-saving change) may move by
      // the size of the change, never more.
      if (std::fabs(again - local) > 1.01 / 24.0) std::abort();
    }
  }
  return 0;
}
