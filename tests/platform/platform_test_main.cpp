// Test main of the platform tests: the program's own application object (whose notify
// shows escaping exceptions) on the offscreen platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/application.h"
#include "tests/support/modal_dialog.h"

// An exception that escapes an event handler unwinds through the toolkit's frames, which
// leaves the event it was delivering behind; the leak checker would fail the whole program
// for that, so it is off here (as for every test program).
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TorvaneApplication app(argc, argv);
  // A modal dialog no test expects fails that test instead of waiting for a user.
  torvane_test::GuardAgainstUnexpectedModals(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
