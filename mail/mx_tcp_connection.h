// The connection class every mail client derives from: line reading and writing over an
// MxIOHandler, a write buffer, progress notifications, and the command and reply layer
// (one command line, one parsed reply kept as LastCmdResult, code checks, dot-terminated
// blocks). TMxMessageClient, TMxPOP3 and TMxSMTP derive from it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mx_exception.h"
#include "mail/mx_io.h"

using TStringList = std::vector<std::string>;

// What ReadLn does with a line longer than MaxLineLength.
enum TMxMaxLineAction { maException, maSplit };

enum TWorkMode { wmRead, wmWrite };

// One parsed server reply.
class TMxRFCReply {
 public:
  int NumericCode() const { return numeric_code_; }
  const std::string& TextCode() const { return text_code_; }
  TStringList Text;

  // Setting a non-empty TextCode also sets NumericCode (0 when not a decimal integer);
  // setting NumericCode above 0 also sets TextCode to its decimal text.
  void SetTextCode(const std::string& code);
  void SetNumericCode(int code);
  void Clear();

 private:
  int numeric_code_ = 0;
  std::string text_code_;
};

class TMxTCPConnection {
 public:
  TMxTCPConnection();
  virtual ~TMxTCPConnection();
  TMxTCPConnection(const TMxTCPConnection&) = delete;
  TMxTCPConnection& operator=(const TMxTCPConnection&) = delete;

  // The byte stream; the connection owns it. Replacing it closes the old one.
  void SetIOHandler(std::unique_ptr<MxIOHandler> handler);
  MxIOHandler* IOHandler() const { return io_.get(); }
  bool Connected() const;
  // Opens a TCP connection to `Host`:`Port` (or the given host and port) within
  // `timeout_ms` milliseconds, name resolution included (0 or less: no limit of our own).
  // Raises EMxAlreadyConnected when open, EMxConnectTimeout, EMxSocketError or
  // EMxConnectionAborted. Buffered input of an earlier connection is forgotten.
  void ConnectSocket(int timeout_ms);
  void ConnectSocket(const std::string& host, int port, int timeout_ms);
  // Closes the stream and forgets buffered input; the connection can be used again.
  void DisconnectSocket();
  // Cuts a blocked read, write or connect short from another thread. The stop holds: every
  // later read, write or connect raises EMxConnectionAborted until ResetAbort, so a stop
  // that comes just before a blocking call is not lost. The owner calls ResetAbort before
  // it starts the next job on this connection.
  void Abort();
  void ResetAbort();
  bool Aborted() const;

  // Encrypts the open connection with TLS (after the server agreed to STLS or STARTTLS,
  // or at once for a TLS port): the handshake within `timeout_ms` (0 or less: ReadTimeout,
  // or no limit), the server's certificate checked against the system's CA store,
  // ExtraCAFile and the host name connected to. Input the server sent ahead of the
  // handshake is refused (it would pass as if encrypted). Every failure closes the
  // connection and raises EMxCertificateError, EMxTLSError or EMxConnectionAborted;
  // nothing falls back to plain text.
  void StartTLS(int timeout_ms);
  // Whether the current connection (or the last one, once closed) was encrypted; cleared
  // when the next connection opens.
  bool Encrypted() const;
  // The protocol and cipher of the encrypted connection ("" when plain).
  std::string TLSDescription() const;

  // Line I/O.
  // Up to LF, a CR before it dropped. A transport failure (peer closed, socket error,
  // read time-out, abort) closes the stream before the exception leaves.
  std::string ReadLn();
  void WriteLn(const std::string& text);  // the text and CR LF
  void Write(const std::string& text);    // the text as it is
  void Write(const char* data, std::size_t size);
  void WriteStrings(const TStringList& lines);
  // Buffers writes until CloseWriteBuffer (or FlushWriteBuffer) when open, or until the
  // size reaches `threshold` (0: no limit); a read that has to wait for the peer sends
  // the buffered bytes first.
  void OpenWriteBuffer(std::size_t threshold = 32768);
  void FlushWriteBuffer();
  void CloseWriteBuffer();
  void CancelWriteBuffer();

