// Test main for tests that need an application object: runs on the offscreen platform so that
// real windows can be created, shown and driven without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/application.h"
#include "platform/dialogs.h"
#include "tests/support/modal_dialog.h"

// Qt and fontconfig keep caches for the life of the process that the leak checker would
// report; memory errors and undefined behaviour still fail a test.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The program's own application object, so an exception escaping a handler in a window
  // test goes to the exception box as it does in the program.
  TorvaneApplication app(argc, argv);
  // No test may block on a real dialog: unless a test scripts its own answers, every
  // question is recorded and answered with its cancel button.
  SetDialogs(std::make_unique<ScriptedDialogs>());
  // Nor wait inside a modal dialog it did not expect.
  torvane_test::GuardAgainstUnexpectedModals(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
