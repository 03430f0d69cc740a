#include "app/quit_signals.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <utility>

namespace {

int signal_pipe[2] = {-1, -1};

// Async-signal-safe: one write, nothing else.
void OnQuitSignal(int number) {
  const char byte = static_cast<char>(number);
  const ssize_t written = ::write(signal_pipe[1], &byte, 1);
  (void)written;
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
    while (::read(signal_pipe[0], bytes, sizeof bytes) > 0) {
    }
    close();
  });
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}
