/*
 * A non-blocking IPv4 TCP stream with optional TLS over OpenSSL, where every wait can be cut short
 * from another thread. Connect resolves the host on a detached thread and completes a non-blocking
 * connect. StartTLS then runs a handshake over the same descriptor, and once tls_ is set, Receive
 * and Send hand over to their encrypted forms. All waiting polls the socket together with the stop
 * eventfd that Abort signals. fd_mutex_ orders Close, Abort and the installing of tls_, so none of
 * them acts on a descriptor another is closing.
 */
#include "mail/transport/mx_socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <map>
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
  // The look-up thread writes to this eventfd once its result is stored, so the caller can poll it
  // alongside the stop signal. It holds -1 when eventfd failed.
  int done_fd = -1;
  std::mutex mutex;
  std::string address;
  std::exception_ptr error;
  LookUp() : done_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  // Runs when the last owner lets go, which may be the detached thread long after the caller has
  // given up.
  ~LookUp() {
    if (done_fd >= 0) close(done_fd);
  }
};

// OpenSSL's own socket writes raise SIGPIPE when the peer has gone; this one writes with
// MSG_NOSIGNAL, so a dropped server is an error of the write and never ends the program.
int WriteWithoutSignal(BIO* bio, const char* data, int size) {
  errno = 0;
  const int sent = static_cast<int>(send(static_cast<int>(BIO_get_fd(bio, nullptr)), data,
                                         static_cast<std::size_t>(size), MSG_NOSIGNAL));
  BIO_clear_retry_flags(bio);
  // Marking EAGAIN as retryable makes SSL_write report SSL_ERROR_WANT_WRITE, which SendEncrypted
  // answers by waiting for POLLOUT.
  if (sent <= 0 && BIO_sock_should_retry(sent)) BIO_set_retry_write(bio);
  return sent;
}

BIO_METHOD* SocketMethodWithoutSignal() {
  // Built once, on the first call. Only the write function is replaced; the copied ctrl keeps
  // BIO_set_fd and BIO_get_fd working as they do for the standard socket BIO.
  static BIO_METHOD* const method = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* own = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                   "socket without SIGPIPE");
    BIO_meth_set_write(own, WriteWithoutSignal);
    BIO_meth_set_read(own, BIO_meth_get_read(base));
    BIO_meth_set_puts(own, BIO_meth_get_puts(base));
    BIO_meth_set_ctrl(own, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(own, BIO_meth_get_create(base));
    BIO_meth_set_destroy(own, BIO_meth_get_destroy(base));
    return own;
  }();
  return method;
}

// The texts of OpenSSL's error queue (emptying it), "; " between them.
std::string OpenSSLErrors() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    // "error:0A00010B:SSL routines::wrong version number" -> "wrong version number"
    std::string line = buffer;
    const std::size_t colon = line.rfind(':');
    if (colon != std::string::npos && colon + 1 < line.size()) line.erase(0, colon + 1);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

std::string NameText(X509_NAME* name) {
  if (name == nullptr) return {};
  BIO* out = BIO_new(BIO_s_mem());
  if (out == nullptr) return {};
  X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string text(data, size > 0 ? static_cast<std::size_t>(size) : 0);
  BIO_free(out);
  return text;
}

// What the certificate check found wrong first: the certificate and the reason.
struct VerifyFailure {
  bool failed = false;
  std::string subject;
  std::string reason;
};

int VerifyFailureIndex() {
  // One index per process, taken on first use. Under it, each session keeps a pointer to its
  // Tls::failure.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int NoteVerifyFailure(int preverify_ok, X509_STORE_CTX* context) {
  // Passes on OpenSSL's verdict. Only the first failure is noted, so the message names the
  // certificate found wrong first, and returning 0 stops the handshake.
  if (preverify_ok) return 1;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* failure =
      ssl ? static_cast<VerifyFailure*>(SSL_get_ex_data(ssl, VerifyFailureIndex())) : nullptr;
  if (failure != nullptr && !failure->failed) {
    failure->failed = true;
    failure->subject = NameText(X509_get_subject_name(X509_STORE_CTX_get_current_cert(context)));
    failure->reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
  }
  return 0;
}

