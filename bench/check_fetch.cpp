// The check job against a real dovecot on loopback, side by side with mpop (a command-line
// POP3 client, when installed) on the same mailbox in the same run. Not a Google Benchmark
// loop: each figure is one whole fetch of a mailbox, which cannot be repeated on the same
// state. Figures:
//   fetch N SIZE     mpop's and the job's wall time for N new messages of SIZE bytes, the
//                    ratio, and the job's peak memory (its own process, forked);
//   onenew N SIZE    the first check of N messages, then a check with one new message;
//   (no arguments)   fetch 1000 x 20 KB, onenew 1000 x 2 KB and 10000 x 2 KB, and how
//                    the first checks grow from 1,000 to 10,000 messages.
// Both leave mail on the server and flush each stored message (mpop: one fsync per message
// into its maildir; the job: each of its files, the folders that gained names, then its
// record). The fetch figure also gives the job's flushes (fsync, fdatasync) and wall time
// per message. The mailboxes and the program folders lie in the temporary folder (TMPDIR
// names another file system to measure there).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/check_job.h"
#include "bench/mpop_run.h"
#include "bench/quiet_check_window.h"
#include "store/index_lock.h"
#include "store/message_store.h"
#include "tests/support/real_servers.h"
#include "tests/support/sample_message.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the check job in a child process; returns its wall seconds and peak memory (KiB).
struct Run {
  double seconds = 0;
  long peak_kib = 0;
  double cpu_seconds = 0;  // user and system time of the job's process
  int stored = 0;
  std::uint64_t flushes = 0;  // the store's flushes of files and folders
};

