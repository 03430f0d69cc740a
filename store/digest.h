// RIPEMD-256 digests as 64 upper-case hexadecimal digits: message digests and the
// names of stored message files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The digest of the given bytes.
std::string Ripemd256Hex(std::string_view data);

// The digest of a whole file's bytes, or nothing when the file cannot be read.
std::optional<std::string> Ripemd256HexOfFile(const std::string& path);
