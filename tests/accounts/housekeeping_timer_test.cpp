// The main window's housekeeping timer: its tick ages out the accounts' old spam once per
// program run, and a failure is shown by the application and stops the timer.
#include <gtest/gtest.h>
#include <QCoreApplication>

#include "mainwindow/main_window.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/time_stamp.h"
#include "tests/mainwindow/program_folder_fixture.h"
#include "tests/support/sample_record.h"
#include "tests/support/wait_until.h"
#include "tests/support/window_controls.h"

namespace {

// Fixture with one account, "work", whose spam aging is switched on with AutoDeleteSpamInterVal 2;
// in the first test a record three days old goes and one an hour old stays.
class HousekeepingTimerTest : public ProgramFolderFixture {
 protected:
  void SetUp() override {
    ProgramFolderFixture::SetUp();
    WriteSettings([](SettingsStore& s) {
      s.WriteInteger("MailUserCount", 0);
      s.WriteString("MailUser/0/AccountName", "work");
      s.WriteInteger("AutoDeleteSpam", 1);
      s.WriteInteger("AutoDeleteSpamInterVal", 2);
    });
  }

  std::string Index() const { return AccountIndexFilePath(folder_.toStdString(), "work"); }

  // Builds one index line for a message in the SPAM folder whose UnixTime is age_minutes before
  // now, counted in minutes since 1970; for example, 3 * 1440 gives 4320 minutes, three days back.
  std::string SpamRecord(const std::string& id, std::int32_t age_minutes) const {
    TIndexRecord record = torvane_test::SampleRecord();
    record.Folder = "SPAM";
    record.MessageID = id;
    record.UIDL = "UID" + id;
    record.InternalID = "No Hash String";
    record.Subject = "Offer";
    record.SenderText = "spam@spam.example";
    record.ReplyTo = "EMPTY";
    record.To = "me@x.org";
    record.UnixTime = std::to_string(MinutesSince1970() - age_minutes);
    record.DeleteFromServer = "1";
    CompleteRecordFileNames(record, MessageStoreFolder(folder_.toStdString(), "work") + id, false,
                            0);
    return BuildRecordLine(record);
  }

  // Lets the timer fire through the event loop, as it does in the program.
  void FireTimer(MainWindow& form) {
    // start(0) lets the tick run on the next pass of the event loop; the wait ends once the tick
    // has set IdleRunning, and processEvents then runs what the tick queued.
    ControlOf<QTimer>(form, "housekeepingTimer")->start(0);
    torvane_test::WaitUntilProcessing(
        [&] { return form.Settings().ReadInteger("IdleRunning", 0) != 0; });
    QCoreApplication::processEvents();
  }
};

TEST_F(HousekeepingTimerTest, TickRemovesOldSpamOnceAndWaitsAnHour) {
  const std::string young = SpamRecord("young", 60);
  WriteLineFile(Index(), {SpamRecord("old", 3 * 1440), young});
  MainWindow& form = StartMainWindow();
  // Before any tick the interval is two minutes (120000 ms); after a successful tick it becomes
  // one hour (3600000 ms).
  EXPECT_EQ(ControlOf<QTimer>(form, "housekeepingTimer")->interval(), 120000);
  FireTimer(form);
  EXPECT_EQ(ReadLineFile(Index()).value(), std::vector<std::string>{young});
  EXPECT_EQ(form.Settings().ReadInteger("IdleRunning", 0), 1);
  EXPECT_TRUE(ControlOf<QTimer>(form, "housekeepingTimer")->isActive());
  EXPECT_EQ(ControlOf<QTimer>(form, "housekeepingTimer")->interval(), 3600000);
  // The mail index lock must be released again, or later work on the index would find it held.
  EXPECT_FALSE(form.MailIndexLock().Held());
  EXPECT_TRUE(dialogs_->Messages().isEmpty());
}

TEST_F(HousekeepingTimerTest, BrokenIndexIsShownAndStopsTheTimer) {
  // A line with empty fields around "broken" cannot be read as a record, so the tick fails: one
  // message is shown, the timer stops and the lock is still released.
  WriteLineFile(Index(), {"SPAM;;;;;broken;;;;;"});
  MainWindow& form = StartMainWindow();
  FireTimer(form);
  EXPECT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_FALSE(ControlOf<QTimer>(form, "housekeepingTimer")->isActive());
  EXPECT_FALSE(form.MailIndexLock().Held());
}

}  // namespace
