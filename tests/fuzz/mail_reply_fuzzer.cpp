// Reads replies and dot-terminated blocks from arbitrary server bytes until the input
// runs out. The first byte picks the line limit, its action and the read size, so short
// limits and lines cut across reads are covered too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mail/mx_memory_io.h"
#include "mail/mx_tcp_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  TMxTCPConnection connection;
  static const std::size_t kLimits[] = {0, 1, 4, 16, 100, 16384};
  connection.MaxLineLength = kLimits[control % 6];
  connection.MaxLineAction = (control & 0x08) ? maSplit : maException;
  connection.SetIOHandler(std::make_unique<MxMemoryIO>(std::move(input), (control >> 4) + 1));
  try {
    for (int round = 0; round < 1000; ++round) {
      connection.GetInternalResponse();
      const TMxRFCReply& reply = connection.LastCmdResult;
      if (reply.Text.empty()) __builtin_trap();  // a reply always has its first line
      try {
        connection.CheckResponse(reply.NumericCode(), {250, 251});
      } catch (const EMxProtocolReplyError& e) {
        if (e.ReplyCode != reply.NumericCode()) __builtin_trap();
      }
      if (reply.TextCode() == "+OK") {
        TStringList block;
        connection.Capture(block);
      }
    }
  } catch (const EMxException&) {
    // The input ran out or broke a rule of the transport: both end a dialogue normally.
  }
  return 0;
}
