// mailinfo: reads message files with the program's message reader, as a POP3 server would
// send them, and prints one JSON object per message: subject, sender, every attachment
// with its file name and decoded size, and the text of the body and of every text part as
// the store writes it (UTF-8). The comparison script runs it beside Python's email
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

#include "mail/mx_body_text.h"
#include "mail/mx_charset.h"
#include "mail/mx_exception.h"
#include "mail/mx_memory_io.h"
#include "mail/mx_message.h"
#include "mail/mx_message_client.h"
#include "mail/mx_mime_parameters.h"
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

// An address list as a JSON list of [name, address] pairs.
std::string JsonAddresses(const TMxEMailAddressList& list) {
  std::string out = "[";
  for (int i = 0; i < list.Count(); ++i) {
    out += (i > 0 ? ", [" : "[") + Json(list[i].Name) + ", " + Json(list[i].Address) + "]";
  }
  return out + "]";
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
  // The message as the store takes it: its text converted to UTF-8 from its charsets.
  TextToUtf8(message);
  std::cout << "{\"file\": " << Json(path) << ", \"subject\": " << Json(message.Subject)
            << ", \"from_address\": " << Json(message.From.Address)
            << ", \"from_name\": " << Json(message.From.Name)
            << ", \"to\": " << JsonAddresses(message.Recipients)
            << ", \"reply_to\": " << JsonAddresses(message.ReplyTo) << ", \"attachments\": [";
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
  // The texts as the store writes them: the body of a message that is not multipart, then
  // every text part.
  std::cout << "], \"texts\": [";
  first = true;
  const auto print_text = [&](const TStringList& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    std::cout << (first ? "" : ", ") << Json(text);
    first = false;
  };
  if (!MimeMediaType(message.ContentType).starts_with("multipart/")) print_text(message.Body);
  for (int i = 0; i < message.MessageParts.Count(); ++i) {
    if (const auto* text = dynamic_cast<const TMxText*>(&message.MessageParts[i])) {
      print_text(text->Body);
    }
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
