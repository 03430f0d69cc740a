// A client run in a child process against a scripted server, for the benchmarks that give a
// client's own peak memory: the child is forked before the server's thread starts, so it is
// a single-threaded copy of this process, and its peak is its own.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "tests/support/scripted_server.h"

namespace bench {

// This process's resident memory now.
inline double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

struct ChildRun {
  int status = 0;        // as wait4 gives it
  double seconds = 0;    // from the fork until the child ended
  double peak_mib = 0;   // the child's maximum resident memory
  double start_mib = 0;  // this process's resident memory when it forked
  bool ExitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Runs `client` in a child, whose exit code is what `client` returns, while `server` plays
// its scenario; then waits up to `finish_ms` for the server to end.
inline ChildRun RunChildAgainst(ScriptedServer& server, const std::function<int()>& client,
                                int finish_ms) {
  ChildRun run;
  run.start_mib = ResidentMiB();
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(client());
  server.Start();
  rusage usage{};
  wait4(pid, &run.status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  server.Finish(finish_ms);
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

// Gives `run` as the iteration's time and its memory as counters; a child that did not exit
// with 0 makes the iteration an error, `what`.
inline void ReportChildRun(benchmark::State& state, const ChildRun& run, const char* what) {
  state.SetIterationTime(run.seconds);
  if (!run.ExitedWith(0)) state.SkipWithError(what);
  state.counters["peak_rss_MiB"] = run.peak_mib;
  state.counters["start_rss_MiB"] = run.start_mib;
}

}  // namespace bench
