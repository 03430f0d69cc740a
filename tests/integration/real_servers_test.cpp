// The fixtures that start the real servers: a port counts as the started server's only
// when that server listens on it, not when some other program answers there.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"

namespace {

using torvane_test::ChildProcess;
using torvane_test::ScratchDir;

TEST(RealServersTest, APortAnotherProgramAnswersOnIsNotTheStartedServers) {
  // The "server" never listens; someone else already answers on the port it was given,
  // as when tests running side by side draw the same free port.
  ScriptedServer other;  // never started: it only listens
  ScratchDir dir("tvports");
  ChildProcess server;
  server.Start({"/bin/sleep", "30"}, {}, dir.Path() / "log");
  EXPECT_THROW(torvane_test::WaitUntilAccepting(other.Port(), server,
                                                std::chrono::milliseconds(300), dir.Path() / "log"),
               std::runtime_error);
  server.Stop(std::chrono::milliseconds(500));
}

}  // namespace
