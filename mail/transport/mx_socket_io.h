// A blocking TCP client stream over POSIX sockets, plain or encrypted with TLS (OpenSSL).
// Every wait (name resolution, connect, TLS handshake, read, write) is a poll that also
// watches a stop signal, so Abort from another thread ends it at once; the stop holds
// until ResetAbort.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "mail/mx_io.h"

class MxSocketIO : public MxIOHandler {
 public:
  MxSocketIO();
  ~MxSocketIO() override;
  MxSocketIO(const MxSocketIO&) = delete;
  MxSocketIO& operator=(const MxSocketIO&) = delete;

  // Resolves `host` (through the process-wide Resolver unless it is an IPv4 text) and
  // connects, all within `timeout_ms` (0 or less: no limit of our own). Raises
  // EMxAlreadyConnected, EMxConnectTimeout, EMxSocketError or EMxConnectionAborted.
  void Connect(const std::string& host, int port, int timeout_ms);

  // Encrypts the open connection: a TLS handshake (TLS 1.2 at least, SNI sent) within
  // `timeout_ms` (0 or less: no limit of our own), the server's certificate verified
  // against the system's CA store, `extra_ca_file` when not empty, and `host` (a name or
  // an IPv4 text). From then on every read and write is encrypted. Any failure closes
  // the connection and raises EMxCertificateError, EMxTLSError or EMxConnectionAborted.
  void StartTLS(const std::string& host, int timeout_ms, const std::string& extra_ca_file);
  bool Encrypted() const { return tls_ != nullptr; }
  // The protocol and cipher of the encrypted connection ("TLSv1.3, TLS_AES_256_GCM_SHA384").
  std::string TLSDescription() const;

  bool Connected() const override { return fd_.load() >= 0; }
  // `timeout_ms` 0 or less waits without limit; EMxReadTimeout when it runs out.
  std::size_t Receive(char* buffer, std::size_t max, int timeout_ms) override;
  void Send(const char* data, std::size_t size) override;
  void Close() override;
  // Plain: the socket is readable now. Encrypted: decrypted bytes wait in the TLS layer
  // (a record that may carry no data, a session ticket, never counts).
  bool InputPending() const override;
  void Abort() override;
  void ResetAbort();
  bool Aborted() const { return aborted_.load(); }

  // How long one write may wait for the peer to take data (0: no limit).
  void SetSendTimeout(int timeout_ms) { send_timeout_ms_ = timeout_ms; }
  // The address connected to, as dotted text ("" when closed).
  std::string PeerAddress() const { return peer_address_; }

 private:
  struct Tls;
  using Clock = std::chrono::steady_clock;

  // Waits for `events` on the socket or for the stop signal; false on time-out.
  bool Wait(int fd, short events, int timeout_ms);
  // The same until `deadline` (none when not `limited`); false once it has passed.
  bool WaitUntil(int fd, short events, bool limited, Clock::time_point deadline);
  std::size_t ReceiveEncrypted(char* buffer, std::size_t max, int timeout_ms);
  void SendEncrypted(const char* data, std::size_t size);
  std::string ResolveWithin(const std::string& host, int timeout_ms);

  std::atomic<int> fd_{-1};
  int stop_fd_ = -1;  // eventfd, readable once Abort was called
  std::atomic<bool> aborted_{false};
  std::mutex fd_mutex_;  // Close against Abort's shutdown
  int send_timeout_ms_ = 0;
  std::string peer_address_;
  std::unique_ptr<Tls> tls_;  // set while the connection is encrypted
};
