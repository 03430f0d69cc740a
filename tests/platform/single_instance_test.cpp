// One running program per program folder: where the raise socket lies (a folder only the
// user can enter, never one another user made first), how much of a request it reads, and
// the lock of a lock file the user may not write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <poll.h>

#include "mail/mx_exception.h"
#include "platform/single_instance.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace {

// The user id of nobody, which owns a folder "another user" made.
constexpr uid_t kOtherUser = 65534;

// Sets an environment variable (nullptr: unsets it) and puts the former value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_.has_value()) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

int ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

void MakeFolder(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The folder a raise socket goes to, as each way of finding it is set up, and what a start
// makes of it: the runtime folder when it is the user's alone, else "torvane-<uid>" in the
// temporary folder, made 0700, or nothing when that name is taken by anything but such a
// folder of the user's own.
TEST(SingleInstanceTest, TheRaiseSocketLiesOnlyInAFolderNoOtherUserCanEnter) {
  const std::string own_name = "torvane-" + std::to_string(::geteuid());
  struct Case {
    const char* name;
    // Sets up the runtime folder (its path, "" for none) and the temporary folder.
    std::function<void(const TempFolder& temp, std::string& runtime)> arrange;
    // The folder expected: "runtime", "made" (the one in the temporary folder) or ""
    // (none: the start runs without the socket).
    std::string expected;
  };
  const Case cases[] = {
      {"runtime folder",
       [](const TempFolder& t, std::string& runtime) {
         runtime = t / "run";
         MakeFolder(runtime, 0700);
       },
       "runtime"},
      {"no runtime folder", [](const TempFolder&, std::string&) {}, "made"},
      {"runtime folder others may enter",
       [](const TempFolder& t, std::string& runtime) {
         runtime = t / "run";
         MakeFolder(runtime, 0755);
       },
       "made"},
      {"runtime folder not absolute",
       [](const TempFolder&, std::string& runtime) { runtime = "run"; }, "made"},
      {"runtime folder missing",
       [](const TempFolder& t, std::string& runtime) { runtime = t / "gone"; }, "made"},
      {"own folder made before",
       [own_name](const TempFolder& t, std::string&) { MakeFolder(t / own_name, 0700); }, "made"},
      {"the name taken by a folder anyone may enter",
       [own_name](const TempFolder& t, std::string&) { MakeFolder(t / own_name, 0777); }, ""},
      {"the name taken by a file",
       [own_name](const TempFolder& t, std::string&) { std::ofstream(t / own_name) << "x"; }, ""},
      {"the name taken by a link to an own folder",
       [own_name](const TempFolder& t, std::string&) {
         MakeFolder(t / "elsewhere", 0700);
         ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / own_name).c_str()), 0);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    std::string runtime;
    c.arrange(temp, runtime);
    ScopedVariable runtime_variable("XDG_RUNTIME_DIR", runtime.empty() ? nullptr : runtime.c_str());
    ScopedVariable temporary_variable("TMPDIR", temp.Path().c_str());
    const QString folder = TSingleInstance::RaiseSocketFolder();
    if (c.expected == "runtime") {
      EXPECT_EQ(folder.toStdString(), runtime);
    } else if (c.expected == "made") {
      EXPECT_EQ(folder.toStdString(), temp / own_name);
      EXPECT_EQ(ModeOf(temp / own_name), 0700);
    } else {
      EXPECT_TRUE(folder.isEmpty()) << folder.toStdString();
    }
    const QString name = TSingleInstance::ServerName(QString::fromStdString(temp.Path()));
    if (folder.isEmpty()) {
      EXPECT_TRUE(name.isEmpty());
      // The start runs without the socket, and a later one asks nobody.
      TSingleInstance instance;
      ASSERT_TRUE(instance.Acquire(QString::fromStdString(temp.Path())));
      EXPECT_FALSE(instance.Listen([] {}));
      EXPECT_FALSE(TSingleInstance::AskToRaise(QString::fromStdString(temp.Path()), 2000));
    } else {
      EXPECT_TRUE(name.startsWith(folder + "/Torvane-")) << name.toStdString();
    }
  }
}

// A folder of that name made first by another user is refused, whatever its mode.
TEST(SingleInstanceTest, AFolderAnotherUserMadeFirstIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  for (const mode_t mode : {0700, 0755, 0777}) {
    SCOPED_TRACE(mode);
    TempFolder temp;
    const std::string taken = temp / ("torvane-" + std::to_string(::geteuid()));
    MakeFolder(taken, mode);
    ASSERT_EQ(::chown(taken.c_str(), kOtherUser, kOtherUser), 0);
    ScopedVariable runtime_variable("XDG_RUNTIME_DIR", nullptr);
    ScopedVariable temporary_variable("TMPDIR", temp.Path().c_str());
    EXPECT_TRUE(TSingleInstance::RaiseSocketFolder().isEmpty());
    // Nor is another user's runtime folder taken.
    ScopedVariable other_runtime("XDG_RUNTIME_DIR", taken.c_str());
    EXPECT_TRUE(TSingleInstance::RaiseSocketFolder().isEmpty());
  }
}

