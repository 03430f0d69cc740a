// The message reader and writer on a message with one large base64 attachment (5 MB and
// 20 MB), and the reader on the hand-made sample messages of the tests (real-world shapes:
// nested multiparts, inline images, odd boundaries), one message at a time. Reports the message
// text per second and the peak heap in use during one read or write beyond what was in use before
// it ("peak_heap_bytes"): the same figure for both sizes shows that memory does not grow with the
// attachment.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "mail/mx_body_text.h"
#include "mail/mx_coders.h"
#include "mail/mx_memory_io.h"
#include "mail/mx_message.h"
#include "mail/mx_message_client.h"
#include "tests/support/sample_message.h"
#include "tests/support/wire_form.h"

namespace {

std::atomic<long long> heap_in_use{0};
std::atomic<long long> heap_peak{0};

void CountAllocation(void* pointer) {
  if (pointer == nullptr) return;
  long long now = heap_in_use += static_cast<long long>(malloc_usable_size(pointer));
  long long peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}

void CountRelease(void* pointer) {
  if (pointer != nullptr) heap_in_use -= static_cast<long long>(malloc_usable_size(pointer));
}

// Starts a measurement of the peak heap from what is in use now.
long long StartPeak() {
  long long now = heap_in_use.load();
  heap_peak = now;
  return now;
}

std::string RandomBytes(std::size_t size) {
  std::mt19937 engine(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

// The message as a server sends it: header, multipart body with a short text and the
// attachment in base64 lines of 76 characters, the "." line.
std::string MessageText(std::size_t attachment_size) {
  const std::string bytes = RandomBytes(attachment_size);
  TMxEncoderMIME encoder;
  std::string data;
  std::string line;
  for (std::size_t at = 0; at < bytes.size(); at += 57) {
    line.clear();
    encoder.EncodeAppend(std::string_view(bytes).substr(at, 57), line);
    data += line;
    data += "\n";
  }
  return torvane_test::SampleMessage()
             .From("Anna <anna@example.org>")
             .To("bob@example.net")
             .Subject("big file")
             .Date("Tue, 10 Mar 2009 09:14:55 +0100")
             .Preamble("preamble\n")
             .Body("Hello\n")
             .Attach({.FileName = "big.bin", .Data = data})
             .Boundary("b")
             .CrLfText() +
         ".\r\n";
}

class DiscardBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  int overflow(int c) override { return c; }
};

void BM_ReadMessage(benchmark::State& state) {
  const std::string wire = MessageText(static_cast<std::size_t>(state.range(0)) << 20);
  long long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto io = std::make_unique<MxMemoryIO>(wire);
    TMxMessageClient client;
    client.SetIOHandler(std::move(io));
    auto message = std::make_unique<TMxMessage>();
    const long long base = StartPeak();
    state.ResumeTiming();
    if (client.ReceiveHeader(*message, "").empty()) client.ReceiveBody(*message, ".");
    state.PauseTiming();
    peak = std::max(peak, heap_peak.load() - base);
    if (message->MessageParts.Count() != 2) state.SkipWithError("parts missing");
    message.reset();  // deletes the attachment's temporary file
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(wire.size()));
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

// The sample messages as a server sends them (CR LF lines, dot-stuffed, "." line), from
// TORVANE_BENCH_MAIL when set, else from the tests' folder of sample messages.
std::vector<std::string> SampleMessages() {
  const char* folder = std::getenv("TORVANE_BENCH_MAIL");
  std::vector<std::string> messages;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder != nullptr ? folder : TORVANE_BENCH_MAIL)) {
    if (entry.path().extension() != ".eml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    messages.push_back(WireForm(text));
  }
  return messages;
}

void BM_ReadSampleMessages(benchmark::State& state) {
  const std::vector<std::string> messages = SampleMessages();
  std::size_t bytes = 0;
  for (const std::string& wire : messages) bytes += wire.size();
  for (auto _ : state) {
    for (const std::string& wire : messages) {
      TMxMessageClient client;
      client.SetIOHandler(std::make_unique<MxMemoryIO>(wire));
      TMxMessage message;
      try {
        if (client.ReceiveHeader(message, "").empty()) client.ReceiveBody(message, ".");
      } catch (const EMxException&) {
        // A sample that the reader refuses still counts as read.
      }
      benchmark::DoNotOptimize(message.MessageParts.Count());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The sample messages read and their text converted to UTF-8 from its charsets, as the
// store takes them: the reader's figure above plus the conversion.
void BM_ReadSampleMessagesAsStored(benchmark::State& state) {
  const std::vector<std::string> messages = SampleMessages();
  std::size_t bytes = 0;
  for (const std::string& wire : messages) bytes += wire.size();
  for (auto _ : state) {
    for (const std::string& wire : messages) {
      TMxMessageClient client;
      client.SetIOHandler(std::make_unique<MxMemoryIO>(wire));
      TMxMessage message;
      try {
        if (client.ReceiveHeader(message, "").empty()) client.ReceiveBody(message, ".");
      } catch (const EMxException&) {
        // A sample that the reader refuses still counts as read.
      }
      TextToUtf8(message);
      benchmark::DoNotOptimize(message.Body.size());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_WriteMessage(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  char folder_pattern[] = "/tmp/torvane_bench_XXXXXX";
  const std::string folder = ::mkdtemp(folder_pattern);
  const std::string path = folder + "/big.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out << RandomBytes(size);
  }
  long long peak = 0;
  int64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TMxMessage message;
    message.From.SetText("anna@example.org");
    message.Recipients.SetEMailAddresses("bob@example.net");
    message.Subject = "big file";
    message.Body = {"Hello"};
    message.Date = 40000;
    message.MessageParts.NewAttachment(path);
    DiscardBuffer discard;
    std::ostream out(&discard);
    const long long base = StartPeak();
    state.ResumeTiming();
    message.SaveToStream(out);
    state.PauseTiming();
    peak = std::max(peak, heap_peak.load() - base);
    state.ResumeTiming();
  }
  // base64 text is 4/3 of the bytes plus CR LF every 76 characters.
  written = static_cast<int64_t>(size / 57 * 78);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * written);
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  std::filesystem::remove_all(folder);
}

}  // namespace

// The program's own global allocation functions count the heap in use. They are kept out
// of line so that the compiler sees matching new and delete calls, not malloc and free.
__attribute__((noinline)) void* operator new(std::size_t size) {
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) throw std::bad_alloc();
  CountAllocation(pointer);
  return pointer;
}

void* operator new[](std::size_t size) {
  return operator new(size);
}

__attribute__((noinline)) void operator delete(void* pointer) noexcept {
  CountRelease(pointer);
  std::free(pointer);
}

void operator delete[](void* pointer) noexcept {
  operator delete(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  operator delete(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  operator delete(pointer);
}

BENCHMARK(BM_ReadMessage)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSampleMessages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadSampleMessagesAsStored)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteMessage)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