// The settings every client connection shares: TLS 1.2 at least, the server's certificate
// verified against the system's CA store and `extra_ca_file`. Reading the store takes a
// while, so one context per CA file serves every connection (OpenSSL lets threads share
// a context once it is set up). Raises what `fail` makes of a reason.
template <class Fail>
std::shared_ptr<SSL_CTX> ClientContext(const std::string& extra_ca_file, const Fail& fail) {
  // OpenSSL is set up before the map is made, so that at exit the map is gone before
  // OpenSSL cleans up after itself.
  static const bool initialized = OPENSSL_init_ssl(0, nullptr) == 1;
  // Contexts are keyed by the extra CA file path, which is empty for the system store alone. The
  // mutex keeps two threads from building the same context at once.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<SSL_CTX>> contexts;
  if (!initialized) throw fail("OpenSSL cannot be set up");
  std::lock_guard<std::mutex> lock(mutex);
  auto found = contexts.find(extra_ca_file);
  if (found != contexts.end()) return found->second;
  std::shared_ptr<SSL_CTX> owned(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  SSL_CTX* context = owned.get();
  if (context == nullptr) throw fail(OpenSSLErrors());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A server that hangs up without a close_notify reads as a closed connection; the
  // protocols end their replies themselves, so nothing is taken as complete that is not.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_set_default_verify_paths(context) != 1)
    throw fail("the system's certificate store cannot be read (" + OpenSSLErrors() + ")");
  if (!extra_ca_file.empty() &&
      SSL_CTX_load_verify_locations(context, extra_ca_file.c_str(), nullptr) != 1) {
    throw fail("the CA file \"" + extra_ca_file + "\" cannot be read (" + OpenSSLErrors() + ")");
  }
  // SSL_VERIFY_PEER makes an unverifiable server certificate fail the handshake, and
  // NoteVerifyFailure records why.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, NoteVerifyFailure);
  // Only a context that passed every step is kept. A throw above leaves nothing cached, so the
  // next connection tries again.
  contexts.emplace(extra_ca_file, owned);
  return owned;
}

}  // namespace

// context is declared before ssl, so the session is freed first while its context still lives.
// failure is filled in by NoteVerifyFailure during the handshake.
struct MxSocketIO::Tls {
  struct FreeSession {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  std::shared_ptr<SSL_CTX> context;
  std::unique_ptr<SSL, FreeSession> ssl;
  VerifyFailure failure;
  bool broken = false;  // after a fatal error no close_notify may be sent
};

// The stop eventfd lives as long as the object, across connections. Abort writes to it, and every
// Wait polls it.
MxSocketIO::MxSocketIO() : stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (stop_fd_ < 0) RaiseSocketError(errno, "Cannot create the stop signal");
}

MxSocketIO::~MxSocketIO() {
  Close();
  close(stop_fd_);
}

// Turns an absolute deadline into a poll time. When the time is already used up, it returns false
// without polling, since Wait would read 0 as no limit; an abort still wins over the time-out.
bool MxSocketIO::WaitUntil(int fd, short events, bool limited, Clock::time_point deadline) {
  if (!limited) return Wait(fd, events, 0);
  const int left = Remaining(true, deadline);
  if (left == 0) {
    if (aborted_.load()) throw EMxConnectionAborted();
    return false;
  }
  return Wait(fd, events, left);
}

