// Temporary attachment files carry their process's id, so the files of a run that was
// killed are told from those of a copy of the program still running, and removed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mail/mx_message_coder.h"
#include "tests/support/temp_folder.h"

namespace {

// A process id that belonged to a process that has ended.
pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(TempFiles, LeftoversOfEndedRunsAreRemovedAndOthersKept) {
  TempFolder folder;
  const char* old = std::getenv("TMPDIR");
  const std::string old_value = old == nullptr ? "" : old;
  ::setenv("TMPDIR", folder.Path().c_str(), 1);

  std::string path;
  const int fd = CreateTempFile(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string own = std::filesystem::path(path).filename().string();
  EXPECT_EQ(own.rfind("Tvm" + std::to_string(::getpid()) + "-", 0), 0u) << own;

  const std::string dead = "Tvm" + std::to_string(EndedProcess()) + "-a1B2c3";
  const std::string alive = "Tvm" + std::to_string(::getppid()) + "-a1B2c3";
  const std::string kept[] = {own, alive, "TvmA1b2C3", "Tvm-123", "Tvm12x-abc", "report.pdf"};
  for (const std::string& name : kept) std::ofstream(folder / name) << "x";
  std::ofstream(folder / dead) << std::string(4096, 'x');

  EXPECT_EQ(RemoveLeftoverTempFiles(), 1);
  EXPECT_FALSE(std::filesystem::exists(folder / dead));
  for (const std::string& name : kept) {
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  }

  if (old == nullptr) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", old_value.c_str(), 1);
  }
}

}  // namespace
