// Deleting many messages at once in the main window, as the user does it: every message of
// "IN" selected and deleted (moved to "TRASH"), then every message of "TRASH" selected and
// deleted for good (emptying TRASH: records, files and, for messages still on the server,
// the deletion list). Not a Google Benchmark loop: each figure is one command on a fresh
// store, which the command itself changes. Figures per count: the wall time of each
// command and the longest the window went without handling its messages meanwhile (a 20 ms
// timer that ticks only when the window turns), and beside emptying TRASH the time
// `find -delete` takes to delete the same files of a store written the same way.
//   folder_delete                 2,000, 20,000 and 100,000 messages
//   folder_delete COUNT...        the counts given
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/turn_watch.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/main_window.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/record_date.h"
#include "store/settings_store.h"
#include "tests/support/sample_record.h"
#include "tests/support/shipped_files.h"

namespace {

// `count` received messages in "IN", each with its body and header file; every other one
// is still on the server.
void WriteStore(const std::string& home, int count) {
  const std::string store = home + "/MAIL/DATA/work/";
  QDir().mkpath(QString::fromStdString(store));
  std::string index;
  for (int i = 0; i < count; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "%033X", static_cast<unsigned>(i * 2654435761u));
    const std::string base = store + name;
    TIndexRecord r = torvane_test::NumberedSampleRecord(i, base);
    r.UIDL = "UID" + std::to_string(i);
    const QDateTime when(QDate(2024, 1, 1).addDays(i % 400), QTime(i % 24, i % 60, i % 59));
    r.Date = RecordDateText(when);
    r.DeleteFromServer = i % 2 == 0 ? "0" : "1";
    index += BuildRecordLine(r) + "\r\n";
    std::ofstream(r.MessageFileName) << "Body of message " << i << "\r\n";
    std::ofstream(r.HeaderFileName) << "Subject: " << r.Subject << "\r\n";
  }
  std::ofstream(home + "/MAIL/work.idx", std::ios::binary) << index;
}

int FilesIn(const std::string& folder) {
  int files = 0;
  QDirIterator it(QString::fromStdString(folder), QDir::Files);
  while (it.hasNext()) {
    it.next();
    ++files;
  }
  return files;
}

struct Timing {
  double seconds = 0;
  double longest_stall = 0;  // seconds the window went without turning
};

// Selects every row of `folder` and runs Delete, timing it and the window's stalls.
Timing DeleteAllOf(MainWindow& window, const char* folder) {
  QTreeWidgetItem* account = window.findChild<QTreeWidget*>("accountTree")->topLevelItem(0);
  QTreeWidgetItem* node = nullptr;
  for (int i = 0; i < account->childCount(); ++i) {
    if (account->child(i)->text(0) == folder) node = account->child(i);
  }
  window.findChild<QTreeWidget*>("accountTree")->setCurrentItem(node);
  QCoreApplication::processEvents();
  window.findChild<QTreeView*>("messageList")->selectAll();
  QCoreApplication::processEvents();

  TurnWatch watch;
  window.OnDeleteMessageClicked();
  const TurnWatch::Result watched = watch.Stop();
  return {watched.seconds, watched.longest_stall};
}

// Seconds `find -delete` takes to delete the message files of a fresh store of `count`.
double FindDeleteSeconds(int count) {
  QTemporaryDir home;
  const std::string path = home.path().toStdString();
  WriteStore(path, count);
  QProcess find;
  find.setProgram(QStringLiteral("find"));
  find.setArguments({home.path() + "/MAIL/DATA/work", QStringLiteral("-type"), QStringLiteral("f"),
                     QStringLiteral("-delete")});
  QElapsedTimer clock;
  clock.start();
  find.start();
  if (!find.waitForFinished(-1) || find.exitCode() != 0) std::abort();
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  if (FilesIn(path + "/MAIL/DATA/work") != 0) std::abort();
  return seconds;
}

int RunCount(int count) {
  const double find_seconds = FindDeleteSeconds(count);
  QTemporaryDir home;
  const std::string path = home.path().toStdString();
  SetProgramFolder(home.path());
  torvane_test::CopyShippedFiles(home.path());
  {
    SettingsStore settings(home.path() + "/Torvane.cfg");
    settings.WriteInteger("MailUserCount", 0);
    settings.WriteString("MailUser/0/AccountName", "work");
    settings.SaveFile();
  }
  WriteStore(path, count);
  IndexLock index_lock;
  auto window = std::make_unique<MainWindow>(index_lock);
  window->show();
  QCoreApplication::processEvents();

  const Timing trash = DeleteAllOf(*window, "IN");
  const int left_in_in = window->FolderView().ListModel().rowCount();
  const Timing empty = DeleteAllOf(*window, "TRASH");
  const int left_in_trash = window->FolderView().ListModel().rowCount();
  const std::vector<std::string> index =
      ReadLineFile(path + "/MAIL/work.idx").value_or(std::vector<std::string>());
  const std::vector<std::string> queued =
      ReadLineFile(path + "/MAIL/workIDdelete.lst").value_or(std::vector<std::string>());
  const int files = FilesIn(path + "/MAIL/DATA/work");
  std::printf(
      "%6d messages: to TRASH %7.3f s (window still at most %.3f s), "
      "empty TRASH %7.3f s (window still at most %.3f s), find -delete %7.3f s (%.2fx)\n",
      count, trash.seconds, trash.longest_stall, empty.seconds, empty.longest_stall, find_seconds,
      empty.seconds / find_seconds);
  std::fflush(stdout);
  const bool right = left_in_in == 0 && left_in_trash == 0 && index.empty() && files == 0 &&
                     static_cast<int>(queued.size()) == (count + 1) / 2;
  if (!right) {
    std::fprintf(stderr,
                 "wrong result: %d rows left in IN, %d in TRASH, %zu records, %d files, "
                 "%zu queued\n",
                 left_in_in, left_in_trash, index.size(), files, queued.size());
  }
  window.reset();
  return right ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  SetDialogs(std::make_unique<ScriptedDialogs>());
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {2000, 20000, 100000};
  int failed = 0;
  for (int count : counts) failed |= RunCount(count);
  return failed;
}
