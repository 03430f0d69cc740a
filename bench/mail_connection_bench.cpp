// How fast the connection hands out lines: over memory (the line splitting alone) and from
// a loopback socket fed by the scripted server (with the system calls).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "mail/mx_memory_io.h"
#include "mail/mx_tcp_connection.h"
#include "tests/support/scripted_server.h"

namespace {

// 20 MB of 76-character lines, as a base64 attachment arrives, and the closing ".".
std::shared_ptr<const std::string> MessageText() {
  static std::shared_ptr<const std::string> text = [] {
    std::string line(76, 'Q');
    line += "\r\n";
    std::string all;
    all.reserve(20u << 20);
    while (all.size() < (20u << 20)) all += line;
    all += ".\r\n";
    return std::make_shared<const std::string>(std::move(all));
  }();
  return text;
}

void BM_ReadLnOverMemory(benchmark::State& state) {
  auto text = MessageText();
  for (auto _ : state) {
    TMxTCPConnection connection;
    connection.SetIOHandler(std::make_unique<MxMemoryIO>(*text));
    std::size_t lines = 0;
    while (connection.ReadLn() != ".") ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}
BENCHMARK(BM_ReadLnOverMemory)->Unit(benchmark::kMillisecond);

void BM_CaptureOverLoopback(benchmark::State& state) {
  auto text = MessageText();
  const int rounds = static_cast<int>(state.max_iterations);
  ScriptedServer server;
  for (int i = 0; i < rounds; ++i) server.Expect("RETR 1").SendRaw(text);
  server.Start();
  TMxTCPConnection connection;
  connection.ConnectSocket("127.0.0.1", server.Port(), 5000);
  for (auto _ : state) {
    connection.WriteLn("RETR 1");
    TStringList lines;
    connection.Capture(lines);
    benchmark::DoNotOptimize(lines.size());
  }
  connection.DisconnectSocket();
  server.Finish();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}
BENCHMARK(BM_CaptureOverLoopback)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