Run CheckInChild(const torvane_test::DovecotPop3Server& server, const fs::path& home) {
  // The generated mailbox was freed; its pages must not count as the child's memory.
  ::malloc_trim(0);
  const auto start = Clock::now();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    bench::QuietCheckWindow window;
    window.Settings.ServerName = "127.0.0.1";
    window.Settings.PortNumber = server.Port();
    window.Settings.UserName = server.User();
    window.Settings.PasswordName = server.Password();
    window.Settings.AccountName = "bench";
    window.Settings.TimeoutInterVal = 60;
    window.Settings.MailBoxSize = -2;  // always walked
    IndexLock busy;
    TCheckJob job(window, busy, home.string() + "/");
    const std::uint64_t flushes_before = StoreFlushCount();
    job.RunCheck();
    const std::uint64_t flushes = StoreFlushCount() - flushes_before;
    const bool written =
        ::write(pipe_fds[1], &window.stored, sizeof window.stored) == sizeof window.stored &&
        ::write(pipe_fds[1], &flushes, sizeof flushes) == sizeof flushes;
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  Run run;
  if (::read(pipe_fds[0], &run.stored, sizeof run.stored) != sizeof run.stored) run.stored = -1;
  if (::read(pipe_fds[0], &run.flushes, sizeof run.flushes) != sizeof run.flushes) run.flushes = 0;
  ::close(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peak_kib = usage.ru_maxrss;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

// mpop fetching every message into a fresh maildir, keeping them on the server; a negative
// time when mpop is not installed.
double MpopFetch(const torvane_test::DovecotPop3Server& server, const fs::path& dir) {
  if (std::system("command -v mpop >/dev/null 2>&1") != 0) return -1;
  fs::create_directories(dir / "maildir/new");
  fs::create_directories(dir / "maildir/cur");
  fs::create_directories(dir / "maildir/tmp");
  return bench::RunMpop(server, dir, "maildir " + (dir / "maildir").string());
}

// Three runs of each, in turn (mpop, job, mpop, job, ...), so that a shared machine's
// drift shows in both; the figures are the medians and the median of the pair ratios.
int Fetch(int count, int size) {
  torvane_test::DovecotPop3Server server;
  {
    std::vector<std::string> texts = torvane_test::GeneratedMessages(count, size);
    server.Start(texts);
  }
  std::vector<double> mpop;
  std::vector<double> job;
  std::vector<double> ratios;
  long peak = 0;
  double cpu = 0;
  std::uint64_t flushes = 0;
  bool stored_all = true;
  for (int pair = 0; pair < 3; ++pair) {
    torvane_test::ScratchDir dir("torvane-bench");
    const double peer = MpopFetch(server, dir.Path() / "mpop");
    const Run run = CheckInChild(server, dir.Path() / "home");
    stored_all = stored_all && run.stored == count;
    peak = std::max(peak, run.peak_kib);
    flushes = std::max(flushes, run.flushes);
    cpu = std::max(cpu, run.cpu_seconds);
    job.push_back(run.seconds);
    if (peer >= 0) {
      mpop.push_back(peer);
      ratios.push_back(run.seconds / peer);
    }
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::printf("fetch %d x %d B: job %.3f s (median of 3, cpu at most %.3f s, peak %ld KiB)", count,
              size, median(job), cpu, peak);
  if (!mpop.empty()) {
    std::printf(", mpop %.3f s, ratio job/mpop %.2f (median of pairs; %.2f to %.2f)", median(mpop),
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  }
  std::printf("\n");
  std::printf("fetch %d x %d B: job %.2f flushes and %.3f ms per message\n", count, size,
              static_cast<double>(flushes) / count, median(job) * 1000.0 / count);
  return stored_all ? 0 : 1;
}

struct OneNewFigures {
  Run first;
  Run second;
};

OneNewFigures OneNewRuns(int count, int size) {
  torvane_test::DovecotPop3Server server;
  {
    std::vector<std::string> texts = torvane_test::GeneratedMessages(count, size);
    server.Start(texts);
  }
  torvane_test::ScratchDir dir("torvane-bench");
  const Run first = CheckInChild(server, dir.Path() / "home");
  // One more message delivered into the maildir.
  const fs::path maildir = server.MaildirPath();
  {
    // Delivered the maildir way: written into tmp/, then moved into new/.
    const fs::path written = maildir / "tmp" / "2000000001.M1P1.bench";
    const fs::path file = maildir / "new" / "2000000001.M1P1.bench";
    std::error_code error;
    fs::create_directories(maildir / "tmp", error);
    fs::create_directories(maildir / "new", error);
    {
      std::ofstream out(written, std::ios::binary);
      out << torvane_test::GeneratedMessages(1, size, count).back();
      if (!out.flush()) std::perror(written.c_str());
    }
    // The server's mail user owns the maildir; the new file goes to it as well.
    struct stat owner {};
    if (::stat(maildir.c_str(), &owner) != 0 ||
        ::chown(written.c_str(), owner.st_uid, owner.st_gid) != 0) {
      std::perror("chown");
    }
    fs::rename(written, file, error);
    if (error) std::fprintf(stderr, "cannot deliver: %s\n", error.message().c_str());
  }
  const Run second = CheckInChild(server, dir.Path() / "home");
  std::printf("first check of %d x %d B: %.3f s (%d stored, peak %ld KiB)\n", count, size,
              first.seconds, first.stored, first.peak_kib);
  std::printf("one new with %d stored: %.3f s (%d stored, peak %ld KiB)\n", count, second.seconds,
              second.stored, second.peak_kib);
  std::fflush(stdout);
  return {first, second};
}

int OneNew(int count, int size) {
  const OneNewFigures figures = OneNewRuns(count, size);
  return figures.first.stored == count && figures.second.stored == 1 ? 0 : 1;
}

int All() {
  int failed = Fetch(1000, 20000);
  std::fflush(stdout);
  const OneNewFigures small = OneNewRuns(1000, 2000);
  const OneNewFigures large = OneNewRuns(10000, 2000);
  std::printf("first check 10000 / 1000 x 2000 B: %.2f\n",
              large.first.seconds / small.first.seconds);
  if (small.first.stored != 1000 || large.first.stored != 10000 || large.second.stored != 1) {
    failed = 1;
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string missing = torvane_test::DovecotPop3Server::MissingReason();
  if (!missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return 2;
  }
  if (argc == 1) return All();
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s [fetch|onenew COUNT SIZE]\n", argv[0]);
    return 2;
  }
  const std::string what = argv[1];
  const int count = std::atoi(argv[2]);
  const int size = std::atoi(argv[3]);
  if (what == "fetch") return Fetch(count, size);
  if (what == "onenew") return OneNew(count, size);
  return 2;
}
