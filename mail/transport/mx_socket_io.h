// A blocking TCP client stream over POSIX sockets. Every wait (name resolution, connect,
// read, write) is a poll that also watches a stop signal, so Abort from another thread
// ends it at once; the stop holds until ResetAbort.
#pragma once

#include <atomic>
#include <cstddef>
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

  bool Connected() const override { return fd_.load() >= 0; }
  // `timeout_ms` 0 or less waits without limit; EMxReadTimeout when it runs out.
  std::size_t Receive(char* buffer, std::size_t max, int timeout_ms) override;
  void Send(const char* data, std::size_t size) override;
  void Close() override;
  void Abort() override;
  void ResetAbort();
  bool Aborted() const { return aborted_.load(); }

  // How long one write may wait for the peer to take data (0: no limit).
  void SetSendTimeout(int timeout_ms) { send_timeout_ms_ = timeout_ms; }
  // The address connected to, as dotted text ("" when closed).
  std::string PeerAddress() const { return peer_address_; }

 private:
  // Waits for `events` on the socket or for the stop signal; false on time-out.
  bool Wait(int fd, short events, int timeout_ms);
  std::string ResolveWithin(const std::string& host, int timeout_ms);

  std::atomic<int> fd_{-1};
  int stop_fd_ = -1;  // eventfd, readable once Abort was called
  std::atomic<bool> aborted_{false};
  std::mutex fd_mutex_;  // Close against Abort's shutdown
  int send_timeout_ms_ = 0;
  std::string peer_address_;
};
