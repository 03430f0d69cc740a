/*
 * Checks the window-placement helpers and forms. ClampToWorkArea and NearestScreen are tested as
 * pure geometry on hand-built rectangles. WorkAreaDialog is shown for real, so Show and ShowModal
 * can be seen pulling it into the area WorkAreaNear reports. TaskbarDialog is checked as a
 * top-level window tied to an owner, and WindowRegistry as a fixed set of numbered places.
 */
#include "platform/base_forms.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

#include <stdexcept>

#include "platform/window_registry.h"

namespace {

struct ClampCase {
  const char* name;
  QRect window;
  QRect work;
  QPoint expected;
};

class ClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ClampTest, MovesIntoTheWorkArea) {
  EXPECT_EQ(ClampToWorkArea(GetParam().window, GetParam().work), GetParam().expected);
}

// Work area of a 1920 x 1080 screen with a 40-pixel panel at the bottom.
const QRect kWork(0, 0, 1920, 1040);

// For PastTheRightEdge, 1500 + 800 = 2300 overshoots 1920, so x becomes 1920 - 800 = 1120;
// UnderThePanel gives 1040 - 600 = 440; on the second screen x is 3840 - 400 = 3440 and y is 1050
// - 300 = 750; a window larger than the area goes to the area's top-left.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClampTest,
    ::testing::Values(
        ClampCase{"Inside", QRect(100, 100, 800, 600), kWork, QPoint(100, 100)},
        ClampCase{"PastTheRightEdge", QRect(1500, 100, 800, 600), kWork, QPoint(1120, 100)},
        ClampCase{"AboveTheTop", QRect(100, -50, 800, 600), kWork, QPoint(100, 0)},
        ClampCase{"UnderThePanel", QRect(100, 900, 800, 600), kWork, QPoint(100, 440)},
        ClampCase{"LeftOfTheScreen", QRect(-300, 100, 800, 600), kWork, QPoint(0, 100)},
        ClampCase{"LargerThanTheWorkArea", QRect(300, 200, 2500, 1500), kWork, QPoint(0, 0)},
        ClampCase{"SecondScreenWorkArea", QRect(3700, 900, 400, 300), QRect(1920, 0, 1920, 1050),
                  QPoint(3440, 750)},
        ClampCase{"WorkAreaWithPanelOnTheLeft", QRect(10, 10, 200, 100), QRect(64, 0, 1856, 1080),
                  QPoint(64, 10)}),
    [](const ::testing::TestParamInfo<ClampCase>& info) { return info.param.name; });

// The first window has 120 pixels on screen 0 and 680 on screen 1, so 1 wins; the second has 420
// against 380, so 0 wins.
TEST(NearestScreenTest, PicksTheScreenTheWindowMostlyLiesOn) {
  const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)};
  EXPECT_EQ(NearestScreen(QRect(1800, 100, 800, 600), screens), 1);  // mostly on the second
  EXPECT_EQ(NearestScreen(QRect(1500, 100, 800, 600), screens), 0);
  EXPECT_EQ(NearestScreen(QRect(5000, 100, 800, 600), screens), 1);  // on none: closest
  EXPECT_EQ(NearestScreen(QRect(-900, -900, 100, 100), screens), 0);
  EXPECT_EQ(NearestScreen(QRect(0, 0, 10, 10), {}), -1);
}

// The window starts to the right of and above the work area; after Show its frame must touch the
// area's right and top edges with its size unchanged.
TEST(WorkAreaDialogTest, ShowMovesTheWindowIntoTheWorkArea) {
  WorkAreaDialog form;
  form.resize(300, 200);
  const QRect work = WorkAreaNear(QRect(0, 0, 300, 200));
  ASSERT_FALSE(work.isEmpty());
  form.move(work.right() + 500, work.top() - 400);
  form.Show();
  QCoreApplication::processEvents();
  EXPECT_EQ(form.frameGeometry().right(), work.right());
  EXPECT_EQ(form.frameGeometry().top(), work.top());
  EXPECT_EQ(form.size(), QSize(300, 200));
  form.close();
}

