/*
 * Tests a tray icon that, depending on whether a tray is available, either hides its window into
 * the tray or minimizes it, and that cycles through an image list on a timer. Also tests saving
 * and restoring a window's placement through a settings store under a per-window name. The
 * placement tests cover a plain round trip, a framed window keeping its position across runs,
 * hand-damaged values, and a maximized window keeping its normal place.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <thread>

#include "platform/tray_icon.h"
#include "platform/window_placement.h"
#include "store/settings_store.h"

namespace {

// Builds count solid 16x16 icons whose hue steps by 60 degrees, so each differs; for example,
// count 3 gives hues 0, 60 and 120.
std::vector<QIcon> Images(int count) {
  std::vector<QIcon> icons;
  for (int i = 0; i < count; ++i) {
    QPixmap p(16, 16);
    p.fill(QColor::fromHsv(i * 60, 200, 200));
    icons.emplace_back(p);
  }
  return icons;
}

class TrayIconTest : public ::testing::TestWithParam<bool> {
 protected:
  // Forces tray availability from the test parameter; TearDown passes nullopt so later tests see
  // the platform's own answer again.
  void SetUp() override { TrayIcon::SetTrayAvailableOverride(GetParam()); }
  void TearDown() override { TrayIcon::SetTrayAvailableOverride(std::nullopt); }
};

TEST_P(TrayIconTest, HidingGoesToTheTrayOrMinimizes) {
  QWidget window;
  window.show();
  TrayIcon tray(&window);
  tray.HideMainForm();
  QCoreApplication::processEvents();
  // With a tray the window is hidden; without one, minimizing is the only way it leaves the
  // screen.
  if (GetParam()) {
    EXPECT_FALSE(window.isVisible());
  } else {
    EXPECT_TRUE(window.isMinimized());
  }
  tray.ShowMainForm();
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTray, TrayIconTest, ::testing::Bool());

TEST(TrayIconCycleTest, CyclesEvery400msUntilStopped) {
  QWidget window;
  TrayIcon tray(&window);
  tray.SetImageList(Images(3), 0);
  EXPECT_EQ(tray.CycleInterval(), 400);
  EXPECT_FALSE(tray.CycleImages());
  tray.SetCycleImages(true);
  EXPECT_TRUE(tray.CycleImages());
  QElapsedTimer timer;
  timer.start();
  std::vector<int> seen{tray.ImageIndex()};
  // Polls events in 20 ms slices and records each index change until four indices are seen or 10 s
  // pass; at 400 ms per step, the sequence 0, 1, 2, 0 needs about 1.2 s.
  while (seen.size() < 4 && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (tray.ImageIndex() != seen.back()) seen.push_back(tray.ImageIndex());
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0}));  // wraps around
  tray.SetCycleImages(false);
  tray.SetImageList(Images(1), 0);
  EXPECT_FALSE(tray.CycleImages());
  EXPECT_EQ(tray.ImageIndex(), 0);
  // With a one-image list, index 5 is clamped to the last valid index, 0.
  tray.SetImageIndex(5);  // out of range is clamped, never past the list
  EXPECT_EQ(tray.ImageIndex(), 0);
}

TEST(WindowPlacementTest, RoundTripThroughTheStore) {
  SettingsStore store;
  QWidget window;
  EXPECT_FALSE(RestoreWindowPlacement(store, "TForm8", &window));
  window.setGeometry(120, 80, 640, 480);
  SaveWindowPlacement(store, "TForm8", &window);
  QWidget again;
  ASSERT_TRUE(RestoreWindowPlacement(store, "TForm8", &again));
  EXPECT_EQ(again.size(), QSize(640, 480));
  EXPECT_EQ(again.pos(), window.pos());
  QWidget size_only;
  size_only.move(5, 6);
  // The false argument restores only the size, so the earlier move to (5, 6) must survive.
  ASSERT_TRUE(RestoreWindowPlacement(store, "TForm8", &size_only, false));
  EXPECT_EQ(size_only.size(), QSize(640, 480));
  EXPECT_EQ(size_only.pos(), QPoint(5, 6));
}

// A shown window has a frame (the offscreen platform draws a thin one, a window manager a
// title bar): what is saved and put back is the same position, so a window opened and
// closed again and again stays where it was.
TEST(WindowPlacementTest, AShownWindowStaysWhereItWasRunAfterRun) {
  SettingsStore store;
  QPoint first;
  for (int run = 0; run < 3; ++run) {
    QWidget window;
    // The first run finds nothing saved and sets the geometry by hand; later runs take it from the
    // store.
    if (!RestoreWindowPlacement(store, "TForm1", &window)) window.setGeometry(200, 150, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    if (run == 0) {
      first = window.pos();
      // Without a frame, pos and the geometry's top-left coincide, and the test could not tell a
      // frame-offset drift apart from a correct restore.
      ASSERT_NE(window.geometry().topLeft(), window.pos()) << "the platform draws no frame";
    }
    EXPECT_EQ(window.pos(), first) << "run " << run;
    EXPECT_EQ(window.size(), QSize(400, 300)) << "run " << run;
    SaveWindowPlacement(store, "TForm1", &window);
  }
}

// A hand-edited placement that is no number is as if none were saved: the window opens.
TEST(WindowPlacementTest, ADamagedPlacementIsIgnored) {
  SettingsStore store;
  store.WriteInteger("Windows/TForm8/Width", 300);
  store.WriteInteger("Windows/TForm8/Height", 200);
  store.WriteString("Windows/TForm8/Left", "left");
  QWidget window;
  window.resize(100, 80);
  EXPECT_FALSE(RestoreWindowPlacement(store, "TForm8", &window));
  EXPECT_EQ(window.size(), QSize(100, 80));
  store.WriteInteger("Windows/TForm8/Left", 10);
  // A top of two billion is still accepted as a number, but the restored window must not land that
  // far down.
  store.WriteInteger("Windows/TForm8/Top", 2000000000);
  EXPECT_TRUE(RestoreWindowPlacement(store, "TForm8", &window));
  EXPECT_EQ(window.size(), QSize(300, 200));
  EXPECT_LE(window.y(), 1 << 20);
}

// A maximized window keeps its normal place the same way.
TEST(WindowPlacementTest, AMaximizedWindowKeepsItsNormalPlace) {
  SettingsStore store;
  QPoint normal_position;
  {
    QWidget window;
    window.setGeometry(200, 150, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    normal_position = window.pos();
    window.showMaximized();
    QTRY_VERIFY(window.isMaximized());
    SaveWindowPlacement(store, "TForm1", &window);
  }
  EXPECT_EQ(store.ReadInteger("Windows/TForm1/Maximized", 0), 1);
  QWidget again;
  ASSERT_TRUE(RestoreWindowPlacement(store, "TForm1", &again));
  // Clears the maximized state taken from the store, so the shown window sits at its normal place,
  // which must match the position seen before maximizing.
  again.setWindowState(again.windowState() & ~Qt::WindowMaximized);
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  EXPECT_EQ(again.pos(), normal_position);
}

}  // namespace
