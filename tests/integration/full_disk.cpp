// The real program checking a dovecot mailbox while its message store lies on a full file
// system (a small tmpfs mounted over the store's folder, filled up): no message can be
// stored, every message stays on the server, and each check writes one error line that
// says how many messages could not be stored and why. Needs root for the mount; skipped
// with the reason otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/index_lock.h"
#include "store/message_store.h"
#include "tests/support/program_mailbox.h"
#include "tests/support/real_servers.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using torvane_test::ChildProcess;
using torvane_test::DovecotPop3Server;
using torvane_test::ScratchDir;

bool RunCommand(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// A small tmpfs over `at`, filled up, while the object lives.
class FullMount {
 public:
  explicit FullMount(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = RunCommand("/usr/bin/mount -t tmpfs -o size=256k tmpfs '" + at.string() + "'");
    if (!mounted_) return;
    // Filled to the last block: a file that grows until the file system refuses.
    std::ofstream filler(at / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
    }
  }
  ~FullMount() {
    if (mounted_ && !RunCommand("/usr/bin/umount '" + at_.string() + "'")) {
      RunCommand("/usr/bin/umount -l '" + at_.string() + "'");
    }
  }
  FullMount(const FullMount&) = delete;
  FullMount& operator=(const FullMount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

const torvane_test::NumberedMailbox kMailbox{"full.test", 30, 3, 4};

TEST(FullDiskTest, EachCheckWritesOneLineForTheMessagesItCouldNotStore) {
  if (::geteuid() != 0) GTEST_SKIP() << "the tmpfs mount needs root";
  const std::string dovecot = DovecotPop3Server::MissingReason();
  if (!dovecot.empty()) GTEST_SKIP() << dovecot;
  constexpr int kCount = 12;
  std::vector<std::string> texts;
  for (int k = 0; k < kCount; ++k) texts.push_back(kMailbox.MessageText(k));
  DovecotPop3Server server;
  server.Start(texts);
  ScratchDir work("torvane-full");
  const fs::path home = work.Path() / "home";
  // Mail is deleted on the server once stored: nothing may go.
  torvane_test::WriteOneAccountSettings(
      home, {"full", server.Port(), "testuser", "secret123", 20, 1, 0, 0});
  FullMount store(MessageStoreFolder(home.string(), "full"));
  ASSERT_TRUE(store.Mounted()) << "cannot mount a tmpfs";

  ChildProcess program;
  program.Start({TORVANE_PROGRAM, "--home", home.string()}, {"QT_QPA_PLATFORM=offscreen"},
                work.Path() / "program.log");
  // Three whole checks (each logs out).
  EXPECT_TRUE(
      torvane_test::WaitUntilPolling([&]() { return Count(server.Log(), "Logged out") >= 3; },
                                     std::chrono::seconds(120), std::chrono::milliseconds(20)))
      << server.Log();
  program.Stop(std::chrono::seconds(30));

  EXPECT_EQ(server.StoredMessageCount(), static_cast<std::size_t>(kCount));
  IndexLock busy;
  EXPECT_TRUE(LoadIndexLines(busy, AccountIndexFilePath(home.string(), "full")).empty());
  const std::string log = torvane_test::ReadWholeFile(home / "error.txt");
  const std::size_t checks = Count(server.Log(), "Logged out");
  const std::size_t lines = Count(log, "\n");
  const std::size_t told = Count(log, std::to_string(kCount) +
                                          " messages could not be stored (messages 1, 2, 3, 4, 5 "
                                          "and " +
                                          std::to_string(kCount - 5) + " more): ");
  // One line a check that walked (the program may have ended in the middle of one more).
  EXPECT_GE(told, 3u) << log;
  EXPECT_LE(told, checks) << log;
  EXPECT_EQ(lines, told) << log;
  EXPECT_EQ(Count(log, "No space left on device"), told) << log;
}

}  // namespace
