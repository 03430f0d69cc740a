/*
 * Runs the Qt application so that an exception escaping an event handler, a command or a start-up
 * step is shown in an error dialog instead of ending the program.
 */
#include "platform/application.h"

#include <exception>

#include "platform/dialogs.h"

TorvaneApplication::TorvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Torvane");
  setApplicationDisplayName("Torvane");
  setQuitOnLastWindowClosed(false);
}

bool TorvaneApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowCurrentException();
    return false;
  }
}

void TorvaneApplication::ShowCurrentException() {
  try {
    // Rethrows the exception being handled, so this may be called only inside a catch block.
    throw;
  } catch (const std::exception& e) {
    dialogs().ShowError(QString::fromUtf8(e.what()));
  } catch (...) {
    dialogs().ShowError("Unknown error");
  }
}

void TorvaneApplication::RunShowingExceptions(const std::function<void()>& command) {
  try {
    command();
  } catch (...) {
    ShowCurrentException();
  }
}

bool TorvaneApplication::RunStartUp(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (...) {
    ShowCurrentException();
    return false;
  }
}
