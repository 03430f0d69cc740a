// The application object. An exception that escapes an event handler is shown in the
// exception box (through the dialog service) and the program goes on.
#pragma once

#include <QApplication>

#include <functional>

class TorvaneApplication : public QApplication {
  Q_OBJECT

 public:
  TorvaneApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Runs a start-up step; an exception that escapes it is shown and false is returned,
  // so the caller can end the program.
  static bool RunStartUp(const std::function<void()>& step);
  // Shows the text of the exception being handled in the exception box.
  static void ShowCurrentException();
  // Runs a command of a menu, key or mouse handler; an exception that escapes it is shown
  // in the exception box and the event loop goes on.
  static void RunShowingExceptions(const std::function<void()>& command);
};
