// mailinfo: reads message files with the program's message reader, as a POP3 server would
// send them, and prints one JSON object per message: subject, sender, and every attachment
// with its file name and decoded size. The comparison script runs it beside Python's email
// package to find messages the two read differently.
//
//   mailinfo FILE...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "mail/mx_charset.h"
#include "mail/mx_exception.h"
#include "mail/mx_memory_io.h"
#include "mail/mx_message.h"
#include "mail/mx_message_client.h"
#include "tests/support/wire_form.h"

namespace {

// `text` as a JSON string; bytes that are no valid UTF-8 are shown as Windows-1252 so that
// the output stays readable JSON.
std::string Json(const std::string& text) {
  const std::string utf8 = HeaderBytesToUtf8(text);
  std::string out = "\"";
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void PrintMessage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TMxMessageClient client;
  client.SetIOHandler(std::make_unique<MxMemoryIO>(WireForm(text)));
  // As the checker reads mail: long lines are split, not refused.
  client.MaxLineLength = 65536;
  client.MaxLineAction = maSplit;
  TMxMessage message;
  std::string failure;
  try {
    if (client.ReceiveHeader(message, "").empty()) client.ReceiveBody(message, ".");
  } catch (const EMxException& e) {
    failure = e.what();
  }
  std::cout << "{\"file\": " << Json(path) << ", \"subject\": " << Json(message.Subject)
            << ", \"from_address\": " << Json(message.From.Address)
            << ", \"from_name\": " << Json(message.From.Name) << ", \"attachments\": [";
  bool first = true;
  int text_parts = 0;
  for (int i = 0; i < message.MessageParts.Count(); ++i) {
    const TMxMessagePart& part = message.MessageParts[i];
    const auto* attachment = dynamic_cast<const TMxAttachment*>(&part);
    if (attachment == nullptr) {
      ++text_parts;
      continue;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(attachment->StoredPath, error);
    std::cout << (first ? "" : ", ") << "{\"name\": " << Json(attachment->Filename)
              << ", \"type\": " << Json(attachment->ContentType())
              << ", \"size\": " << (error ? -1 : static_cast<long long>(size)) << "}";
    first = false;
  }
  std::cout << "], \"text_parts\": " << text_parts << ", \"body_lines\": " << message.Body.size()
            << ", \"problem\": " << Json(message.ReadProblem) << ", \"failure\": " << Json(failure)
            << "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: mailinfo FILE...\n";
    return 2;
  }
  for (int i = 1; i < argc; ++i) PrintMessage(argv[i]);
  return 0;
}
