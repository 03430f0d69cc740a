// Throughput of the mail codecs as the reader and writer use them: base64 in lines of 76
// characters (57 bytes), quoted-printable one body line at a time, header folding through
// the header list, and address-list parsing.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "mail/mx_coders.h"
#include "mail/mx_email_address.h"
#include "mail/mx_header_list.h"

namespace {

// 8 << 20 is 8,388,608 bytes; in 57-byte pieces that is 147,168 full lines and a last piece of 32
// bytes.
constexpr std::size_t kDataSize = 8 << 20;

// The fixed seed 42 gives the same bytes on every run, and each byte is the low 8 bits of one
// engine draw.
std::string RandomBytes(std::size_t size) {
  std::mt19937 random(42);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  return data;
}

// Mostly text with some 8-bit letters and the odd long line, as in real bodies.
std::vector<std::string> TextLines(std::size_t total) {
  // Seed 7 makes the lines the same on every run, so figures from different runs compare.
  std::mt19937 random(7);
  std::vector<std::string> lines;
  std::size_t size = 0;
  while (size < total) {
    std::string line;
    // One draw in ten gives a 200-character line and the rest give 40 to 79 characters; the second
    // draw is taken only for the short lines.
    const std::size_t length = random() % 10 == 0 ? 200 : 40 + random() % 40;
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned r = random() % 100;
      // Draws 0-14 give a space, 15-16 the byte 0xE9, 17 an '=' and 18-99 a letter from r % 26, so
      // about 3% of the characters need quoted-printable escapes.
      line += r < 15 ? ' ' : r < 17 ? '\xE9' : r < 18 ? '=' : static_cast<char>('a' + r % 26);
    }
    // Adds 2 for the CR LF each line carries when sent, so `total` is compared against the size as
    // written.
    size += line.size() + 2;
    lines.push_back(line);
  }
  return lines;
}

void BM_Base64Encode57(benchmark::State& state) {
  const std::string data = RandomBytes(kDataSize);
  TMxEncoderMIME encoder;
  std::string out;
  for (auto _ : state) {
    // Each round encodes 57 bytes, the input of one 76-character line; substr cuts the last piece
    // short at 32 bytes.
    for (std::size_t i = 0; i < data.size(); i += 57) {
      out.clear();
      encoder.EncodeAppend(std::string_view(data).substr(i, 57), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode57);

void BM_Base64DecodeLines(benchmark::State& state) {
  const std::string text = EncodeString<TMxEncoderMIME>(RandomBytes(kDataSize));
  std::vector<std::string> lines;
  // The 76-character pieces feed the decoder as the reader does, line by line; the last piece may
  // be shorter.
  for (std::size_t i = 0; i < text.size(); i += 76) lines.push_back(text.substr(i, 76));
  std::string out;
  out.reserve(kDataSize + 64);
  for (auto _ : state) {
    // A new decoder each round, so nothing from the previous round's lines or Finish reaches this
    // one.
    TMxDecoderMIME decoder;
    out.clear();
    for (const std::string& line : lines) decoder.Decode(line, out);
    decoder.Finish(out);
    benchmark::DoNotOptimize(out.data());
  }
  // Counted in encoded text read, the measure of the reader's input.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64DecodeLines);

void BM_Base64DecodeWhole(benchmark::State& state) {
  const std::string text = EncodeString<TMxEncoderMIME>(RandomBytes(kDataSize));
  std::string out;
  out.reserve(kDataSize + 64);
  for (auto _ : state) {
    TMxDecoderMIME decoder;
    out.clear();
    // The same text in a single call, to compare with the line-by-line case.
    decoder.Decode(text, out);
    decoder.Finish(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64DecodeWhole);

void BM_QuotedPrintableEncodeLines(benchmark::State& state) {
  // 2 << 20 asks for about 2 MiB of lines, counted with their CR LF.
  const std::vector<std::string> lines = TextLines(2 << 20);
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size() + 2;
  TMxEncoderQuotedPrintable encoder;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      // Each line is encoded with its own CR LF, one body line per call.
      std::string encoded = encoder.Encode(line + "\r\n");
      benchmark::DoNotOptimize(encoded.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_QuotedPrintableEncodeLines);

void BM_QuotedPrintableDecodeLines(benchmark::State& state) {
  const std::vector<std::string> source = TextLines(2 << 20);
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  for (const std::string& line : source) {
    // One source line's encoded form may hold several CR LF-ended lines, and each is fed to the
    // decoder on its own.
    const std::string encoded = EncodeString<TMxEncoderQuotedPrintable>(line + "\r\n");
    std::size_t start = 0;
    while (start < encoded.size()) {
      std::size_t end = encoded.find("\r\n", start);
      if (end == std::string::npos) end = encoded.size();
      lines.push_back(encoded.substr(start, end - start) + "\r\n");
      bytes += lines.back().size();
      // Steps past the CR LF; a last piece without one gets end equal to the size, so start passes
      // the size and the loop ends.
      start = end + 2;
    }
  }
  std::string out;
  for (auto _ : state) {
    TMxDecoderQuotedPrintable decoder;
    out.clear();
    for (const std::string& line : lines) decoder.Decode(line, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_QuotedPrintableDecodeLines);

void BM_HeaderFolding(benchmark::State& state) {
  std::string to;
  for (int i = 0; i < 40; ++i) {
    if (i > 0) to += ", ";
    to += "\"Person " + std::to_string(i) + "\" <person" + std::to_string(i) + "@example.com>";
  }
  std::string subject;
  for (int i = 0; i < 30; ++i) subject += "word" + std::to_string(i) + " ";
  for (auto _ : state) {
    // A new header list each round, so the four values are always set into an empty list.
    TMxHeaderList header;
    header.SetValue("From", "Sender <sender@example.com>");
    header.SetValue("Subject", subject);
    header.SetValue("To", to);
    header.SetValue("Cc", to);
    benchmark::DoNotOptimize(header.GetValue("To"));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HeaderFolding);

void BM_AddressListParsing(benchmark::State& state) {
  std::string text;
  const int count = 100;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    // Cycles through four forms: a bare address, a named one, a quoted name holding a comma, and
    // one with a trailing comment.
    switch (i % 4) {
      case 0:
        text += "person" + std::to_string(i) + "@example.com";
        break;
      case 1:
        text += "Person Name <person" + std::to_string(i) + "@example.com>";
        break;
      case 2:
        text += "\"Doe, Person\" <person" + std::to_string(i) + "@mail.example.com>";
        break;
      default:
        text += "person" + std::to_string(i) + "@example.com (Person)";
        break;
    }
  }
  TMxEMailAddressList list;
  for (auto _ : state) {
    list.SetEMailAddresses(text);
    benchmark::DoNotOptimize(list.Count());
  }
  // Items count the 100 addresses of each round, and bytes count the whole list text.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AddressListParsing);

}  // namespace

BENCHMARK_MAIN();