// Returns true once fd reports any requested event, an error or a hang-up, and false when the time
// runs out; 0 or less waits without limit. A stop raises EMxConnectionAborted, checked both before
// and after each poll. An interrupted poll resumes with the time that is left.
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
    // The resolver pointer is copied into the thread, so a SetResolver during the look-up cannot
    // free it. The thread is detached, so after a time-out or an abort it finishes later into a
    // LookUp that no one reads.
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
    // std::thread reports a thread that cannot start by throwing std::system_error.
    throw EMxSocketError(error.code().value(), "Cannot start the name look-up.");
  }
  // A timeout_ms of 0 waits for the look-up however long it takes. An error the resolver raised,
  // such as host not found, is raised again here.
  if (!Wait(look_up->done_fd, POLLIN, timeout_ms)) throw EMxConnectTimeout();
  std::lock_guard<std::mutex> lock(look_up->mutex);
  if (look_up->error) std::rethrow_exception(look_up->error);
  return look_up->address;
}

void MxSocketIO::Connect(const std::string& host, int port, int timeout_ms) {
  // The preconditions are checked in order: not connected, not stopped, port 1 to 65535. One
  // deadline covers both look-up and connect; for example, with a timeout_ms of 5000 and a look-up
  // of 4000 ms, the connect gets about 1000 ms.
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
    // The descriptor is stored under fd_mutex_ so that an Abort from another thread can find the
    // socket and shut it down while connect waits.
    std::lock_guard<std::mutex> lock(fd_mutex_);
    fd_.store(fd);
  }
  try {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      // A non-blocking connect reports EINPROGRESS and carries on in the background; EINTR is
      // treated the same way.
      if (errno != EINPROGRESS && errno != EINTR) {
        RaiseSocketError(errno, "Cannot connect to " + address + ":" + std::to_string(port));
      }
      int left = Remaining(limited, deadline);
      // Checked here because Wait would take a left of 0 as no limit.
      if (limited && left == 0) throw EMxConnectTimeout();
      if (!Wait(fd, POLLOUT, limited ? left : 0)) throw EMxConnectTimeout();
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      // An Abort's shutdown also ends the wait, so the stop is reported ahead of any socket error.
      if (aborted_.load()) throw EMxConnectionAborted();
      if (error != 0)
        RaiseSocketError(error, "Cannot connect to " + address + ":" + std::to_string(port));
    }
  } catch (...) {
    // Releases the descriptor and resets fd_ to -1, so a failed connect leaves the object ready to
    // try again.
    Close();
    throw;
  }
  peer_address_ = address;
}

