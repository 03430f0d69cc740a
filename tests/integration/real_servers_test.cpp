// The fixtures that start the real servers: a port counts as the started server's only
// when that server listens on it, not when some other program answers there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/real_servers.h"

namespace {

using torvane_test::ChildProcess;
using torvane_test::ScratchDir;

// A socket of this test process listening on a free loopback port.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(RealServersTest, APortAnotherProgramAnswersOnIsNotTheStartedServers) {
  // The "server" never listens; someone else already answers on the port it was given,
  // as when tests running side by side draw the same free port.
  Listener other;
  ScratchDir dir("tvports");
  ChildProcess server;
  server.Start({"/bin/sleep", "30"}, {}, dir.Path() / "log");
  EXPECT_THROW(torvane_test::WaitUntilAccepting(other.Port(), server,
                                                std::chrono::milliseconds(300), dir.Path() / "log"),
               std::runtime_error);
  server.Stop(std::chrono::milliseconds(500));
}

}  // namespace
