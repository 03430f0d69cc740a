/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call on the Qt main thread: the handler writes one byte
 * to a socket pair whose read end a QSocketNotifier watches. A detached watchdog thread polls a
 * second pair the same handler writes to, and ends the process if `close` has not started or
 * finished in time; close_started is the only state the two threads share.
 */
#include "app/quit_signals.h"

#include <QSocketNotifier>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>
#include <utility>

namespace {

int signal_pipe[2] = {-1, -1};
// The watchdog's own pipe: the main thread may be too busy to read the first one.
int watchdog_pipe[2] = {-1, -1};
std::atomic<bool> close_started{false};

// Async-signal-safe: one write to each pipe, nothing else.
void OnQuitSignal(int number) {
  const char byte = static_cast<char>(number);
  ssize_t written = ::write(signal_pipe[1], &byte, 1);
  if (watchdog_pipe[1] >= 0) written = ::write(watchdog_pipe[1], &byte, 1);
  (void)written;
}

// _exit skips destructors and atexit handlers, and it does not flush stdio, so stderr is flushed
// first.
void EndNow(const char* why) {
  std::fprintf(stderr, "Torvane: %s; ending now.\n", why);
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace

void CloseOnQuitSignals(QObject* owner, std::function<void()> close) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_pipe) != 0) {
    std::perror("Torvane: no pipe for quit signals");
    return;
  }
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [close = std::move(close)]() {
    char bytes[16];
    // The socket is non-blocking, so the loop reads until it is empty and takes the bytes of
    // several signals before `close` runs.
    while (::read(signal_pipe[0], bytes, sizeof bytes) > 0) {
    }
    close_started.store(true);
    close();
  });
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

void EndAfterQuitSignal(std::chrono::milliseconds to_start, std::chrono::milliseconds to_finish) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, watchdog_pipe) != 0) {
    std::perror("Torvane: no pipe for the quit watchdog");
    return;
  }
  std::thread([to_start, to_finish] {
    pollfd signalled{watchdog_pipe[0], POLLIN, 0};
    while (::poll(&signalled, 1, -1) < 0 && errno == EINTR) {
    }
    const auto since = std::chrono::steady_clock::now();
    // With main's 1500 and 2000 ms: if close has not started 1.5 s after the signal, the process
    // ends then; if it has started, the process still ends 2 s after the signal.
    while (!close_started.load()) {
      if (std::chrono::steady_clock::now() - since >= to_start) {
        EndNow("the window did not answer the quit signal");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_until(since + to_finish);
    EndNow("the shut-down did not end in time after the quit signal");
  }).detach();
}
