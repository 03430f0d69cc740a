// The new-mail signals on the real main window: the account node's images, the tray
// animation, and the wave timer with its player (muted).
#include <gtest/gtest.h>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include "../mainwindow/program_folder_fixture.h"
#include "accounts/new_mail_signals.h"
#include "platform/sound.h"
#include "tests/support/window_controls.h"

namespace {

// Fixture on the real main window with two accounts; the wave file is a four-byte "RIFF" file,
// which is enough for the player to count a play while muted.
class NewMailSignalsTest : public ProgramFolderFixture {
 protected:
  void SetUp() override {
    ProgramFolderFixture::SetUp();
    // The mute is set through a static call, so it outlasts the test unless TearDown clears it.
    WavePlayer::SetMuted(true);
    wave_ = folder_ + "ding.wav";
    QFile file(wave_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("RIFF");
  }
  void TearDown() override {
    WavePlayer::SetMuted(false);
    ProgramFolderFixture::TearDown();
  }

  // Account 1, "work", gets a wave file and a WaveInterval of 30, which the timer turns into 30000
  // ms; `more` runs after these keys, so it can override them or add others.
  MainWindow& Start(const std::function<void(SettingsStore&)>& more = {}) {
    WriteSettings([&](SettingsStore& s) {
      s.WriteInteger("MailUserCount", 1);
      s.WriteString("MailUser/0/AccountName", "home");
      s.WriteString("MailUser/1/AccountName", "work");
      s.WriteInteger("MailUser/1/RadioNumber", 1);
      s.WriteString("MailUser/1/WaveFile", wave_);
      s.WriteInteger("MailUser/1/WaveInterval", 30);
      if (more) more(s);
    });
    return StartMainWindow();
  }

  // One wave tick of account 1.
  std::function<void()> Tick(MainWindow& form) {
    // The closure keeps references to the form and to this fixture's timer and player, so it must
    // not outlive either.
    return [&form, this]() { WaveTick(form, 1, timer_, player_); };
  }

  QString wave_;
  QTimer timer_;
  WavePlayer player_;
};

TEST_F(NewMailSignalsTest, NodeFoundByNameNotByPosition) {
  MainWindow& form = Start();
  form.Settings().WriteString("MailUser/1/AccountName", "home");
  // Both nodes are called "home" now: the first one is the account's node.
  ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(1)->setText(0, "home");
  // After the rename, both nodes carry "home"; image 12 goes to the first node, and the second
  // keeps 155, the image a node without new mail shows in these tests.
  SetAccountImage(form, 1, 12);
  EXPECT_EQ(MainWindow::NodeImage(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(0)),
            12);
  EXPECT_EQ(MainWindow::NodeImage(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(1)),
            155);
  form.Settings().WriteString("MailUser/1/AccountName", "nobody");
  SetAccountImage(form, 1, 13);  // no node carries the name: nothing changes
  EXPECT_EQ(MainWindow::NodeImage(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(0)),
            12);
}

TEST_F(NewMailSignalsTest, CheckWithNewMailStartsTheWaveAtOnce) {
  MainWindow& form = Start([](SettingsStore& s) { s.WriteInteger("MailUser/1/NewMail", 1); });
  // When a check fetched mail and NewMail is set, the call returns true, plays the wave at once
  // and starts the timer at 30 * 1000 ms.
  EXPECT_TRUE(EndOfCheckSignals(form, 1, true, timer_, Tick(form)));
  EXPECT_TRUE(ControlOf<TrayIcon>(form, "trayIcon")->CycleImages());
  EXPECT_TRUE(timer_.isActive());
  EXPECT_EQ(timer_.interval(), 30000);
  EXPECT_EQ(player_.PlayCount(), 1);
  SignalNewMail(form, 1);
  EXPECT_EQ(MainWindow::NodeImage(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(1)),
            154);
  EXPECT_EQ(MainWindow::NodeImage(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(0)),
            155);

  // A later check changes the interval of the running timer and plays nothing at once.
  form.Settings().WriteInteger("MailUser/1/WaveInterval", 10);
  // The timer is already running, so only its interval changes, to 10 * 1000 ms.
  EndOfCheckSignals(form, 1, true, timer_, Tick(form));
  EXPECT_EQ(timer_.interval(), 10000);
  EXPECT_EQ(player_.PlayCount(), 1);

  // The user reads the mail: the next tick turns the timer off.
  form.Settings().WriteInteger("MailUser/1/NewMail", 0);
  // With NewMail cleared, the tick stops the timer and plays nothing.
  WaveTick(form, 1, timer_, player_);
  EXPECT_FALSE(timer_.isActive());
  EXPECT_EQ(player_.PlayCount(), 1);
}

TEST_F(NewMailSignalsTest, NothingFetchedAndNothingWaitingSignalsNothing) {
  MainWindow& form = Start();
  // Nothing was fetched and NewMail is unset, so the call returns false and nothing changes.
  EXPECT_FALSE(EndOfCheckSignals(form, 1, false, timer_, Tick(form)));
  SignalNewMail(form, 1);
  EXPECT_FALSE(ControlOf<TrayIcon>(form, "trayIcon")->CycleImages());
  EXPECT_FALSE(timer_.isActive());
  EXPECT_EQ(MainWindow::NodeImage(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(1)),
            155);
}

TEST_F(NewMailSignalsTest, MailStillWaitingAnimatesTheTrayButStartsNoWave) {
  MainWindow& form = Start([](SettingsStore& s) { s.WriteInteger("MailUser/1/NewMail", 1); });
  // Mail still waiting returns true and animates the tray; SignalNewMail sets image 154, but with
  // nothing fetched no wave timer starts.
  EXPECT_TRUE(EndOfCheckSignals(form, 1, false, timer_, Tick(form)));
  SignalNewMail(form, 1);
  EXPECT_TRUE(ControlOf<TrayIcon>(form, "trayIcon")->CycleImages());
  EXPECT_FALSE(timer_.isActive());
  EXPECT_EQ(player_.PlayCount(), 0);
  EXPECT_EQ(MainWindow::NodeImage(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(1)),
            154);
}

TEST_F(NewMailSignalsTest, RunWaveOncePlaysOnceAndStops) {
  MainWindow& form = Start([](SettingsStore& s) {
    s.WriteInteger("MailUser/1/NewMail", 1);
    s.WriteInteger("MailUser/1/RunWaveOnce", 1);
  });
  // With RunWaveOnce, each check plays once and leaves the timer stopped, so two checks give two
  // plays.
  EndOfCheckSignals(form, 1, true, timer_, Tick(form));
  EXPECT_EQ(player_.PlayCount(), 1);
  EXPECT_FALSE(timer_.isActive());
  EndOfCheckSignals(form, 1, true, timer_, Tick(form));
  EXPECT_EQ(player_.PlayCount(), 2);
}

TEST_F(NewMailSignalsTest, PlayWavesMinimizedPlaysOnlyWhileHidden) {
  MainWindow& form = Start([](SettingsStore& s) {
    s.WriteInteger("MailUser/1/NewMail", 1);
    s.WriteInteger("PlayWavesMinimized", 1);
  });
  ASSERT_FALSE(form.IsHiddenToTray());
  // While the window is visible, nothing plays, but the timer keeps ticking; once the window is
  // hidden to the tray, the next tick plays.
  EndOfCheckSignals(form, 1, true, timer_, Tick(form));
  EXPECT_EQ(player_.PlayCount(), 0);
  EXPECT_TRUE(timer_.isActive());  // keeps ticking meanwhile
  form.HideToTray();
  WaveTick(form, 1, timer_, player_);
  EXPECT_EQ(player_.PlayCount(), 1);
}

TEST_F(NewMailSignalsTest, MissingOrEmptyWaveFilePlaysNothing) {
  // An empty path, a missing file and a directory all make Play return false and leave the count
  // at zero.
  for (const QString& path : {QString(), folder_ + "missing.wav", folder_}) {
    WavePlayer player;
    EXPECT_FALSE(player.Play(path));
    EXPECT_EQ(player.PlayCount(), 0);
  }
}

}  // namespace
