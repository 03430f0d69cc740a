// Fifty accounts checked on their own timers, as the program runs them: the real main
// window with its checker windows, against five dovecot servers on loopback (ten accounts
// on each, every account with its own index), check intervals of 10 to 20 s. At the start
// every account stores the mailbox of its server (200 messages each, 10,000 in all); new
// mail keeps arriving meanwhile (a message every two seconds, to one server in turn, which
// its ten accounts then store), so checks meet other accounts storing. Not a Google
// Benchmark loop: one run of the given length. Figures, after each account's first check:
//   - lateness: how long after it was due (the previous check's end plus the interval)
//     each check started;
//   - interval overrun: the time from one check's start to the next one's, less the
//     interval (what the user sees as the account's rhythm);
//   - the length of the checks that stored new mail and of those that found nothing new
//     (a session takes milliseconds; more is waiting for the index lock or the main
//     window); and the length of the first checks.
//   check_cadence [SECONDS [ACCOUNTS]]      (default 150 s, 50 accounts)
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounts/checker_window.h"
#include "mainwindow/main_window.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "platform/sound.h"
#include "platform/window_slots.h"
#include "store/settings_store.h"
#include "tests/support/real_servers.h"
#include "tests/support/shipped_files.h"

namespace {

namespace fs = std::filesystem;

constexpr int kServers = 5;
constexpr int kMessagesPerServer = 200;

std::string MessageText(int server, int k) {
  std::string text = "From: Sender <sender" + std::to_string(k % 37) +
                     "@bench.test>\nTo: user@bench.test\nSubject: Message " + std::to_string(k) +
                     " on server " + std::to_string(server) + "\nMessage-ID: <m" +
                     std::to_string(k) + "." + std::to_string(server) +
                     "@bench.test>\nDate: Mon, 7 Dec 2026 10:30:00 +0000\n\n";
  while (text.size() < 2000) text += "Line of message " + std::to_string(k) + "\n";
  return text;
}

// Delivered the maildir way: written into tmp/, given to the server's mail user, moved
// into new/.
void Deliver(const fs::path& maildir, const std::string& name, const std::string& text) {
  const fs::path written = maildir / "tmp" / name;
  {
    std::ofstream out(written, std::ios::binary);
    out << text;
  }
  struct stat owner {};
  if (::stat(maildir.c_str(), &owner) != 0 ||
      ::chown(written.c_str(), owner.st_uid, owner.st_gid) != 0) {
    std::perror("chown");
  }
  std::error_code error;
  fs::rename(written, maildir / "new" / name, error);
}

struct Check {
  qint64 start = 0;  // ms since the run began
  qint64 end = -1;
  bool stored = false;
};

struct Account {
  int interval_ms = 0;
  std::vector<Check> checks;
  bool running = false;
  qint64 index_size = 0;
};

qint64 IndexSize(const QString& home, int n) {
  return QFileInfo(home + "/MAIL/acct" + QString::number(n) + ".idx").size();
}

struct Spread {
  double median = 0, p90 = 0, worst = 0;
  std::size_t count = 0;
};

Spread SpreadOf(std::vector<double> values) {
  Spread spread;
  spread.count = values.size();
  if (values.empty()) return spread;
  std::sort(values.begin(), values.end());
  spread.median = values[values.size() / 2];
  spread.p90 = values[std::min(values.size() - 1, values.size() * 9 / 10)];
  spread.worst = values.back();
  return spread;
}

void Print(const char* what, const Spread& s) {
  std::printf("  %-42s median %6.3f s, 90%% %6.3f s, worst %6.3f s (%zu)\n", what, s.median, s.p90,
              s.worst, s.count);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string missing = torvane_test::DovecotPop3Server::MissingReason();
  if (!missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return 2;
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 150;
  const int accounts = argc > 2 ? std::atoi(argv[2]) : 50;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  SetDialogs(std::make_unique<ScriptedDialogs>());
  WavePlayer::SetMuted(true);

  std::vector<std::unique_ptr<torvane_test::DovecotPop3Server>> servers;
  for (int s = 0; s < kServers; ++s) {
    std::vector<std::string> texts;
    for (int k = 0; k < kMessagesPerServer; ++k) texts.push_back(MessageText(s, k));
    servers.push_back(std::make_unique<torvane_test::DovecotPop3Server>());
    servers.back()->Start(texts);
  }

  QTemporaryDir home;
  SetProgramFolder(home.path());
  torvane_test::CopyShippedFiles(home.path());
  QDir().mkpath(home.path() + "/MAIL");
  std::vector<Account> state(static_cast<std::size_t>(accounts));
  {
    SettingsStore settings(home.path() + "/Torvane.cfg");
    settings.WriteInteger("MailUserCount", accounts - 1);
    for (int n = 0; n < accounts; ++n) {
      const QString key = "MailUser/" + QString::number(n) + "/";
      const auto& server = *servers[static_cast<std::size_t>(n % kServers)];
      const int interval = 10 + n % 11;
      state[static_cast<std::size_t>(n)].interval_ms = interval * 1000;
      settings.WriteString(key + "AccountName", "acct" + QString::number(n));
      settings.WriteString(key + "ServerName", "127.0.0.1");
      settings.WriteString(key + "PortNumber", QString::number(server.Port()));
      settings.WriteString(key + "IncomingSecurity", "None");
      settings.WriteString(key + "UserName", QString::fromStdString(server.User()));
      settings.WriteString(key + "PasswordName", QString::fromStdString(server.Password()));
      settings.WriteString(key + "TimeoutInterVal", "60");
      settings.WriteString(key + "CheckInterval", QString::number(interval));
    }
    settings.SaveFile();
  }

  QElapsedTimer clock;
  clock.start();
  IndexLock index_lock;
  auto form = std::make_unique<MainWindow>(index_lock);
  AttachCheckerWindows(*form);
  form->show();

  // New mail, a message every two seconds to one server after another.
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (int k = 0; !stop.load(); ++k) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const int s = k % kServers;
      Deliver(servers[static_cast<std::size_t>(s)]->MaildirPath(),
              std::to_string(2000000000 + k) + ".M1P1.bench",
              MessageText(s, kMessagesPerServer + k));
    }
  });

  // Check starts and ends, seen from the main thread every few milliseconds.
  QTimer watch;
  watch.setTimerType(Qt::PreciseTimer);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    for (int n = 0; n < accounts; ++n) {
      auto* checker = dynamic_cast<AccountChecker*>(form->CheckerWindowRegistry()[n]);
      if (checker == nullptr) continue;
      Account& account = state[static_cast<std::size_t>(n)];
      const bool running = checker->CheckIsRunning() || checker->JobsRunning();
      if (running && !account.running) {
        account.checks.push_back({now, -1, false});
        account.index_size = IndexSize(home.path(), n);
      } else if (!running && account.running && !account.checks.empty()) {
        account.checks.back().end = now;
        account.checks.back().stored = IndexSize(home.path(), n) != account.index_size;
      }
      account.running = running;
    }
  });
  watch.start(2);
  QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  app.exec();
  watch.stop();
  stop = true;
  feeder.join();
  form.reset();

  std::vector<double> lateness, overrun, storing_length, idle_length, first_length;
  int checks = 0;
  for (const Account& account : state) {
    checks += static_cast<int>(account.checks.size());
    for (std::size_t k = 0; k < account.checks.size(); ++k) {
      const Check& check = account.checks[k];
      if (check.end >= 0) {
        const double length = static_cast<double>(check.end - check.start) / 1000.0;
        if (k == 0) {
          first_length.push_back(length);
        } else {
          (check.stored ? storing_length : idle_length).push_back(length);
        }
      }
      if (k == 0) continue;
      const Check& before = account.checks[k - 1];
      if (before.end >= 0) {
        lateness.push_back(static_cast<double>(check.start - before.end - account.interval_ms) /
                           1000.0);
      }
      // The rhythm from the end of the first check on: the first stores a whole mailbox.
      if (k >= 2)
        overrun.push_back(static_cast<double>(check.start - before.start - account.interval_ms) /
                          1000.0);
    }
  }
  std::printf("%d accounts on %d dovecots, %d s, %d checks\n", accounts, kServers, seconds, checks);
  Print("check start after it was due", SpreadOf(lateness));
  Print("start to next start, less the interval", SpreadOf(overrun));
  Print("length of later checks that stored mail", SpreadOf(storing_length));
  // With mail arriving this often, most checks find some.
  if (!idle_length.empty()) Print("length of checks that found nothing new", SpreadOf(idle_length));
  Print("length of the first checks (200 new each)", SpreadOf(first_length));
  return 0;
}
