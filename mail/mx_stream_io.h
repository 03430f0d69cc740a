// Byte streams over files and standard streams, for a connection that writes a message
// into a file (SaveToFile) or reads message text from a stream.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "mail/mx_io.h"

// A stream over a std::ostream (writing) and optionally a std::istream (reading). The
// streams belong to the caller and must outlive the handler.
class MxStreamIOHandler : public MxIOHandler {
 public:
  explicit MxStreamIOHandler(std::ostream* out, std::istream* in = nullptr);

  bool Connected() const override { return open_; }
  // Reads what the input stream has; 0 at its end (or when there is none).
  std::size_t Receive(char* buffer, std::size_t max, int timeout_ms) override;
  // Writes to the output stream; raises EMxException when the stream fails.
  void Send(const char* data, std::size_t size) override;
  void Close() override { open_ = false; }

 private:
  std::ostream* out_;
  std::istream* in_;
  bool open_ = true;
};

// Writes all `size` bytes at `data` to the file descriptor `fd` of the file at `path`,
// going on after interrupted writes; raises EMxException "Write error on ..." with the
// system's reason when that fails.
void MxWriteAllToFile(int fd, const char* data, std::size_t size, const std::string& path);
// Closes `fd`, the descriptor of a file written at `path`, and sets it to -1 (nothing when
// it is -1 already); a failing close (a full disk noticed late) raises EMxException
// "Write error on ...".
void MxCloseWrittenFile(int& fd, const std::string& path);

// A stream over a file descriptor of a file the handler opens itself.
class MxFileIOHandler : public MxIOHandler {
 public:
  enum Mode { ReadOnly, CreateTruncate };
  // Opens `path`; raises EMxException "Cannot open file ..." / "Cannot create file ..."
  // with the system's reason when that fails.
  MxFileIOHandler(const std::string& path, Mode mode);
  ~MxFileIOHandler() override;
  MxFileIOHandler(const MxFileIOHandler&) = delete;
  MxFileIOHandler& operator=(const MxFileIOHandler&) = delete;

  bool Connected() const override { return fd_ >= 0; }
  std::size_t Receive(char* buffer, std::size_t max, int timeout_ms) override;
  void Send(const char* data, std::size_t size) override;
  // Closes the file; a failing close (a full disk noticed late) raises EMxException.
  void Close() override;

 private:
  std::string path_;
  int fd_ = -1;
};