void MxSocketIO::StartTLS(const std::string& host, int timeout_ms,
                          const std::string& extra_ca_file) {
  const int fd = fd_.load();
  if (fd < 0) throw EMxNotConnected();
  if (tls_) throw EMxTLSError("The connection is already encrypted.");
  const bool limited = timeout_ms > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The session is built separately and moved into tls_ only after a complete handshake. Until
  // then, Receive and Send stay plain, and a failure leaves nothing half set up.
  auto tls = std::make_unique<Tls>();
  const auto fail = [&](const std::string& why) -> EMxTLSError {
    return EMxTLSError("The encrypted connection to " + host + " could not be set up: " + why +
                       ".");
  };
  try {
    ERR_clear_error();
    tls->context = ClientContext(extra_ca_file, fail);
    SSL_CTX* context = tls->context.get();

    tls->ssl.reset(SSL_new(context));
    if (!tls->ssl) throw fail(OpenSSLErrors());
    SSL* ssl = tls->ssl.get();
    SSL_set_ex_data(ssl, VerifyFailureIndex(), &tls->failure);
    // A wildcard counts only as a whole left-most label: "*.example.org" may match, but
    // "m*.example.org" never does.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is checked against the certificate's IP entries and sent without SNI. A name is
    // sent as SNI and checked against the certificate's host names.
    if (GetResolver()->IsIPv4(host)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
        throw fail("the address cannot be checked");
    } else {
      if (host.empty() || SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 ||
          SSL_set1_host(ssl, host.c_str()) != 1)
        throw fail("the host name \"" + host + "\" cannot be checked");
    }
    BIO* bio = BIO_new(SocketMethodWithoutSignal());
    if (bio == nullptr) throw fail(OpenSSLErrors());
    // BIO_NOCLOSE leaves the descriptor to Close. One BIO serves both directions.
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    SSL_set_bio(ssl, bio, bio);

    // Each WANT_READ or WANT_WRITE waits for that direction against the one deadline, so the limit
    // bounds the whole handshake rather than each step.
    for (;;) {
      ERR_clear_error();
      errno = 0;
      const int rc = SSL_connect(ssl);
      if (rc == 1) break;
      const int error = SSL_get_error(ssl, rc);
      const int saved_errno = errno;
      // Checked before the error is judged, since an Abort's shutdown makes the handshake fail
      // with an unrelated error.
      if (aborted_.load()) throw EMxConnectionAborted();
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        if (!WaitUntil(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, limited, deadline))
          throw fail("the server did not complete the handshake in time");
        continue;
      }
      // A failed certificate check gets its own exception. Its reason is the one the callback
      // noted, or else OpenSSL's text for the verify result.
      if (tls->failure.failed || SSL_get_verify_result(ssl) != X509_V_OK) {
        std::string reason = tls->failure.reason;
        if (reason.empty()) reason = X509_verify_cert_error_string(SSL_get_verify_result(ssl));
        throw EMxCertificateError(host, tls->failure.subject, reason);
      }
      std::string why = OpenSSLErrors();
      // When the error queue is empty, a system error is named by its own text; otherwise the
      // server hung up.
      if (why.empty()) {
        why = error == SSL_ERROR_SYSCALL && saved_errno != 0
                  ? std::string(std::strerror(saved_errno))
                  : "the server closed the connection during the handshake";
      }
      throw fail(why);
    }
  } catch (...) {
    // Clears the queue so that no error from this attempt reaches a later OpenSSL call on this
    // thread. The half-built session is freed before Close closes the descriptor.
    ERR_clear_error();
    tls.reset();
    Close();
    throw;
  }
  // Installed under fd_mutex_, the lock that Close and Abort take.
  std::lock_guard<std::mutex> lock(fd_mutex_);
  tls_ = std::move(tls);
}

std::string MxSocketIO::TLSDescription() const {
  if (!tls_) return {};
  SSL* ssl = tls_->ssl.get();
  return std::string(SSL_get_version(ssl)) + ", " + SSL_get_cipher_name(ssl);
}

// Called only with tls_ set. One deadline bounds the whole call, however many waits the read
// needs.
std::size_t MxSocketIO::ReceiveEncrypted(char* buffer, std::size_t max, int timeout_ms) {
  const int fd = fd_.load();
  SSL* ssl = tls_->ssl.get();
  const bool limited = timeout_ms > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const int wanted = static_cast<int>(std::min<std::size_t>(max, INT_MAX));
  for (;;) {
    if (aborted_.load()) throw EMxConnectionAborted();
    ERR_clear_error();
    errno = 0;
    const int got = SSL_read(ssl, buffer, wanted);
    if (got > 0) return static_cast<std::size_t>(got);
    const int error = SSL_get_error(ssl, got);
    const int saved_errno = errno;
    // Checked again after the read, as an Abort's shutdown shows up as end of stream or as a
    // failure.
    if (aborted_.load()) throw EMxConnectionAborted();
    switch (error) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        // A record is read whole before any of it is handed out, so the time-out bounds
        // the whole wait, not each piece of the record.
        if (!WaitUntil(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, limited, deadline))
          throw EMxReadTimeout();
        continue;
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      case SSL_ERROR_SYSCALL:
        tls_->broken = true;
        // An errno of 0 means the peer hung up without a system error, which is read as a close.
        // RaiseSocketError never returns, so this case never falls into default.
        if (saved_errno == 0) return 0;
        RaiseSocketError(saved_errno, "Reading from the connection failed");
      default: {
        tls_->broken = true;
        const std::string why = OpenSSLErrors();
        throw EMxTLSError("Reading from the encrypted connection failed: " +
                          (why.empty() ? std::string("error ") + std::to_string(error) : why) +
                          ".");
      }
    }
  }
}

