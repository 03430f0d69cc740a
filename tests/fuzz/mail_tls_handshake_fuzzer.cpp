// Starts TLS on a loopback connection whose server answers the ClientHello with arbitrary
// bytes and then hangs up. The handshake must end with one of the transport's errors (or,
// never with such input, succeed), without a crash, a leak or a wait beyond its time-out.
// No thread is needed: the connection is queued by the listening socket before it is
// accepted, and the server's bytes wait in the socket until the client reads them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mail/mx_exception.h"
#include "mail/transport/mx_socket_io.h"

namespace {

int Listener(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int port = 0;
  static const int listener = Listener(port);
  MxSocketIO client;
  client.Connect("127.0.0.1", port, 2000);
  const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (server < 0) std::abort();
  // The input fits the socket's buffer (libFuzzer's inputs are a few KB).
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(server, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(server, SHUT_WR);
  try {
    client.StartTLS(size % 2 ? "localhost" : "127.0.0.1", 2000, "");
  } catch (const EMxException&) {
    // Refused: the end every such handshake must come to.
  }
  client.Close();
  close(server);
  return 0;
}
