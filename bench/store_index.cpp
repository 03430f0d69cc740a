// Appending a record to, and rewriting records in, an account index of 20,000 records:
// every change loads, edits and saves the whole file (saved safely: temporary file,
// flush to disk, rename).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/mx_exception.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/mail_store.h"
#include "store/message_store.h"
#include "store/record_splitter.h"
#include "tests/support/sample_record.h"

namespace {

TIndexRecord Sample(int number) {
  const std::string base = "/home/user/.local/share/Torvane/MAIL/DATA/work/" +
                           std::string(24, '0') + std::to_string(100000000 + number);
  TIndexRecord r = torvane_test::NumberedSampleRecord(number, base);
  static const char* const kFolders[] = {"IN", "OUT", "TRASH", "SPAM"};
  r.Folder = kFolders[number % 4];
  r.Subject = "Subject line of message number " + std::to_string(number);
  r.Date = "3/14/2024 9:" + std::to_string(10 + number % 50) + ":00 AM";
  return r;
}

struct IndexFolder {
  IndexFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "torvane-bench-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    path = folder + "/work.idx";
    std::vector<std::string> lines;
    for (int i = 0; i < 20000; ++i) lines.push_back(BuildRecordLine(Sample(i)));
    WriteLineFileAtomic(path, lines);
    bytes = std::filesystem::file_size(path);
  }
  ~IndexFolder() { std::filesystem::remove_all(folder); }
  std::string folder;
  std::string path;
  std::uintmax_t bytes = 0;
};

void BM_AppendRecord(benchmark::State& state) {
  IndexFolder index;
  IndexLock busy;
  const std::string line = BuildRecordLine(Sample(99999));
  for (auto _ : state) {
    state.PauseTiming();
    // Keep the index at 20,000 records.
    RewriteIndex(busy, index.path, [](std::vector<std::string>& lines) {
      if (lines.size() <= 20000) return false;
      lines.resize(20000);
      return true;
    });
    state.ResumeTiming();
    AppendRecord(busy, index.path, line);
  }
  state.counters["index_bytes"] = static_cast<double>(index.bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * index.bytes));
}
BENCHMARK(BM_AppendRecord)->Unit(benchmark::kMillisecond);

// Marks one record as read: load, find its line, split, rebuild, save.
void BM_RewriteRecord(benchmark::State& state) {
  IndexFolder index;
  IndexLock busy;
  TBrkApart splitter;
  int number = 0;
  for (auto _ : state) {
    const std::string name = Sample(number++ * 13 % 20000).MessageFileName;
    RewriteIndex(busy, index.path, [&](std::vector<std::string>& lines) {
      const int found = FindRecordLine(lines, name);
      if (found < 0) return false;
      TIndexRecord record = ParseRecordLine(splitter, lines[static_cast<std::size_t>(found)]);
      record.Read = std::to_string(record.ReadCode() == 0 ? 1 : 0);
      lines[static_cast<std::size_t>(found)] = BuildRecordLine(record);
      return true;
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * index.bytes));
}
BENCHMARK(BM_RewriteRecord)->Unit(benchmark::kMillisecond);

// Reading and splitting every record, as a folder load does before it fills rows.
void BM_LoadAndSplitIndex(benchmark::State& state) {
  IndexFolder index;
  IndexLock busy;
  TBrkApart splitter;
  for (auto _ : state) {
    const std::vector<std::string> lines = LoadIndexLines(busy, index.path);
    std::size_t fields = 0;
    for (const auto& line : lines) fields += SplitRecordLine(splitter, line).size();
    benchmark::DoNotOptimize(fields);
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_LoadAndSplitIndex)->Unit(benchmark::kMillisecond);

// An index of 2,000 records with one line of `mib` MiB in the middle (a record whose
// subject a damaged or hostile writer made that long), as the check reads it (opening the
// account's store and looking a UIDL up) and as a folder load reads it (every line read
// and taken apart). Either is linear in the index's size: 1, 8 and 50 MiB take time in
// proportion.
struct LongLineIndex {
  explicit LongLineIndex(std::int64_t mib) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "torvane-bench-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(folder + "/MAIL");
    path = AccountIndexFilePath(folder, "work");
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) {
      if (i == 1000) {
        TIndexRecord long_one = Sample(i);
        long_one.Subject = std::string(static_cast<std::size_t>(mib) << 20, 's');
        lines.push_back(BuildRecordLine(long_one));
      }
      lines.push_back(BuildRecordLine(Sample(i)));
    }
    WriteLineFileAtomic(path, lines);
    bytes = std::filesystem::file_size(path);
  }
  ~LongLineIndex() { std::filesystem::remove_all(folder); }
  std::string folder;
  std::string path;
  std::uintmax_t bytes = 0;
};

void BM_CheckReadsIndexWithOneLongLine(benchmark::State& state) {
  LongLineIndex index(state.range(0));
  IndexLock busy;
  const std::string known = Sample(1999).UIDL;
  for (auto _ : state) {
    TMailStore store(index.folder, "work", busy);
    store.Open();
    if (!store.KnowsUidl(known)) state.SkipWithError("a record was not read");
  }
  state.counters["index_MiB"] = static_cast<double>(index.bytes) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * index.bytes));
}
BENCHMARK(BM_CheckReadsIndexWithOneLongLine)
    ->Arg(1)
    ->Arg(8)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond);

void BM_FolderLoadReadsIndexWithOneLongLine(benchmark::State& state) {
  LongLineIndex index(state.range(0));
  IndexLock busy;
  TBrkApart splitter;
  for (auto _ : state) {
    const std::vector<std::string> lines = LoadIndexLines(busy, index.path);
    std::size_t damaged = 0;
    for (const auto& line : lines) {
      if (RecordFolder(line).empty()) continue;
      try {
        benchmark::DoNotOptimize(ParseRecordLine(splitter, line));
      } catch (const EMxException&) {
        ++damaged;
      }
    }
    if (damaged != 1) state.SkipWithError("the long line was not found damaged");
  }
  state.counters["index_MiB"] = static_cast<double>(index.bytes) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * index.bytes));
}
BENCHMARK(BM_FolderLoadReadsIndexWithOneLongLine)
    ->Arg(1)
    ->Arg(8)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
