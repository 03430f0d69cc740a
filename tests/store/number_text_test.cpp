// The decimal text of numbers and the minute time stamp.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "store/number_text.h"
#include "store/time_stamp.h"

namespace {

// Each case starts the output as "old", so the text check also shows that IntToText replaces the
// string's contents instead of appending to them.
TEST(IntToTextTest, Values) {
  // INT32_MIN has no positive int32 counterpart, so a conversion that negated the value before
  // printing its digits would overflow on this case.
  const std::pair<std::int32_t, const char*> cases[] = {{0, "0"},
                                                        {7, "7"},
                                                        {-42, "-42"},
                                                        {1000000, "1000000"},
                                                        {INT32_MAX, "2147483647"},
                                                        {INT32_MIN, "-2147483648"}};
  for (const auto& [value, text] : cases) {
    std::string out = "old";
    // IntToText returns a reference to the same string it filled.
    EXPECT_EQ(&IntToText(value, out), &out);
    EXPECT_EQ(out, text);
  }
}

TEST(MinutesSince1970Test, Values) {
  EXPECT_EQ(MinutesSince1970(std::time_t{0}), 0);
  // 90 seconds gives 1 because the count rounds down to whole minutes.
  EXPECT_EQ(MinutesSince1970(std::time_t{90}), 1);
  EXPECT_EQ(MinutesSince1970(std::time_t{86400}), 1440);
  // 2001-09-09 01:46:40 UTC
  EXPECT_EQ(MinutesSince1970(std::time_t{1000000000}), 16666666);
  // Equal within one minute, whatever the local time zone.
  std::time_t start = 1700000040;
  // 1700000040 is 28333334 times 60, so start and start + 59 fall in the same minute.
  EXPECT_EQ(MinutesSince1970(start), MinutesSince1970(start + 59));
  const std::int32_t now = MinutesSince1970();
  const std::int32_t expected = static_cast<std::int32_t>(std::time(nullptr) / 60);
  // The clock can pass a minute boundary between the two reads, so the two values may differ by
  // one.
  EXPECT_LE(std::abs(now - expected), 1);
}

}  // namespace
