#include "mail/transport/mx_socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "mail/mx_exception.h"
#include "mail/transport/mx_resolver.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void RaiseSocketError(int error, const std::string& what) {
  throw EMxSocketError(error,
                       what + ": " + std::strerror(error) + " (" + std::to_string(error) + ").");
}

// Milliseconds left until `deadline`, -1 when there is none, never below 0.
int Remaining(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// One name look-up on a thread of its own, so that the caller can stop waiting for it
// (time-out, abort) while getaddrinfo goes on; the shared state outlives whichever side
// finishes last.
struct LookUp {
  int done_fd = -1;
  std::mutex mutex;
  std::string address;
  std::exception_ptr error;
  LookUp() : done_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~LookUp() {
    if (done_fd >= 0) close(done_fd);
  }
};

}  // namespace

MxSocketIO::MxSocketIO() : stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (stop_fd_ < 0) RaiseSocketError(errno, "Cannot create the stop signal");
}

MxSocketIO::~MxSocketIO() {
  Close();
  close(stop_fd_);
}

bool MxSocketIO::Wait(int fd, short events, int timeout_ms) {
  bool limited = timeout_ms > 0;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (aborted_.load()) throw EMxConnectionAborted();
    pollfd fds[2] = {{fd, events, 0}, {stop_fd_, POLLIN, 0}};
    int rc = poll(fds, 2, limited ? Remaining(true, deadline) : -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      RaiseSocketError(errno, "Waiting on the connection failed");
    }
    if (fds[1].revents != 0 || aborted_.load()) throw EMxConnectionAborted();
    if (rc == 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

std::string MxSocketIO::ResolveWithin(const std::string& host, int timeout_ms) {
  std::shared_ptr<Resolver> resolver = GetResolver();
  if (resolver->IsIPv4(host)) return host;
  auto look_up = std::make_shared<LookUp>();
  if (look_up->done_fd < 0) RaiseSocketError(errno, "Cannot start the name look-up");
  try {
    std::thread([look_up, resolver, host] {
      std::string address;
      std::exception_ptr error;
      try {
        address = resolver->ResolveIPv4(host);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(look_up->mutex);
        look_up->address = address;
        look_up->error = error;
      }
      uint64_t one = 1;
      [[maybe_unused]] ssize_t written = write(look_up->done_fd, &one, sizeof one);
    }).detach();
  } catch (const std::system_error& error) {
    throw EMxSocketError(error.code().value(), "Cannot start the name look-up.");
  }
  if (!Wait(look_up->done_fd, POLLIN, timeout_ms)) throw EMxConnectTimeout();
  std::lock_guard<std::mutex> lock(look_up->mutex);
  if (look_up->error) std::rethrow_exception(look_up->error);
  return look_up->address;
}

void MxSocketIO::Connect(const std::string& host, int port, int timeout_ms) {
  if (Connected()) throw EMxAlreadyConnected();
  if (aborted_.load()) throw EMxConnectionAborted();
  if (port <= 0 || port > 65535)
    throw EMxSocketError(EINVAL, "Invalid port " + std::to_string(port) + ".");
  bool limited = timeout_ms > 0;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);

  std::string address = ResolveWithin(host, limited ? timeout_ms : 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1)
    throw EMxSocketError(EINVAL, "Not an IPv4 address: \"" + address + "\".");
  if (limited && Remaining(true, deadline) == 0) throw EMxConnectTimeout();

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) RaiseSocketError(errno, "Cannot create a socket");
  {
    std::lock_guard<std::mutex> lock(fd_mutex_);
    fd_.store(fd);
  }
  try {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      if (errno != EINPROGRESS && errno != EINTR) {
        RaiseSocketError(errno, "Cannot connect to " + address + ":" + std::to_string(port));
      }
      int left = Remaining(limited, deadline);
      if (limited && left == 0) throw EMxConnectTimeout();
      if (!Wait(fd, POLLOUT, limited ? left : 0)) throw EMxConnectTimeout();
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (aborted_.load()) throw EMxConnectionAborted();
      if (error != 0)
        RaiseSocketError(error, "Cannot connect to " + address + ":" + std::to_string(port));
    }
  } catch (...) {
    Close();
    throw;
  }
  peer_address_ = address;
}

std::size_t MxSocketIO::Receive(char* buffer, std::size_t max, int timeout_ms) {
  int fd = fd_.load();
  if (fd < 0) throw EMxNotConnected();
  for (;;) {
    if (!Wait(fd, POLLIN, timeout_ms)) throw EMxReadTimeout();
    ssize_t got = recv(fd, buffer, max, 0);
    if (got > 0) return static_cast<std::size_t>(got);
    // A stop shuts the socket down, which reads like an orderly close.
    if (aborted_.load()) throw EMxConnectionAborted();
    if (got == 0) return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    RaiseSocketError(errno, "Reading from the connection failed");
  }
}

void MxSocketIO::Send(const char* data, std::size_t size) {
  int fd = fd_.load();
  if (fd < 0) throw EMxNotConnected();
  while (size > 0) {
    if (aborted_.load()) throw EMxConnectionAborted();
    ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent > 0) {
      data += sent;
      size -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!Wait(fd, POLLOUT, send_timeout_ms_)) throw EMxSocketError(ETIMEDOUT, "Write timed out.");
      continue;
    }
    if (aborted_.load()) throw EMxConnectionAborted();
    RaiseSocketError(sent < 0 ? errno : EPIPE, "Writing to the connection failed");
  }
}

void MxSocketIO::Close() {
  std::lock_guard<std::mutex> lock(fd_mutex_);
  int fd = fd_.exchange(-1);
  if (fd >= 0) close(fd);
  peer_address_.clear();
}

void MxSocketIO::Abort() {
  aborted_.store(true);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(stop_fd_, &one, sizeof one);
  std::lock_guard<std::mutex> lock(fd_mutex_);
  int fd = fd_.load();
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void MxSocketIO::ResetAbort() {
  uint64_t count = 0;
  while (read(stop_fd_, &count, sizeof count) > 0) {
  }
  aborted_.store(false);
}
