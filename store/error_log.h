// The error log "error.txt" in the program folder: one entry per failure of a check,
// re-download or send, appended as the date, the time, the user name and the failure's
// message, separated by ",".
#pragma once

#include <QDateTime>

#include <cstddef>
#include <string>

#include "store/record_date.h"

// "error.txt" in the program folder.
std::string ErrorLogPath(const std::string& program_folder);

// The most bytes of a message an entry keeps; a longer one is cut there and ends in "...".
inline constexpr std::size_t kErrorLogMessageLimit = 2048;

// One entry: short date, ",", long time, ",", user name, ",", the message with its first
// line break made one blank, and CR LF. A message that holds further line breaks keeps
// them; the entry still ends with a line end of its own, so the next entry starts on a
// fresh line. Other control characters of the message become blanks, and it is cut after
// kErrorLogMessageLimit bytes (at a character's start).
std::string ErrorLogEntry(const QDateTime& now, const TDateFormats& formats,
                          const std::string& user_name, const std::string& message);

// Appends an entry for the current time in the user's formats. Raises EMxException when
// the file cannot be written.
void AppendErrorLog(const std::string& program_folder, const std::string& user_name,
                    const std::string& message);
