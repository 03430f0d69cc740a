// Opening a large folder in the main window, as the user does it: the account node is
// current, then the folder is chosen in the account tree. Not a Google Benchmark loop: each
// figure is one opening on a fresh window. Figures per count: the time until the rows are
// in the list and the longest the window went without handling its messages meanwhile (a
// 20 ms timer that ticks only when the window turns), unsorted and sorted by Subject.
//   folder_open                 20,000 and 100,000 records
//   folder_open COUNT...        the counts given
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/turn_watch.h"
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

// An index of `count` records in "IN" and a tenth as many in "TRASH".
void WriteIndex(const QString& path, int count) {
  std::string text;
  const int all = count + count / 10;
  for (int i = 0; i < all; ++i) {
    const std::string base = "/home/user/.local/share/Torvane/MAIL/DATA/work/" +
                             std::string(24, '0') + std::to_string(100000000 + i);
    TIndexRecord r = torvane_test::NumberedSampleRecord(i, base);
    r.Folder = i < count ? "IN" : "TRASH";
    const QDateTime when(QDate(2024, 1, 1).addDays(i % 400), QTime(i % 24, i % 60, i % 59));
    r.Date = RecordDateText(when);
    text += BuildRecordLine(r) + "\r\n";
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) std::abort();
  file.write(text.data(), static_cast<qint64>(text.size()));
}

// One account, "work"; the list sorted by Subject or in record order.
void WriteSettings(const QString& home, bool sorted) {
  QFile::remove(home + "/Torvane.cfg");
  SettingsStore settings(home + "/Torvane.cfg");
  settings.WriteInteger("MailUserCount", 0);
  settings.WriteString("MailUser/0/AccountName", "work");
  settings.WriteInteger("ActiveIndex", sorted ? MessageColumnPosition(mcSubject) : -1);
  settings.SaveFile();
}

struct Timing {
  double seconds = 0;
  double longest_stall = 0;  // seconds the window went without turning
  int rows = 0;
};

Timing OpenFolder(const QString& home, int count, bool sorted) {
  WriteSettings(home, sorted);
  IndexLock index_lock;
  auto window = std::make_unique<MainWindow>(index_lock);
  window->show();
  auto* tree = window->findChild<QTreeWidget*>("accountTree");
  QTreeWidgetItem* account = tree->topLevelItem(0);
  tree->setCurrentItem(account);
  QCoreApplication::processEvents();

  TurnWatch watch;
  tree->setCurrentItem(account->child(0));
  // The rows may come after the selection returns: the window goes on until they are in.
  while (window->FolderView().ListModel().rowCount() < count) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  // The list as the user sees it: laid out and painted once with the rows.
  window->findChild<QTreeView*>("messageList")->viewport()->repaint();
  const TurnWatch::Result watched = watch.Stop();
  Timing timing{watched.seconds, watched.longest_stall,
                window->FolderView().ListModel().rowCount()};
  window.reset();
  return timing;
}

int RunCount(int count) {
  QTemporaryDir home;
  SetProgramFolder(home.path());
  torvane_test::CopyShippedFiles(home.path());
  QDir().mkpath(home.path() + "/MAIL");
  WriteIndex(home.path() + "/MAIL/work.idx", count);
  int failed = 0;
  for (const bool sorted : {false, true}) {
    const Timing t = OpenFolder(home.path(), count, sorted);
    std::printf("%6d records%s: rows in %7.3f s (window still at most %.3f s)\n", count,
                sorted ? ", sorted by Subject" : "                  ", t.seconds, t.longest_stall);
    std::fflush(stdout);
    if (t.rows != count) {
      std::fprintf(stderr, "wrong result: %d rows instead of %d\n", t.rows, count);
      failed = 1;
    }
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  SetDialogs(std::make_unique<ScriptedDialogs>());
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {20000, 100000};
  int failed = 0;
  for (int count : counts) failed |= RunCount(count);
  return failed;
}
