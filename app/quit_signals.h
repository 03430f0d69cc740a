// Ending the program on the desktop's requests: SIGTERM (log-out, shut-down, kill),
// SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal went away) take the main window's
// own close path, so the settings, the mailbox counts among them, are saved as at "Exit".
#pragma once

#include <chrono>
#include <functional>

class QObject;

// Installs the handlers. A signal only writes a byte into a pipe; `close` then runs on the
// main thread from the event loop. The notifier is owned by `owner`.
void CloseOnQuitSignals(QObject* owner, std::function<void()> close);

// A watchdog for the handlers above: whatever the main thread is doing, the process ends
// `to_start` after the first quit signal when `close` has not started by then (the main
// thread is held), and `to_finish` after it in any case. The store is written so that an
// end at any moment loses nothing it had taken up.
void EndAfterQuitSignal(std::chrono::milliseconds to_start, std::chrono::milliseconds to_finish);
