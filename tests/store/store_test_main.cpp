// Test main for the store's tests: a core application object only (the index lock serves
// synchronous calls on the main thread), no windows.
#include <gtest/gtest.h>

#include <QCoreApplication>

extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
