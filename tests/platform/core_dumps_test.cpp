#include "platform/core_dumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>

namespace {

// Run in a child process, as the change cannot be undone: the child reports through its
// exit status which of the two settings it found.
TEST(CoreDumpsTest, TheProcessBecomesNonDumpableWithNoCoreSize) {
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1) << "the test process starts dumpable";
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    int status = 0;
    try {
      KeepSecretsOutOfCoreDumps();
    } catch (const std::exception&) {
      ::_exit(8);
    }
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) status |= 1;
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0) status |= 2;
    if (limit.rlim_max != 0) status |= 4;
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 1: still dumpable, 2: a core size is left, 4: the hard limit allows raising it again,
  // 8: the function raised.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
