// The controls a window keeps to itself, found by their object names as the tests drive
// them: the same control the user clicks, without the window making it public.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

// The child of `window` of this type and object name (the first found); a test that asks
// for one the window does not have fails, and gets null.
template <typename Control>
Control* ControlOf(const QObject& window, const char* name) {
  auto* control = window.findChild<Control*>(QString::fromLatin1(name));
  EXPECT_NE(control, nullptr) << "no control named " << name;
  return control;
}

template <typename Control>
Control* ControlOf(const QObject* window, const char* name) {
  return ControlOf<Control>(*window, name);
}