// Sends `bytes` without a line end to the socket at `path` as fast as it is taken; returns
// whether the other end closed the connection before all of it went (within the limit).
bool SendUntilClosed(const std::string& path, std::size_t bytes, std::size_t* sent) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  bool closed = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string block(64 * 1024, 'x');
    const auto deadline = std::chrono::steady_clock::now() + torvane_test::kWaitLimit;
    while (*sent < bytes && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
      if (n > 0) {
        *sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd wait{fd, POLLOUT, 0};
        ::poll(&wait, 1, 50);
        if ((wait.revents & (POLLHUP | POLLERR)) != 0) {
          closed = true;
          break;
        }
        continue;
      }
      closed = n < 0 && (errno == EPIPE || errno == ECONNRESET);
      break;
    }
  }
  ::close(fd);
  return closed;
}

// A peer that sends without end is closed after a few bytes and raises nothing; a proper
// request still raises the program.
TEST(SingleInstanceTest, ARequestIsReadUpToAFewBytes) {
  TempFolder temp;
  MakeFolder(temp / "run", 0700);
  ScopedVariable runtime_variable("XDG_RUNTIME_DIR", (temp / "run").c_str());
  MakeFolder(temp / "home", 0700);
  const QString home = QString::fromStdString(temp / "home");
  TSingleInstance instance;
  ASSERT_TRUE(instance.Acquire(home));
  int raised = 0;
  ASSERT_TRUE(instance.Listen([&raised] { ++raised; }));

  const std::string path = TSingleInstance::ServerName(home).toStdString();
  constexpr std::size_t kFlood = 256u * 1024 * 1024;
  std::atomic<bool> done{false};
  bool closed = false;
  std::size_t sent = 0;
  std::thread peer([&] {
    closed = SendUntilClosed(path, kFlood, &sent);
    done = true;
  });
  const bool ended =
      torvane_test::WaitUntilProcessing([&] { return done.load(); }, std::chrono::seconds(30));
  peer.join();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(closed) << sent << " bytes went";
  EXPECT_LT(sent, kFlood);
  EXPECT_EQ(raised, 0);

  std::atomic<bool> answered{false};
  std::atomic<bool> asked{false};
  std::thread later([&] {
    answered = TSingleInstance::AskToRaise(home, 10000);
    asked = true;
  });
  EXPECT_TRUE(torvane_test::WaitUntilProcessing([&] { return asked.load(); }));
  later.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(raised, 1);
}

// A lock file this user may not write (left by another user, mode 0644): the lock is taken
// through a descriptor opened for reading, and it still keeps a second start out.
TEST(SingleInstanceTest, ALockFileTheUserMayNotWriteStillLocks) {
  TempFolder temp;
  ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
  const std::string lock = temp / kInstanceLockFileName;
  std::ofstream(lock) << "";
  const QString home = QString::fromStdString(temp.Path());
  // As root, writing is refused only to a thread whose file-system user is another one;
  // as any other user, to a read-only file.
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(lock.c_str(), root ? 0644 : 0444), 0);
  auto as_other_user = [root](const std::function<void()>& step) {
    std::thread other([&] {
      if (root) ::setfsuid(kOtherUser);
      try {
        step();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
    other.join();
  };

  int write_refused = 0;
  as_other_user([&] {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    write_refused = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
  });
  ASSERT_EQ(write_refused, EACCES) << "the test cannot refuse writing the lock file";

  TSingleInstance first;
  bool taken = false;
  as_other_user([&] { taken = first.Acquire(home); });
  EXPECT_TRUE(taken);
  {
    TSingleInstance second;
    bool also = true;
    as_other_user([&] { also = second.Acquire(home); });
    EXPECT_FALSE(also);
  }
  EXPECT_EQ(ModeOf(lock), root ? 0644 : 0444);

  // A lock file that cannot be opened at all still stops the start with the reason.
  if (!root) return;
  ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
  TSingleInstance third;
  std::string failure;
  std::thread other([&] {
    ::setfsuid(kOtherUser);
    try {
      third.Acquire(home);
    } catch (const EMxException& e) {
      failure = e.Message();
    }
  });
  other.join();
  EXPECT_NE(failure.find("Cannot open file"), std::string::npos) << failure;
}

}  // namespace
