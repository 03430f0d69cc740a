// Small types shared by the mail layer and its users.
#pragma once

#include <string>
#include <vector>

// An ordered list of text lines (duplicates allowed, order kept).
using TStringList = std::vector<std::string>;

// A point in time as a count of days since 30 December 1899 00:00, the time of day being the
// fraction of a day (0.5 is noon). 0 stands for "no date". Offsets from UTC are values of
// this type below one day, positive east of UTC. Whether a value is local time or UTC is
// said where it is used; message dates are local time.
using TDateTime = double;
