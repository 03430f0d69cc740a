// Writing a file whole: the content goes to a temporary file in the same folder, which is
// flushed to disk and renamed over the target, and the folder is flushed so that the
// rename itself survives a crash. A reader or a crash sees the old file or the new one,
// never half of one. Every part of the program that replaces a file it owns writes it
// this way (the store through WriteFileAtomic, the converter, HTMLtoTXT).
#pragma once

#include <string>
#include <string_view>
#include <system_error>

// Replaces `path` with `content`. An existing file keeps its permission bits unless
// `permissions` (such as 0600) is given; a new file gets `permissions`, else read and
// write for its owner only. Returns the error of the step that failed, and then leaves
// the old file as it was and no temporary file behind.
std::error_code WriteFileAtomically(const std::string& path, std::string_view content,
                                    int permissions = -1);
