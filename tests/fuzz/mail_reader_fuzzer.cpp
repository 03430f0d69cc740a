// Feeds arbitrary bytes to the message reader as a server's RETR or TOP answer, then writes
// the message that was read. A first byte below 32 picks the options: bit 0 splits
// over-long lines instead of refusing them, bit 1 reads a TOP answer (header only), bit 2
// reads the body undecoded, bit 3 writes the message back, bit 4 keeps every text of more
// than 64 bytes in a spill file (converted piece by piece). Then, as storing does, the text
// is converted to UTF-8 from its charsets and the body text is chosen by the message's own
// Content-Type. Input that starts with any other byte (a sample message as it is, such as
// the files of tests/data/mail) is read whole and written back. Failures the mail layer
// reports (EMxException) are expected; anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "mail/mx_body_choice.h"
#include "mail/mx_body_text.h"
#include "mail/mx_exception.h"
#include "mail/mx_memory_io.h"
#include "mail/mx_message.h"
#include "mail/mx_message_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool has_options = data[0] < 32;
  const uint8_t options = has_options ? data[0] : 8;
  const std::size_t skip = has_options ? 1 : 0;
  std::string input(reinterpret_cast<const char*>(data + skip), size - skip);

  TMxMessage message;
  TMxMessageClient client;
  client.SetIOHandler(std::make_unique<MxMemoryIO>(std::move(input), 0));
  client.MaxLineLength = 4096;
  if (options & 1) client.MaxLineAction = maSplit;
  if (options & 16) client.SpillTextBeyond = 64;
  message.NoDecode = (options & 4) != 0;
  try {
    if (options & 2) {
      client.ReceiveHeader(message, ".");
    } else if (client.ReceiveHeader(message, "").empty()) {
      client.ReceiveBody(message, ".");
    }
  } catch (const EMxException&) {
  }
  // Writing the message gives it a Content-Type of its own.
  const std::string received_type = message.ContentType;
  if (options & 8) {
    try {
      std::ostringstream out;
      message.SaveToStream(out);
    } catch (const EMxException&) {
    }
  }
  TextToUtf8(message);
  if (options & 16) {
    TakeBodyText(message, received_type);
  } else {
    ChooseBodyText(message, received_type);
  }
  return 0;
}