  // Whether bytes from the peer wait to be read: buffered here, or ready on the stream.
  bool InputWaiting() const;
  // The next reply gets the whole ReadTimeout from its first wait on, as if a command had
  // just been written (each reply of several written ahead at once).
  void RestartReplyClock();

  // Command and reply layer.
  int SendCmd(const std::string& command, int16_t allowed_code = -1);
  virtual int SendCmd(const std::string& command, const std::vector<int16_t>& allowed);
  virtual int GetResponse(const std::vector<int16_t>& allowed);
  int GetResponse(int16_t allowed_code);
  void GetInternalResponse();
  virtual int CheckResponse(int code, const std::vector<int16_t>& allowed);
  [[noreturn]] virtual void RaiseExceptionForLastCmdResult();
  void Capture(TStringList& lines, const std::string& delimiter = ".", bool unstuff = true);

  // Progress notifications: begin-work with the expected size (0 when unknown), work with
  // the running byte count since the outermost begin-work, end-work. Only the outermost
  // begin/end pair fires OnWorkBegin/OnWorkEnd. While a session of a mode is open, the
  // connection counts its own traffic of that mode: each line read (with its line end)
  // and each block written to the stream; DoWork adds `count` to the running total and
  // reports it.
  void BeginWork(TWorkMode mode, int64_t size = 0);
  void DoWork(TWorkMode mode, int64_t count);
  void EndWork(TWorkMode mode);

  // Bounds what one reply may bring into memory; beyond, the connection is closed and
  // EMxReplyTooLarge raised with `what` as its message. A line costs its bytes with their
  // line end, plus `per_line` (for lists kept as one string per line). Limits nest; the
  // previous one holds again once the object is gone.
  class ReplyLimit {
   public:
    ReplyLimit(TMxTCPConnection& connection, int64_t bytes, std::string what, int64_t per_line = 0);
    ~ReplyLimit();
    ReplyLimit(const ReplyLimit&) = delete;
    ReplyLimit& operator=(const ReplyLimit&) = delete;

   private:
    TMxTCPConnection& connection_;
    bool saved_active_;
    int64_t saved_left_;
    int64_t saved_per_line_;
    std::string saved_what_;
  };

  TMxRFCReply LastCmdResult;
  std::string Host;
  int Port = 0;
  // ms the reply to one command may take, from the first wait for it to its last byte
  // (greeting, status line, listing or message alike); 0 waits without limit. Each byte
  // received earns 1/MinimumTransferRate s more, so a large message on a slow line still
  // arrives while a server trickling a byte now and then runs out of time.
  int ReadTimeout = 0;
  int64_t MinimumTransferRate = 8192;  // bytes per second; 0: ReadTimeout bounds any reply
  int WriteTimeout = 0;                // ms a socket write may wait for the peer; 0: no limit
  // 0 counts as the default 16384: a line read never buffers much more than this.
  std::size_t MaxLineLength = 16384;
  TMxMaxLineAction MaxLineAction = maException;
  // The most one command reply (greeting, status line, EHLO or CAPA answer) may hold.
  int64_t MaxReplySize = 65536;
  // The most a dot-terminated listing may hold (UIDL or LIST of a million messages is about
  // 25 MB); lines count 24 bytes more each for their keeping.
  int64_t MaxListingSize = 64 * 1024 * 1024;
  // CA certificates (PEM) trusted besides the system's for TLS; from the environment
  // variable TORVANE_TEST_CA_FILE when set (tests only), else empty.
  std::string ExtraCAFile;

  std::function<void(TWorkMode, int64_t)> OnWorkBegin;
  std::function<void(TWorkMode, int64_t)> OnWork;
  std::function<void(TWorkMode)> OnWorkEnd;
  std::function<void(const std::string&)> OnStatus;
  // While set: every block of bytes once it has been handed to the stream (after the write
  // buffer), in order. TMxSMTP::Send sets it to its OnMessageText for the message text.
  std::function<void(std::string_view)> OnSent;

 protected:
  void DoStatus(const std::string& text);

 private:
  void Fill();
  void SendToStream(const char* data, std::size_t size);
  void CloseAfterFailure();
  void ReportPendingWrite();
  void ChargeReply(std::size_t consumed);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<MxIOHandler> io_;
};
