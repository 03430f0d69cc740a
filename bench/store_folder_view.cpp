// Loading a folder of an account index with 20,000 records into the main window's message
// list: reading the index under the lock, splitting and converting every record of the
// folder, filling the list and (optionally) sorting it. Reports the heap the list holds,
// which grows with the rows shown, not with the size of the index.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>

#include "mainwindow/folder_view.h"
#include "mainwindow/main_window.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "store/index_record.h"
#include "store/record_date.h"
#include "store/settings_store.h"
#include "tests/support/sample_record.h"
#include "tests/support/shipped_files.h"

namespace {

constexpr int kRecords = 20000;

// An index of 20,000 records of which `shown` are in "IN".
void WriteIndex(const QString& path, int shown) {
  std::string text;
  for (int i = 0; i < kRecords; ++i) {
    const std::string base = "/home/user/.local/share/Torvane/MAIL/DATA/work/" +
                             std::string(24, '0') + std::to_string(100000000 + i);
    TIndexRecord r = torvane_test::NumberedSampleRecord(i, base);
    r.Folder = i < shown ? "IN" : (i % 2 ? "TRASH" : "SPAM");
    const QDateTime when(QDate(2024, 1, 1).addDays(i % 400), QTime(i % 24, i % 60, i % 59));
    r.Date = RecordDateText(when);
    text += BuildRecordLine(r) + "\r\n";
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) std::abort();
  file.write(text.data(), static_cast<qint64>(text.size()));
}

std::size_t HeapInUse() {
  return mallinfo2().uordblks;
}

// range(0): records of the folder shown; range(1): 1 when the list is sorted by Subject.
void BM_LoadFolder(benchmark::State& state) {
  const int shown = static_cast<int>(state.range(0));
  const bool sorted = state.range(1) != 0;
  QTemporaryDir home;
  SetProgramFolder(home.path());
  torvane_test::CopyShippedFiles(home.path());
  QDir().mkpath(home.path() + "/MAIL");
  {
    SettingsStore settings(home.path() + "/Torvane.cfg");
    settings.WriteInteger("MailUserCount", 0);
    settings.WriteString("MailUser/0/AccountName", "work");
    settings.WriteInteger(
        "ActiveIndex",
        sorted ? kMessageListColumns[MessageColumnPosition(mcSubject)].SortNumber : -1);
    settings.SaveFile();
  }
  WriteIndex(home.path() + "/MAIL/work.idx", shown);
  IndexLock index_lock;
  auto window = std::make_unique<MainWindow>(index_lock);
  window->show();
  QTreeWidgetItem* account = window->findChild<QTreeWidget*>("accountTree")->topLevelItem(0);
  QTreeWidgetItem* in = account->child(0);
  std::size_t list_heap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    window->findChild<QTreeWidget*>("accountTree")->setCurrentItem(account);
    const std::size_t empty = HeapInUse();
    state.ResumeTiming();
    window->findChild<QTreeWidget*>("accountTree")->setCurrentItem(in);
    QCoreApplication::processEvents();
    state.PauseTiming();
    list_heap = HeapInUse() - empty;
    if (window->FolderView().ListModel().rowCount() != shown)
      state.SkipWithError("wrong row count");
    state.ResumeTiming();
  }
  state.counters["rows"] = shown;
  state.counters["list_heap_bytes"] = static_cast<double>(list_heap);
  state.counters["heap_bytes_per_row"] = static_cast<double>(list_heap) / shown;
  state.SetItemsProcessed(state.iterations() * shown);
}
BENCHMARK(BM_LoadFolder)
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  SetDialogs(std::make_unique<ScriptedDialogs>());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
