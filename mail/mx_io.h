// The byte stream under a connection: a TCP socket in the program, memory or a file in
// tests and when a message is saved. Line handling, buffering and progress live in
// TMxTCPConnection above it, so every stream behaves the same.
#pragma once

#include <cstddef>
#include <string>

class MxIOHandler {
 public:
  virtual ~MxIOHandler() = default;

  virtual bool Connected() const = 0;
  // Blocks until at least one byte is there and returns how many were read (at most
  // `max`); returns 0 when the peer closed the stream. Raises the transport's exceptions
  // (EMxSocketError, EMxReadTimeout, EMxConnectionAborted, EMxNotConnected).
  virtual std::size_t Receive(char* buffer, std::size_t max, int timeout_ms) = 0;
  // Writes all of `data` or raises.
  virtual void Send(const char* data, std::size_t size) = 0;
  virtual void Close() = 0;
  // Whether bytes from the peer can be read at once, without waiting (false where the
  // stream cannot tell).
  virtual bool InputPending() const { return false; }
  // Cuts a blocked Receive/Send or connect short from another thread; safe to call any time.
  virtual void Abort() {}
};
