// The decimal text of the numbers the program's files hold.
#pragma once

#include <cstdint>
#include <string>

// Writes the decimal text of `value` into `out` and returns `out`.
std::string& IntToText(std::int32_t value, std::string& out);
std::string IntToText(std::int32_t value);
