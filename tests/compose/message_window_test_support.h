// Support for the compose tests: the message window's controls (the window keeps them
// private, so a test finds each by its object name) and closing a main window's message
// windows after a test.
#pragma once

#include <QLatin1String>
#include <QObject>
#include <QWidget>

#include <gtest/gtest.h>

#include "compose/message_slots.h"
#include "compose/message_window.h"
#include "mainwindow/main_window.h"
#include "platform/window_registry.h"
#include "tests/support/window_controls.h"

// Frees every message window of `form` without its close prompt: each counts as filled.
inline void FreeMessageWindows(MainWindow& form) {
  for (int k = 0; k < form.MessageWindowRegistry().Capacity(); ++k) {
    if (MessageWindow* window = MessageWindowInSlot(form, k)) {
      window->MarkFilled();
      FreeMessageWindow(form, k);
    }
  }
}
