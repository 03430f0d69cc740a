/*
 * Serves preset input in pieces of at most chunk_ bytes (0 means no limit), collects all output,
 * and reads as closed once the input runs out.
 */
#include "mail/mx_memory_io.h"

#include <algorithm>
#include <cstring>

#include "mail/mx_exception.h"

MxMemoryIO::MxMemoryIO(std::string input, std::size_t chunk)
    : input_(std::move(input)), chunk_(chunk) {}

std::size_t MxMemoryIO::Receive(char* buffer, std::size_t max, int /*timeout_ms*/) {
  if (!open_) throw EMxNotConnected();
  ++receive_calls_;
  // Once all input is handed out, n is 0, which the caller reads as the peer having closed.
  // Example: max 100, 30 bytes left, chunk_ 8 gives 8.
  std::size_t n = std::min(max, input_.size() - position_);
  if (chunk_ > 0) n = std::min(n, chunk_);
  std::memcpy(buffer, input_.data() + position_, n);
  position_ += n;
  return n;
}

void MxMemoryIO::Send(const char* data, std::size_t size) {
  if (!open_) throw EMxNotConnected();
  output_.append(data, size);
}

// Output_ is not touched, so what was sent before a reopen can still be checked.
void MxMemoryIO::Reopen(std::string input) {
  input_ = std::move(input);
  position_ = 0;
  open_ = true;
}
