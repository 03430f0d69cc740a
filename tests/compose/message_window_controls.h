// The message window's controls for the compose tests: the window keeps them private, so
// a test finds each by its object name, as the window's own user interface names it.
#pragma once

#include <QLatin1String>
#include <QObject>
#include <QWidget>

#include <gtest/gtest.h>

// The control of `window` named `object_name`; a missing one fails the test that asks.
template <typename Control>
Control* ControlOf(const QObject* window, const char* object_name) {
  Control* control = window->findChild<Control*>(QLatin1String(object_name));
  EXPECT_NE(control, nullptr) << "the window has no " << object_name;
  return control;
}

template <typename Control>
Control* ControlOf(const QObject& window, const char* object_name) {
  return ControlOf<Control>(&window, object_name);
}
