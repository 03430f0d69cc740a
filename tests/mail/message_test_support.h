// Helpers for the message model, reader and writer tests: a temporary folder per test,
// message text turned into what a server sends, and reading a message over an in-memory
// connection.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "mail/mx_memory_io.h"
#include "mail/mx_message.h"
#include "mail/mx_message_client.h"
#include "tests/support/temp_folder.h"

namespace message_test {

using ::TempFolder;

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

// Lines joined with CR LF, each line ending with it.
inline std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A message as a server sends it: CR LF line ends, dot-stuffed, then the "." line.
inline std::string WireForm(const std::string& message, bool closing_dot = true) {
  std::string out;
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    std::string line =
        message.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '.') line.insert(0, 1, '.');
    out += line + "\r\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (closing_dot) out += ".\r\n";
  return out;
}

inline std::string Fixture(const std::string& name) {
  return ReadFile(std::string(TORVANE_TEST_DATA) + "/mail/" + name);
}

// Reads a whole message (header, and body when the header did not end the message) from
// `wire`, as the POP3 client does after RETR. Returns the connection for further checks.
struct Reader {
  explicit Reader(const std::string& wire, std::size_t chunk = 0) {
    auto io = std::make_unique<MxMemoryIO>(wire, chunk);
    memory = io.get();
    client.SetIOHandler(std::move(io));
  }
  void Read(TMxMessage& message) {
    if (client.ReceiveHeader(message, "").empty()) client.ReceiveBody(message, ".");
  }
  TMxMessageClient client;
  MxMemoryIO* memory;
};

inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

// The message's text as SaveToStream writes it.
inline std::string Saved(TMxMessage& message) {
  std::ostringstream out;
  message.SaveToStream(out);
  return out.str();
}

// The header lines (up to the first empty line) of message text, without CR LF.
inline std::vector<std::string> HeaderLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The header names, in order, of the header lines that are not continuation lines.
inline std::vector<std::string> HeaderNames(const std::string& text) {
  std::vector<std::string> names;
  for (const std::string& line : HeaderLines(text)) {
    if (line[0] == ' ' || line[0] == '\t') continue;
    names.push_back(line.substr(0, line.find(':')));
  }
  return names;
}

// The text after the header's empty line.
inline std::string BodyText(const std::string& text) {
  std::size_t at = text.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : text.substr(at + 4);
}

}  // namespace message_test
