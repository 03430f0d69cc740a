// Line files of the program (index files, deletion lists, message files): written with
// CR LF after every line, read accepting CR LF, CR or LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Splits text into lines at CR LF, CR or LF. A final line break ends the last line and
// adds no empty line after it.
std::vector<std::string> SplitLines(std::string_view text);

// The lines, each ended by CR LF: a line file's text.
std::string JoinLines(const std::vector<std::string>& lines);

// The lines of a file, or nothing when it does not exist or cannot be read.
std::optional<std::vector<std::string>> ReadLineFile(const std::string& path);

// The lines of a file; raises EMxException with the file error when it cannot be read.
std::vector<std::string> ReadLineFileOrThrow(const std::string& path);

// The whole file as bytes; raises EMxException with the file error when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Writes the lines, each followed by CR LF, to a temporary file in the same folder,
// flushes it to disk and renames it over `path`, so that a crash leaves either the old or
// the new file. An existing file keeps its permissions; a new one is readable by its owner
// only. Raises EMxException with the file error on failure (the old file stays).
void WriteLineFileAtomic(const std::string& path, const std::vector<std::string>& lines);

// Writes bytes the same way.
void WriteFileAtomic(const std::string& path, std::string_view content);

// Writes the lines with CR LF straight to `path` (message body, header and attachment
// files, which only their writer touches). Raises EMxException on failure.
void WriteLineFile(const std::string& path, const std::vector<std::string>& lines);

bool FileExists(const std::string& path);
