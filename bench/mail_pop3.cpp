// The POP3 client fetching whole messages (RETR, read and decoded into a TMxMessage) from
// the scripted server over loopback: a session of 1,000 messages of 20 KB, and one message
// of 20 MB with a base64 attachment. Reported as messages per second and bytes per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "mail/mx_message.h"
#include "mail/mx_pop3.h"
#include "tests/support/sample_message.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wire_form.h"

namespace {

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-password";

// "+OK", a message of about `body_bytes` of text with the usual header lines, and ".".
std::shared_ptr<const std::string> TextMessageReply(std::size_t body_bytes) {
  const std::string line =
      "The quick brown fox jumps over the lazy dog, and the dog does not mind.\n";
  std::string body;
  for (std::size_t bytes = 0; bytes < body_bytes; bytes += line.size() + 1) body += line;
  body += ".a stuffed line\n";
  return std::make_shared<const std::string>(
      "+OK message follows\r\n" +
      WireForm(torvane_test::SampleMessage()
                   .Header("Received",
                           "from mx.example.com by pop.example.com; Tue, 9 Dec 2025 12:00:00 +0000")
                   .From("\"Alice Sender\" <alice@example.com>")
                   .To("\"Bob Receiver\" <bob@example.com>")
                   .Subject("=?UTF-8?B?QmVuY2htYXJrIG1lc3NhZ2U=?=")
                   .Date("Tue, 9 Dec 2025 12:00:00 +0000")
                   .Header("Message-Id", "<bench@example.com>")
                   .Header("Content-Type", "text/plain; charset=\"UTF-8\"")
                   .Body(body)
                   .Text()));
}

// "+OK", a MIME message with a short text part and an attachment of about `attachment_bytes`
// in base64 lines of 76 characters, and ".".
std::shared_ptr<const std::string> AttachmentMessageReply(std::size_t attachment_bytes) {
  const std::string line =
      "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\n";
  std::string data;
  data.reserve(attachment_bytes * 4 / 3 + 4096);
  for (std::size_t bytes = 0; bytes < attachment_bytes; bytes += 57) data += line;
  return std::make_shared<const std::string>("+OK message follows\r\n" +
                                             torvane_test::SampleMessage()
                                                 .From("alice@example.com")
                                                 .To("bob@example.com")
                                                 .Subject("Large file")
                                                 .Body("The file is attached.\n")
                                                 .Attach({.FileName = "big.bin", .Data = data})
                                                 .Boundary("BOUNDARY")
                                                 .CrLfText() +
                                             ".\r\n");
}

// A server that greets, takes the login and answers `count` RETR commands with `reply`
// (numbered 1 to count), `rounds` times over.
void ScriptSession(ScriptedServer& server, const std::shared_ptr<const std::string>& reply,
                   int count, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    server.Reply("+OK ready")
        .Expect(std::string("USER ") + kUser)
        .Reply("+OK")
        .Expect(std::string("PASS ") + kPassword)
        .Reply("+OK logged in");
    for (int n = 1; n <= count; ++n) server.Expect("RETR " + std::to_string(n)).SendRaw(reply);
    server.Expect("QUIT").Close();
  }
}

void RunSessions(benchmark::State& state, const std::shared_ptr<const std::string>& reply,
                 int count) {
  const int rounds = static_cast<int>(state.max_iterations);
  ScriptedServer server;
  ScriptSession(server, reply, count, rounds);
  server.Start();
  TMxPOP3 client;
  client.Host = "127.0.0.1";
  client.Port = server.Port();
  client.Username = kUser;
  client.Password = kPassword;
  client.MaxLineAction = maSplit;
  client.MaxLineLength = 65536;
  for (auto _ : state) {
    client.Connect(5000);
    for (int n = 1; n <= count; ++n) {
      TMxMessage message;
      if (!client.Retrieve(n, message)) state.SkipWithError("RETR refused");
      benchmark::DoNotOptimize(message.Body.size());
    }
    client.Disconnect();
  }
  const std::string failure = server.Finish();
  if (!failure.empty()) state.SkipWithError(failure.c_str());
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(reply->size()));
}

void BM_Fetch1000MessagesOf20KB(benchmark::State& state) {
  static const auto reply = TextMessageReply(20 * 1024);
  RunSessions(state, reply, 1000);
}
BENCHMARK(BM_Fetch1000MessagesOf20KB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FetchOneMessageOf20MB(benchmark::State& state) {
  static const auto reply = AttachmentMessageReply(15 * 1024 * 1024);  // 20 MB as base64
  RunSessions(state, reply, 1);
}
BENCHMARK(BM_FetchOneMessageOf20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
