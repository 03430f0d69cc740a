// The real program's store after a power loss, on btrfs, ext4 and XFS: the program folder
// lies on a file system in a disk image mounted through a loop device; the program checks a
// dovecot mailbox, deleting known mail on the server. At a chosen moment the program is
// frozen and the image copied: what the file system had sent to its disk by then, which
// is what a power cut at that moment leaves at best (writes the file system still held
// are lost, as they are when the power goes). The program is then started on the copy,
// and every message must be on the server or stored whole (body, header, attachment),
// never neither.
//
// The moments: just after a check's QUIT made the server delete the messages stored by
// the check before it (a new message arrived meanwhile, so the mailbox was walked again),
// and just after the k-th record of the first check was written. A third kind of round
// takes the first moment and adds what a file system that wrote the store's journal out
// while a message arrived leaves: the journal's lines of the attachments being received
// (and not yet the line of the message's base name), though the message was stored since
// and its record names them; the start on the copy must keep those attachments.
// Needs root, loop devices and mkfs for each file system; a file system the machine
// cannot make or mount is skipped with the reason. The rounds per file system and the
// messages come from TORVANE_POWER_ROUNDS and TORVANE_POWER_MESSAGES (small numbers by
// default, for CI), the seed from TORVANE_POWER_SEED.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "store/mail_store.h"
#include "store/message_store.h"
#include "store/record_splitter.h"
#include "store/settings_store.h"
#include "tests/support/program_mailbox.h"
#include "tests/support/real_servers.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using torvane_test::ChildProcess;
using torvane_test::DovecotPop3Server;
using torvane_test::ScratchDir;

int FromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