// The nested zero-delay timers fire inside the loop ShowModal runs and record where the window
// appeared; the expected top is work.bottom() + 1 - height because QRect's bottom is the last
// pixel row.
TEST(WorkAreaDialogTest, ShowModalMovesFirstAndReturnsTheResult) {
  WorkAreaDialog form;
  form.resize(200, 100);
  const QRect work = WorkAreaNear(QRect(0, 0, 200, 100));
  form.move(work.left() - 1000, work.bottom() + 1000);
  QPoint shown_at;
  QTimer::singleShot(0, [&]() {
    QTimer::singleShot(0, [&]() {
      shown_at = form.frameGeometry().topLeft();
      form.done(7);
    });
  });
  EXPECT_EQ(form.ShowModal(), 7);
  EXPECT_EQ(shown_at, QPoint(work.left(), work.bottom() + 1 - form.frameGeometry().height()));
}

// The dialog is owned but not parented, so it stays shown when its owner minimizes; the QPointer
// going null after the inner scope shows that it is still destroyed with its owner.
TEST(TaskbarDialogTest, OwnTopLevelWindowThatStaysWhenTheMainWindowMinimizes) {
  QMainWindow main;
  main.show();
  auto* message = new TaskbarDialog(&main);
  EXPECT_EQ(message->parentWidget(), nullptr);  // not a child of the main window
  EXPECT_TRUE(message->isWindow());
  EXPECT_EQ(message->Owner(), &main);
  message->Show();
  main.showMinimized();
  QCoreApplication::processEvents();
  EXPECT_TRUE(message->isVisible());
  EXPECT_FALSE(message->isMinimized());
  delete message;
  // It goes with its owner.
  QPointer<TaskbarDialog> orphan;
  {
    QMainWindow gone;
    orphan = new TaskbarDialog(&gone);
  }
  EXPECT_TRUE(orphan.isNull());
}

// Clearing place 1 makes it the lowest free place, even though place 3 is free as well.
TEST(WindowRegistryTest, PlacesAndLowestFreePlace) {
  WindowRegistry registry(kMessageWindowLimit);
  QWidget a, b, c;
  EXPECT_EQ(registry.FirstFree(), 0);
  registry.Set(0, &a);
  registry.Set(1, &b);
  registry.Set(2, &c);
  EXPECT_EQ(registry.FirstFree(), 3);
  EXPECT_EQ(registry.Count(), 3);
  registry.Clear(1);  // window 1 closes
  EXPECT_EQ(registry.FirstFree(), 1);
  EXPECT_EQ(registry.Count(), 2);
  EXPECT_EQ(registry.PlaceOf(&c), 2);
  EXPECT_EQ(registry.PlaceOf(&b), -1);
  registry.ClearAll();
  EXPECT_EQ(registry.Count(), 0);
  EXPECT_EQ(registry[2], nullptr);
}

// Outside 0..kMessageWindowLimit-1, both Set and the index operator throw; a destroyed widget
// empties its place.
TEST(WindowRegistryTest, AllFiftyTakenAndOutsideTheRegistry) {
  WindowRegistry registry(kMessageWindowLimit);
  std::vector<std::unique_ptr<QWidget>> windows;
  for (int k = 0; k < kMessageWindowLimit; ++k) {
    windows.push_back(std::make_unique<QWidget>());
    registry.Set(k, windows.back().get());
  }
  EXPECT_EQ(registry.FirstFree(), -1);
  EXPECT_EQ(registry.Count(), kMessageWindowLimit);
  EXPECT_THROW(registry.Set(kMessageWindowLimit, windows[0].get()), std::out_of_range);
  EXPECT_THROW(registry[-1], std::out_of_range);
  // A destroyed window leaves its place empty rather than dangling.
  windows[10].reset();
  EXPECT_EQ(registry[10], nullptr);
  EXPECT_EQ(registry.FirstFree(), 10);
  EXPECT_EQ(registry.Count(), kMessageWindowLimit - 1);
}

}  // namespace
