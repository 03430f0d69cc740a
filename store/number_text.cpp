/*
 * Gives the decimal text of 32-bit integers through std::to_string, written into a given string or
 * returned as a new one.
 */
#include "store/number_text.h"

std::string& IntToText(std::int32_t value, std::string& out) {
  out = std::to_string(value);
  return out;
}

std::string IntToText(std::int32_t value) {
  return std::to_string(value);
}
