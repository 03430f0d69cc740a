// A byte stream held in memory: the input is given up front and handed out in pieces of
// at most `chunk` bytes per read (to exercise the line buffering above it), everything
// written is collected, and the end of the input reads as the peer having closed.
#pragma once

#include <cstddef>
#include <string>

#include "mail/mx_io.h"

class MxMemoryIO : public MxIOHandler {
 public:
  explicit MxMemoryIO(std::string input = std::string(), std::size_t chunk = 0);

  bool Connected() const override { return open_; }
  std::size_t Receive(char* buffer, std::size_t max, int timeout_ms) override;
  void Send(const char* data, std::size_t size) override;
  void Close() override { open_ = false; }

  // More input behind what is there (a reply that arrives later).
  void AppendInput(const std::string& bytes) { input_ += bytes; }
  // Opens the stream again with fresh input, keeping the output collected so far.
  void Reopen(std::string input);
  const std::string& Output() const { return output_; }
  void ClearOutput() { output_.clear(); }
  // Bytes of input handed out so far.
  std::size_t Consumed() const { return position_; }
  std::size_t ReceiveCalls() const { return receive_calls_; }

 private:
  std::string input_;
  std::size_t chunk_;
  std::size_t position_ = 0;
  std::size_t receive_calls_ = 0;
  std::string output_;
  bool open_ = true;
};
