// Converting a 1 MB RTF document, as the compose editor writes it, to an XHTML page.
#include <benchmark/benchmark.h>

#include <string>

#include "compose/converter/rtfx_component.h"

namespace {

// A mail of formatted paragraphs: runs in bold, italic, colour and other sizes, accented
// letters, Unicode characters and bullet lists, repeated up to the given size.
std::string MakeDocument(std::size_t size, bool formatting_heavy) {
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 "
      "Arial;}{\\f1\\froman\\fcharset0 Times New Roman;}{\\f2\\fmodern\\fcharset0 Courier "
      "New;}}\r\n{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n"
      "\\viewkind4\\uc1\\pard\\f0\\fs20 ";
  const std::string prose =
      "Dear colleague, thank you for the report on the caf\\'e9 renovation. The figures for "
      "the second quarter look fine, and the na\\'efve estimate of \\u8364? 12,000 held up "
      "well against the invoices that arrived last week.\\par\r\n";
  const std::string formatted =
      "Please note: \\b the deadline\\b0  is \\i Friday\\i0 , the \\ul meeting\\ulnone  is in "
      "room \\cf1 4.12\\cf0 , and the \\cf2\\ul www.example.org\\cf0\\ulnone  page has the "
      "\\f2\\fs24 agenda\\f0\\fs20 .\\par\r\n{\\pntext\\f0\\'b7\\tab}Item with "
      "\\b bold\\b0  text\\par\r\n\\qc Centred line with \\'93quotes\\'94\\par\\pard\r\n";
  while (rtf.size() < size) rtf += formatting_heavy ? formatted : prose + formatted;
  rtf += "}\r\n";
  return rtf;
}

void ConvertDocument(benchmark::State& state, bool formatting_heavy) {
  const std::string rtf = MakeDocument(1 << 20, formatting_heavy);
  TRtfxXHTML converter;
  std::size_t output = 0;
  for (auto _ : state) {
    std::string page = converter.Convert(rtf);
    output = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rtf.size()));
  state.counters["page_bytes"] = static_cast<double>(output);
}

void BM_ConvertMixedMail(benchmark::State& state) {
  ConvertDocument(state, false);
}
void BM_ConvertFormattingHeavyMail(benchmark::State& state) {
  ConvertDocument(state, true);
}

// Hostile nesting: 200,000 groups, each changing the state (bold on, bold off, a colour),
// so no two saved states are alike and every group's end restores its own.
void BM_ConvertDeepChangingGroups(benchmark::State& state) {
  std::string rtf = "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}";
  const int depth = 200000;
  for (int i = 0; i < depth; ++i)
    rtf += i % 3 == 0 ? "{\\b x" : i % 3 == 1 ? "{\\b0 y" : "{\\cf1 z";
  for (int i = 0; i < depth; ++i) rtf += "}w";
  rtf += "}";
  TRtfxXHTML converter;
  std::size_t output = 0;
  for (auto _ : state) {
    std::string page = converter.Convert(rtf);
    output = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_bytes"] = static_cast<double>(output);
}

// A table of 20,000 rows of four cells with a nested list after each row.
void BM_ConvertTablesAndNestedLists(benchmark::State& state) {
  std::string rtf = "{\\rtf1{\\fonttbl{\\f0\\fcharset204 Arial Cyr;}}\\f0 ";
  for (int i = 0; i < 20000; ++i) {
    rtf +=
        "\\trowd\\cellx1000\\cellx2000\\cellx3000\\cellx4000\\pard\\intbl a\\cell "
        "\\'cf\\'f0\\cell {\\field{\\*\\fldinst HYPERLINK \"http://x.example/\"}{\\fldrslt c}}"
        "\\cell d\\cell\\row\\pard{\\listtext 1.\\tab}\\ls1\\ilvl0 e\\par"
        "{\\listtext o\\tab}\\ls1\\ilvl1 f\\par\\pard ";
  }
  rtf += "}";
  TRtfxXHTML converter;
  for (auto _ : state) {
    std::string page = converter.Convert(rtf);
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rtf.size()));
}

// Hostile table marks: 100,000 paragraphs in a table that no cell ends, then 100,000 row
// ends; each row end costs the same however many paragraphs came before it.
void BM_ConvertRowEndsAfterManyParagraphs(benchmark::State& state) {
  std::string rtf = "{\\rtf1\\intbl a\\cell ";
  for (int i = 0; i < 100000; ++i) rtf += "p\\par ";
  for (int i = 0; i < 100000; ++i) rtf += "\\row ";
  rtf += "}";
  TRtfxXHTML converter;
  for (auto _ : state) {
    std::string page = converter.Convert(rtf);
    benchmark::DoNotOptimize(page);
  }
}

BENCHMARK(BM_ConvertMixedMail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertRowEndsAfterManyParagraphs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertFormattingHeavyMail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertDeepChangingGroups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertTablesAndNestedLists)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
