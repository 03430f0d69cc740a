// The minute time stamp the index records and the housekeeping keep.
#pragma once

#include <cstdint>
#include <ctime>

// Whole minutes since 1970-01-01 00:00 UTC of the current time.
std::int32_t MinutesSince1970();
// The same for a given moment, for callers that already hold the time.
std::int32_t MinutesSince1970(std::time_t when);
