// The real program killed during its checks: it is started on a program folder whose
// account reads a dovecot mailbox, killed with SIGKILL at seeded random moments and
// started again, once leaving mail on the server and once deleting it there. After every
// kill the index splits into its fields, no message is stored twice, every record's files
// are complete, and no message has left the server without being stored. At the end every
// message is stored exactly once, and SIGTERM ends the program through its own shut-down,
// which saves the counts of its last check.
//
// The number of rounds, of messages, the seed and the latest kill moment come from
// TORVANE_KILL_ROUNDS, TORVANE_KILL_MESSAGES, TORVANE_KILL_SEED and TORVANE_KILL_LONGEST_MS
// (small numbers by default, for CI). With deletion, the last run empties the server in any
// case, also where no kill happened to store anything.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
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

int FromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// Message k: a plain text of a few kilobytes, every fifth one with an attachment.
const torvane_test::NumberedMailbox kMailbox{"kill.test", 20, 7, 5};

class KillDuringCheckTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const std::string missing = DovecotPop3Server::MissingReason();
    if (!missing.empty()) GTEST_SKIP() << missing;
    count_ = FromEnvironment("TORVANE_KILL_MESSAGES", 200);
    rounds_ = FromEnvironment("TORVANE_KILL_ROUNDS", 6);
    seed_ = FromEnvironment("TORVANE_KILL_SEED", 1);
    for (int k = 0; k < count_; ++k) texts_.push_back(kMailbox.MessageText(k));
    server_.Start(texts_);
    const bool leave = GetParam();
    torvane_test::WriteOneAccountSettings(
        home_.Path(), {"kill", server_.Port(), server_.User(), server_.Password(), 20, 1,
                       leave ? 1 : 0, leave ? 1 : 0});
    std::filesystem::create_directories(home_.Path() / "MAIL");
  }

  void StartProgram() {
    program_.Start({TORVANE_PROGRAM, "--home", home_.Path().string()},
                   {"QT_QPA_PLATFORM=offscreen"}, home_.Path() / "program.log");
  }

  std::string Index() const { return AccountIndexFilePath(home_.Path().string(), "kill"); }

  // The records by Message-ID; fails the test on a record that does not split, a message
  // stored twice or files that are not complete.
  std::map<std::string, TIndexRecord> CheckStore(const std::string& when) {
    std::map<std::string, TIndexRecord> stored;
    IndexLock busy;
    TBrkApart splitter;
    for (const std::string& line : LoadIndexLines(busy, Index())) {
      TIndexRecord record;
      try {
        record = ParseRecordLine(splitter, line);
      } catch (const std::exception& e) {
        ADD_FAILURE() << when << ": a record does not split: " << line;
        continue;
      }
      EXPECT_EQ(stored.count(record.MessageID), 0u)
          << when << ": stored twice " << record.MessageID;
      stored[record.MessageID] = record;
      const int k = std::atoi(record.MessageID.c_str() + 4);
      const auto body = ReadLineFile(record.MessageFileName);
      EXPECT_TRUE(body.has_value()) << when << ": no body for " << record.MessageID;
      if (body && k % 5 != 0) {
        EXPECT_EQ(*body, kMailbox.BodyLines(k)) << when << ": " << record.MessageID;
      }
      const auto header = ReadLineFile(record.HeaderFileName);
      EXPECT_TRUE(header && !header->empty()) << when << ": no header for " << record.MessageID;
      if (k % 5 == 0) {
        EXPECT_EQ(record.FileCount, "1") << when << ": " << record.MessageID;
        const auto listed = ReadLineFile(record.AttachList);
        EXPECT_TRUE(listed && listed->size() == 1) << when << ": " << record.MessageID;
        if (listed && listed->size() == 1) {
          EXPECT_EQ(ReadWholeFile((*listed)[0]).size(), 10u) << when << ": " << (*listed)[0];
        }
      }
    }
    // Nothing has left the server that is not stored.
    std::set<std::string> on_server;
    for (const std::string& text : server_.MessageTexts())
      on_server.insert(torvane_test::MessageIdInText(text));
    for (int k = 0; k < count_; ++k) {
      EXPECT_TRUE(on_server.count(kMailbox.MessageId(k)) > 0 ||
                  stored.count(kMailbox.MessageId(k)) > 0)
          << when << ": " << kMailbox.MessageId(k) << " was deleted on the server unstored";
    }
    return stored;
  }

  ScratchDir home_{"torvane-kill"};
  DovecotPop3Server server_;
  ChildProcess program_;
  std::vector<std::string> texts_;
  int count_ = 0;
  int rounds_ = 0;
  int seed_ = 1;
};

TEST_P(KillDuringCheckTest, EveryMessageIsStoredOnceWithCompleteFiles) {
  std::mt19937 random(static_cast<unsigned>(seed_) * 2 + (GetParam() ? 1 : 0));
  // Moments from the program's start-up (before anything is stored) to well into its first
  // walks.
  const int longest = std::max(5, FromEnvironment("TORVANE_KILL_LONGEST_MS", 600));
  std::uniform_int_distribution<int> moment(5, longest);
  for (int round = 0; round < rounds_; ++round) {
    StartProgram();
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    ::kill(program_.Pid(), SIGKILL);
    program_.Stop();
    const std::size_t stored = CheckStore("after kill " + std::to_string(round + 1)).size();
    std::printf("after kill %d: %zu of %d stored, %zu on the server\n", round + 1, stored, count_,
                server_.StoredMessageCount());
    if (HasFailure()) return;
  }

  // The last run completes: every message stored, and with deletion the server empty.
  StartProgram();
  const bool leave = GetParam();
  // What is still missing after the bound is reported by the checks below.
  torvane_test::WaitUntilPolling(
      [&]() {
        IndexLock busy;
        const std::size_t records = LoadIndexLines(busy, Index()).size();
        return records == static_cast<std::size_t>(count_) &&
               (leave || server_.StoredMessageCount() == 0);
      },
      std::chrono::seconds(180), std::chrono::milliseconds(100));
  // Let a check finish its counts: the check writes them before it logs out, so one more
  // log-out at the server than now is a check that ended after every message was stored.
  // Then the program is ended as a desktop log-out does.
  const auto logouts = [this]() {
    const std::string log = server_.Log();
    std::size_t count = 0;
    for (std::size_t at = log.find("Logged out"); at != std::string::npos;
         at = log.find("Logged out", at + 1)) {
      ++count;
    }
    return count;
  };
  const std::size_t logouts_before = logouts();
  ASSERT_TRUE(torvane_test::WaitUntilPolling([&] { return logouts() > logouts_before; },
                                             std::chrono::seconds(120),
                                             std::chrono::milliseconds(20)))
      << "no check ended after the last message was stored:\n"
      << server_.Log();
  program_.Stop(std::chrono::seconds(30));
  const std::map<std::string, TIndexRecord> stored = CheckStore("at the end");
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(count_));
  if (!leave) {
    EXPECT_EQ(server_.StoredMessageCount(), 0u);
  }
  SettingsStore settings;
  settings.SetFileName(QString::fromStdString((home_.Path() / "Torvane.cfg").string()));
  settings.LoadFile();
  // The counts of the last check reached the settings file through the shut-down.
  if (leave) {
    EXPECT_EQ(settings.ReadInteger("MailUser/0/ServerMsgCount", -1), count_);
  }
  EXPECT_GE(settings.ReadInteger("MailUser/0/MailBoxSize", -1), 0);
}

INSTANTIATE_TEST_SUITE_P(Server, KillDuringCheckTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("LeavingMail") : "DeletingMail";
                         });

}  // namespace