bool RunCommand(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// A file system in a disk image, mounted through a loop device while the object lives.
class LoopMount {
 public:
  LoopMount(const std::string& type, const fs::path& image, const fs::path& at) : at_(at) {
    fs::create_directories(at);
    // A copy of a mounted XFS carries the same id as the original.
    const std::string options = type == "xfs" ? "loop,nouuid" : "loop";
    mounted_ = RunCommand("/usr/bin/mount -t " + type + " -o " + options + " " + Quoted(image) +
                          " " + Quoted(at));
  }
  ~LoopMount() { Unmount(); }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  bool Mounted() const { return mounted_; }
  void Unmount() {
    if (!mounted_) return;
    if (!RunCommand("/usr/bin/umount " + Quoted(at_)))
      RunCommand("/usr/bin/umount -l " + Quoted(at_));
    mounted_ = false;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// A fresh file system of this type in a sparse image; false when it cannot be made.
bool MakeImage(const std::string& type, const fs::path& image) {
  { std::ofstream create(image, std::ios::binary | std::ios::trunc); }
  // XFS wants at least 300 MB; the image stays sparse.
  fs::resize_file(image, 320u << 20);
  const std::string tool = "/usr/sbin/mkfs." + type;
  if (::access(tool.c_str(), X_OK) != 0) return false;
  const std::string force = type == "ext4" ? " -q -F " : " -q -f ";
  return RunCommand(tool + force + Quoted(image));
}

// Why the machine cannot run the test on this file system, or empty.
std::string MissingReason(const std::string& type) {
  if (::geteuid() != 0) return "loop mounts need root";
  const std::string dovecot = DovecotPop3Server::MissingReason();
  if (!dovecot.empty()) return dovecot;
  const std::string tool = "/usr/sbin/mkfs." + type;
  if (::access(tool.c_str(), X_OK) != 0) {
    return tool + " is missing (packages btrfs-progs, xfsprogs; run scripts/bootstrap)";
  }
  ScratchDir probe("torvane-power-probe");
  if (!MakeImage(type, probe.Path() / "probe.img")) return "mkfs." + type + " failed";
  LoopMount mount(type, probe.Path() / "probe.img", probe.Path() / "mnt");
  if (!mount.Mounted()) return "this machine cannot loop-mount " + type + " (no loop device?)";
  return {};
}

// Message k: a text of a few kilobytes, every third one with an attachment.
const torvane_test::NumberedMailbox kMailbox{"power.test", 30, 5, 3};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

class PowerLossTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string missing = MissingReason(GetParam());
    if (!missing.empty()) GTEST_SKIP() << GetParam() << ": " << missing;
    count_ = FromEnvironment("TORVANE_POWER_MESSAGES", 12);
    rounds_ = FromEnvironment("TORVANE_POWER_ROUNDS", 3);
  }

  void WriteSettings(const fs::path& home, int port) {
    torvane_test::WriteOneAccountSettings(home,
                                          {"power", port, "testuser", "secret123", 20, 1, 0, 0});
  }

  // Whether message k is stored whole under `home`: its record's body, header and
  // attachment as they were sent.
  static bool StoredWhole(const TIndexRecord& record, int k, std::string& why) {
    const auto body = ReadLineFile(record.MessageFileName);
    if (!body) {
      why = "no body";
      return false;
    }
    if (*body != kMailbox.BodyLines(k)) {
      why = "body of " + std::to_string(body->size()) + " lines";
      return false;
    }
    const auto header = ReadLineFile(record.HeaderFileName);
    if (!header || header->empty()) {
      why = "no header";
      return false;
    }
    if (!kMailbox.WithAttachment(k)) return true;
    const auto listed = ReadLineFile(record.AttachList);
    if (!listed || listed->size() != 1) {
      why = "no attachment list";
      return false;
    }
    std::error_code error;
    if (fs::file_size((*listed)[0], error) != 10 || error) {
      why = "attachment " + (*listed)[0] + " missing or cut";
      return false;
    }
    return true;
  }

  int count_ = 0;
  int rounds_ = 0;
};

TEST_P(PowerLossTest, EveryMessageIsOnTheServerOrStoredWhole) {
  const std::string type = GetParam();
  std::mt19937 random(static_cast<unsigned>(FromEnvironment("TORVANE_POWER_SEED", 1)));
  std::uniform_int_distribution<int> record_moment(1, count_);
  std::vector<std::string> texts;
  for (int k = 0; k < count_; ++k) texts.push_back(kMailbox.MessageText(k));

  for (int round = 0; round < rounds_; ++round) {
    // Rounds 1, 4, ...: the moment the server has deleted what an earlier check stored;
    // rounds 2, 5, ...: the moment the k-th record is written; rounds 3, 6, ...: the first
    // moment, with the journal's lines of a commit during a message's arrival.
    const bool journal_of_arrival = round % 3 == 2;
    const bool after_deletion = round % 3 != 1;
    const int records_wanted = record_moment(random);
    const std::string when =
        type + " round " + std::to_string(round + 1) +
        (journal_of_arrival ? " (after the server deleted, journal written out during an arrival)"
         : after_deletion   ? " (after the server deleted)"
                            : " (after record " + std::to_string(records_wanted) + ")");
    ScratchDir work("torvane-power");
    const fs::path image = work.Path() / "disk.img";
    const fs::path copy = work.Path() / "copy.img";
    ASSERT_TRUE(MakeImage(type, image)) << when;
    DovecotPop3Server server;
    server.Start(texts);
    const fs::path home = work.Path() / "mnt" / "home";
    {
      LoopMount mount(type, image, work.Path() / "mnt");
      ASSERT_TRUE(mount.Mounted()) << when;
      // The settings are the user's, on disk before the program starts; the program makes
      // every folder of its store itself.
      WriteSettings(home, server.Port());
      ASSERT_TRUE(RunCommand("/usr/bin/sync -f " + Quoted(home / "Torvane.cfg"))) << when;

      ChildProcess program;
      program.Start({TORVANE_PROGRAM, "--home", home.string()}, {"QT_QPA_PLATFORM=offscreen"},
                    work.Path() / "program.log");
      const std::string index = AccountIndexFilePath(home.string(), "power");
      auto records = [&]() { return ReadIndexFileLines(index).size(); };
      bool reached = false;
      if (after_deletion) {
        // Once the first check stored every message, one more arrives: the next check
        // walks the mailbox, deletes what is stored and stores the new one.
        ASSERT_TRUE(torvane_test::WaitUntil([&]() { return records() >= texts.size(); },
                                            std::chrono::seconds(60)))
            << when << ": the first check did not store every message\n"
            << torvane_test::ReadWholeFile(work.Path() / "program.log");
        server.Deliver(kMailbox.MessageText(count_), "2000000001.M1P1.power");
        reached =
            torvane_test::WaitUntil([&]() { return server.StoredMessageCount() <= texts.size(); },
                                    std::chrono::seconds(60));
      } else {
        reached = torvane_test::WaitUntil(
            [&]() { return records() >= static_cast<std::size_t>(records_wanted); },
            std::chrono::seconds(60));
      }
      // Frozen at once: from here on only what the file system had sent to its disk counts.
      ::kill(program.Pid(), SIGSTOP);
      ASSERT_TRUE(reached) << when << ": the moment never came\n"
                           << torvane_test::ReadWholeFile(work.Path() / "program.log");
      ASSERT_TRUE(RunCommand("/usr/bin/cp --sparse=always " + Quoted(image) + " " + Quoted(copy)))
          << when;
      ::kill(program.Pid(), SIGKILL);
      program.Stop();
    }

    // The program started on what the power cut left.
    LoopMount after(type, copy, work.Path() / "mnt");
    ASSERT_TRUE(after.Mounted()) << when << ": the copy does not mount";
    std::size_t journaled = 0;
    if (journal_of_arrival) {
      // Each stored attachment's line as the journal held it while its message arrived.
      std::vector<std::string> lines;
      TBrkApart splitter;
      IndexLock busy;
      for (const std::string& line :
           LoadIndexLines(busy, AccountIndexFilePath(home.string(), "power"))) {
        const TIndexRecord record = ParseRecordLine(splitter, line);
        if (record.AttachList.empty()) continue;
        for (const std::string& path :
             ReadLineFile(record.AttachList).value_or(std::vector<std::string>())) {
          lines.push_back("F " + path);
        }
      }
      journaled = lines.size();
      ASSERT_GT(journaled, 0u) << when << ": no attachment was stored";
      WriteLineFile(TMailStore::JournalPath(home.string(), "power"), lines);
    }
    const std::size_t logouts_before = Count(server.Log(), "Logged out");
    ChildProcess program;
    program.Start({TORVANE_PROGRAM, "--home", home.string()}, {"QT_QPA_PLATFORM=offscreen"},
                  work.Path() / "program-after.log");
    // Two whole checks: the first may mend what it finds, the second deletes it.
    EXPECT_TRUE(torvane_test::WaitUntilPolling(
        [&]() { return Count(server.Log(), "Logged out") >= logouts_before + 2; },
        std::chrono::seconds(60), std::chrono::milliseconds(20)))
        << when << ": no check ran on the copy";
    program.Stop(std::chrono::seconds(30));

    std::set<std::string> on_server;
    for (const std::string& text : server.MessageTexts())
      on_server.insert(torvane_test::MessageIdInText(text));
    std::map<std::string, TIndexRecord> stored;
    TBrkApart splitter;
    IndexLock busy;
    for (const std::string& line :
         LoadIndexLines(busy, AccountIndexFilePath(home.string(), "power"))) {
      TIndexRecord record;
      try {
        record = ParseRecordLine(splitter, line);
      } catch (const std::exception&) {
        ADD_FAILURE() << when << ": a record does not split: " << line;
        continue;
      }
      EXPECT_EQ(stored.count(record.MessageID), 0u)
          << when << ": stored twice " << record.MessageID;
      stored[record.MessageID] = record;
    }
    int whole = 0;
    const int sent = count_ + (after_deletion ? 1 : 0);
    for (int k = 0; k < sent; ++k) {
      const auto found = stored.find(kMailbox.MessageId(k));
      std::string why = "no record";
      const bool is_whole = found != stored.end() && StoredWhole(found->second, k, why);
      whole += is_whole ? 1 : 0;
      EXPECT_TRUE(is_whole || on_server.count(kMailbox.MessageId(k)) > 0)
          << when << ": " << kMailbox.MessageId(k)
          << " is gone from the server and not stored whole (" << why << ")";
    }
    std::printf("%s: %d of %d stored whole, %zu on the server, %zu attachment lines journaled\n",
                when.c_str(), whole, sent, on_server.size(), journaled);
    if (HasFailure()) {
      std::printf("%s\n", torvane_test::ReadWholeFile(work.Path() / "program-after.log").c_str());
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, PowerLossTest, ::testing::Values("btrfs", "ext4", "xfs"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