void MxSocketIO::SendEncrypted(const char* data, std::size_t size) {
  const int fd = fd_.load();
  SSL* ssl = tls_->ssl.get();
  // send_timeout_ms_ bounds each stall, not the whole write. The deadline is renewed after every
  // accepted chunk, so with 10000 ms a long message on a slow but moving line never times out.
  const bool limited = send_timeout_ms_ > 0;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(send_timeout_ms_);
  while (size > 0) {
    if (aborted_.load()) throw EMxConnectionAborted();
    ERR_clear_error();
    errno = 0;
    const int sent = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (sent > 0) {
      data += sent;
      size -= static_cast<std::size_t>(sent);
      deadline = Clock::now() + std::chrono::milliseconds(send_timeout_ms_);
      continue;
    }
    const int error = SSL_get_error(ssl, sent);
    const int saved_errno = errno;
    if (aborted_.load()) throw EMxConnectionAborted();
    // SSL_write may need the socket readable as well as writable; either is waited for against the
    // current deadline.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!WaitUntil(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, limited, deadline))
        throw EMxSocketError(ETIMEDOUT, "Write timed out.");
      continue;
    }
    tls_->broken = true;
    if (error == SSL_ERROR_SYSCALL)
      RaiseSocketError(saved_errno != 0 ? saved_errno : EPIPE, "Writing to the connection failed");
    const std::string why = OpenSSLErrors();
    throw EMxTLSError("Writing to the encrypted connection failed: " +
                      (why.empty() ? std::string("error ") + std::to_string(error) : why) + ".");
  }
}

bool MxSocketIO::InputPending() const {
  const int fd = fd_.load();
  if (fd < 0) return false;
  // Under TLS, only bytes that OpenSSL holds ready count; the socket itself is not polled.
  if (tls_) return SSL_pending(tls_->ssl.get()) > 0;
  pollfd check{fd, POLLIN, 0};
  return ::poll(&check, 1, 0) == 1 && (check.revents & POLLIN) != 0;
}

std::size_t MxSocketIO::Receive(char* buffer, std::size_t max, int timeout_ms) {
  int fd = fd_.load();
  if (fd < 0) throw EMxNotConnected();
  if (tls_) return ReceiveEncrypted(buffer, max, timeout_ms);
  for (;;) {
    // Each wait gets the full timeout_ms again; 0 or less waits without limit.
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
  if (tls_) {
    SendEncrypted(data, size);
    return;
  }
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
  // Holding fd_mutex_ keeps Abort from shutting down a descriptor number that this call is closing
  // and the system may reuse.
  std::lock_guard<std::mutex> lock(fd_mutex_);
  if (tls_) {
    // One try at a close_notify, without waiting: the socket does not block.
    if (!tls_->broken && !aborted_.load() && fd_.load() >= 0) {
      ERR_clear_error();
      SSL_shutdown(tls_->ssl.get());
      ERR_clear_error();
    }
    tls_.reset();
  }
  // exchange makes any later Close, such as the destructor's, leave the descriptor alone.
  int fd = fd_.exchange(-1);
  if (fd >= 0) close(fd);
  peer_address_.clear();
}

void MxSocketIO::Abort() {
  // The flag is set first so every check between blocking calls sees the stop. The eventfd write
  // then wakes any poll in Wait at once.
  aborted_.store(true);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(stop_fd_, &one, sizeof one);
  std::lock_guard<std::mutex> lock(fd_mutex_);
  int fd = fd_.load();
  // shutdown ends the stream in both directions but keeps the descriptor open until Close. A later
  // recv then reads end of stream, which Receive reports as the abort.
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void MxSocketIO::ResetAbort() {
  uint64_t count = 0;
  // The eventfd is non-blocking, so the loop empties its counter and ends on the first read that
  // fails. A leftover count would stop the next Wait.
  while (read(stop_fd_, &count, sizeof count) > 0) {
  }
  aborted_.store(false);
}
