// Two starts of the real program on one program folder: only one of them runs. Both are
// started at once on a folder whose account reads a dovecot mailbox; one ends at once,
// saying so, and the mailbox is stored exactly once by the other. A later start on the
// same folder asks the running program to come to the front and ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/record_splitter.h"
#include "store/settings_store.h"
#include "tests/support/program_mailbox.h"
#include "tests/support/real_servers.h"
#include "tests/support/wait_until.h"

namespace {

using torvane_test::ChildProcess;
using torvane_test::DovecotPop3Server;
using torvane_test::ScratchDir;

std::string MessageText(int k) {
  return "From: Sender <sender@one.test>\nTo: testuser@one.test\nSubject: Message " +
         std::to_string(k) + "\nMessage-ID: <msg" + std::to_string(k) +
         "@one.test>\nDate: Mon, 7 Dec 2026 10:30:00 +0000\n\nBody of message " +
         std::to_string(k) + ".\n";
}

class OneProgramPerFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = DovecotPop3Server::MissingReason();
    if (!missing.empty()) GTEST_SKIP() << missing;
    std::vector<std::string> texts;
    for (int k = 0; k < kCount; ++k) texts.push_back(MessageText(k));
    server_.Start(texts);
    torvane_test::WriteOneAccountSettings(
        home_.Path(), {"one", server_.Port(), server_.User(), server_.Password()});
    std::filesystem::create_directories(home_.Path() / "MAIL");
  }

  void Start(ChildProcess& program, const std::string& log) {
    program.Start({TORVANE_PROGRAM, "--home", home_.Path().string()}, {"QT_QPA_PLATFORM=offscreen"},
                  home_.Path() / log);
  }

  std::vector<std::string> IndexLines() {
    IndexLock busy;
    return LoadIndexLines(busy, AccountIndexFilePath(home_.Path().string(), "one"));
  }

  static constexpr int kCount = 60;
  ScratchDir home_{"torvane-one"};
  DovecotPop3Server server_;
};

TEST_F(OneProgramPerFolderTest, ASecondStartEndsAndTheMailIsStoredOnce) {
  ChildProcess first;
  ChildProcess second;
  Start(first, "first.log");
  Start(second, "second.log");
  // One of the two ends on its own.
  ASSERT_TRUE(
      torvane_test::WaitUntilPolling([&]() { return !first.Running() || !second.Running(); },
                                     std::chrono::seconds(60), std::chrono::milliseconds(20)));
  ChildProcess& running = first.Running() ? first : second;
  const std::string ended_log =
      torvane_test::ReadWholeFile(home_.Path() / (first.Running() ? "second.log" : "first.log"));
  EXPECT_NE(ended_log.find("Torvane is already running on the program folder"), std::string::npos)
      << ended_log;
  ASSERT_TRUE(running.Running());

  ASSERT_TRUE(torvane_test::WaitUntilPolling(
      [&]() { return IndexLines().size() >= static_cast<std::size_t>(kCount); },
      std::chrono::seconds(120), std::chrono::milliseconds(50)));

  // A later start brings the running program to the front and ends.
  ChildProcess third;
  Start(third, "third.log");
  ASSERT_TRUE(torvane_test::WaitUntilPolling(
      [&]() { return !third.Running(); }, std::chrono::seconds(60), std::chrono::milliseconds(20)));
  const std::string third_log = torvane_test::ReadWholeFile(home_.Path() / "third.log");
  EXPECT_NE(third_log.find("it was brought to the front"), std::string::npos) << third_log;
  EXPECT_TRUE(running.Running());

  running.Stop(std::chrono::seconds(30));
  const std::vector<std::string> lines = IndexLines();
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kCount));
  std::set<std::string> ids;
  TBrkApart splitter;
  for (const std::string& line : lines) ids.insert(ParseRecordLine(splitter, line).MessageID);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCount));
}

TEST_F(OneProgramPerFolderTest, TheLockGoesWithAKilledProgram) {
  ChildProcess program;
  Start(program, "first.log");
  const std::string lock = (home_.Path() / "Torvane.lock").string();
  auto held = [&]() {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return taken;
  };
  ASSERT_TRUE(torvane_test::WaitUntilPolling(held, std::chrono::seconds(60),
                                             std::chrono::milliseconds(20)));
  ::kill(program.Pid(), SIGKILL);
  program.Stop();
  EXPECT_FALSE(held());
}

}  // namespace
