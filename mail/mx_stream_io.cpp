/*
 * Implements the two handlers over existing iostreams and over a POSIX file descriptor. The stream
 * handler only forwards to the caller's streams while its open flag is set; the file handler owns
 * a descriptor that its constructor opens and its destructor or Close releases. Both ignore the
 * receive timeout. File writes and the final close go through the two free helpers, which keep
 * retrying interrupted writes and report late write errors found at close.
 */
#include "mail/mx_stream_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>

#include "mail/mx_exception.h"

MxStreamIOHandler::MxStreamIOHandler(std::ostream* out, std::istream* in) : out_(out), in_(in) {}

std::size_t MxStreamIOHandler::Receive(char* buffer, std::size_t max, int /*timeout_ms*/) {
  if (!open_) throw EMxNotConnected();
  // A 0 return means "no more input". TMxTCPConnection::Fill treats that as the peer closing the
  // connection.
  if (in_ == nullptr || max == 0) return 0;
  in_->read(buffer, static_cast<std::streamsize>(max));
  // gcount also counts a short read at the stream's end, so the last partial block is still
  // returned.
  return static_cast<std::size_t>(in_->gcount());
}

void MxStreamIOHandler::Send(const char* data, std::size_t size) {
  if (!open_) throw EMxNotConnected();
  if (out_ == nullptr) throw EMxException("Stream write error");
  out_->write(data, static_cast<std::streamsize>(size));
  if (!*out_) throw EMxException("Stream write error");
}

MxFileIOHandler::MxFileIOHandler(const std::string& path, Mode mode) : path_(path) {
  if (mode == ReadOnly) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      throw EMxException("Cannot open file \"" + path + "\". " + std::strerror(errno));
    }
  } else {
    // The file is created readable and writable by its owner only (0600); O_TRUNC empties a file
    // that already exists.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      throw EMxException("Cannot create file \"" + path + "\". " + std::strerror(errno));
    }
  }
}

MxFileIOHandler::~MxFileIOHandler() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t MxFileIOHandler::Receive(char* buffer, std::size_t max, int /*timeout_ms*/) {
  if (fd_ < 0) throw EMxNotConnected();
  for (;;) {
    ssize_t got = ::read(fd_, buffer, max);
    // Returns 0 at end of file. A read interrupted by a signal is simply tried again.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw EMxSocketError(errno, std::strerror(errno));
  }
}

void MxFileIOHandler::Send(const char* data, std::size_t size) {
  if (fd_ < 0) throw EMxNotConnected();
  MxWriteAllToFile(fd_, data, size, path_);
}

void MxFileIOHandler::Close() {
  MxCloseWrittenFile(fd_, path_);
}

void MxWriteAllToFile(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw EMxException("Write error on \"" + path + "\". " + std::strerror(errno));
    }
    // write may accept fewer bytes than asked for, so the loop moves past what was written and
    // writes the rest.
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

void MxCloseWrittenFile(int& fd, const std::string& path) {
  if (fd < 0) return;
  const int closing = fd;
  // The descriptor is marked closed before close runs, so a raising close leaves nothing for the
  // destructor or a second Close to close again. An interrupted close counts as success.
  fd = -1;
  if (::close(closing) != 0 && errno != EINTR) {
    throw EMxException("Write error on \"" + path + "\". " + std::strerror(errno));
  }
}
