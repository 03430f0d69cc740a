/*
 * Implements a buffered, line-oriented connection over a replaceable IO handler, which is a socket
 * unless another handler is set. ReadLn cuts the input buffer into lines, and Fill refills it
 * under a per-reply deadline that grows with the bytes received. Output goes straight to the
 * handler, or through an optional write buffer that is flushed before any wait for input.
 * GetInternalResponse parses numeric replies, including multi-line ones, into LastCmdResult; each
 * reply is capped by a scoped ReplyLimit, and the connection is closed when the cap is exceeded.
 * Nested work sessions report read and write progress, and Abort, callable from another thread,
 * makes every later I/O call raise.
 */
#include "mail/mx_tcp_connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include "mail/mx_text.h"
#include "mail/transport/mx_socket_io.h"

namespace {

// Used whenever MaxLineLength is 0.
constexpr std::size_t kDefaultMaxLineLength = 16384;
// How much one read asks of the stream; the input buffer never holds more than the
// longest line allowed plus this.
constexpr std::size_t kReadChunk = 65536;
// What a line of a listing costs besides its bytes: its keeping as a string.
constexpr int64_t kListingLineCost = 24;

using Clock = std::chrono::steady_clock;

// Removes every character of code 0 to 32 at either end.
std::string TrimReplyLine(std::string_view line) {
  return std::string(TrimSpaceOrControl(line));
}

// A decimal integer with an optional sign that fits an int; 0 for anything else.
int DecimalOrZero(std::string_view text) {
  const auto value =
      ParseDecimal(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  return value ? static_cast<int>(*value) : 0;
}

}  // namespace

void TMxRFCReply::SetTextCode(const std::string& code) {
  text_code_ = code;
  // An empty code leaves the numeric code unchanged. Example: "250" gives 250, and text that is
  // not a decimal int gives 0.
  if (!code.empty()) numeric_code_ = DecimalOrZero(code);
}

void TMxRFCReply::SetNumericCode(int code) {
  numeric_code_ = code;
  // A code of 0 or below keeps the old text code.
  if (code > 0) text_code_ = std::to_string(code);
}

void TMxRFCReply::Clear() {
  numeric_code_ = 0;
  text_code_.clear();
  Text.clear();
}

struct TMxTCPConnection::Impl {
  // Input read from the stream but not yet handed out: bytes [start, end) of `input`.
  std::vector<char> input;
  std::size_t start = 0;
  std::size_t end = 0;

  bool write_buffer_open = false;
  std::size_t write_threshold = 0;
  std::string write_buffer;

  // Indexed by TWorkMode: the nesting depth of BeginWork, and the bytes counted in the current
  // outermost session.
  int work_level[2] = {0, 0};
  int64_t work_count[2] = {0, 0};
  // Bytes written during a write session that have not reached the stream yet.
  int64_t pending_write_work = 0;

  // Atomic because Abort sets it from another thread while the owning thread reads it without the
  // mutex.
  std::atomic<bool> aborted{false};
  std::mutex io_mutex;  // the handler pointer against Abort from another thread

  // The clock of the reply being read: it starts at the first wait after the client last
  // wrote, and counts the bytes received since.
  bool reply_clock_running = false;
  Clock::time_point reply_started;
  int64_t reply_bytes = 0;

  // The size limit of the reply being read (ReplyLimit).
  bool limit_active = false;
  // What the reply may still consume. Each line costs its bytes plus limit_per_line.
  int64_t limit_left = 0;
  int64_t limit_per_line = 0;
  std::string limit_what;

  std::string connected_host;
  bool encrypted = false;

  // Stopping the reply clock makes the next wait start a fresh deadline. Buffered bytes of an old
  // stream must never be read as the new one's.
  void ForgetInput() {
    start = end = 0;
    reply_clock_running = false;
  }
};

TMxTCPConnection::TMxTCPConnection() : impl_(std::make_unique<Impl>()) {
  // An environment variable can name an extra CA file, which StartTLS passes on.
  if (const char* file = std::getenv("TORVANE_TEST_CA_FILE")) ExtraCAFile = file;
}

TMxTCPConnection::ReplyLimit::ReplyLimit(TMxTCPConnection& connection, int64_t bytes,
                                         std::string what, int64_t per_line)
    : connection_(connection),
      saved_active_(connection.impl_->limit_active),
      saved_left_(connection.impl_->limit_left),
      saved_per_line_(connection.impl_->limit_per_line),
      saved_what_(std::move(connection.impl_->limit_what)) {
  // Scoped: the saved limit comes back in the destructor. Bytes charged under this limit therefore
  // do not count against an enclosing one.
  Impl& d = *connection.impl_;
  d.limit_active = true;
  d.limit_left = bytes;
  d.limit_per_line = per_line;
  d.limit_what = std::move(what);
}

TMxTCPConnection::ReplyLimit::~ReplyLimit() {
  Impl& d = *connection_.impl_;
  d.limit_active = saved_active_;
  d.limit_left = saved_left_;
  d.limit_per_line = saved_per_line_;
  d.limit_what = std::move(saved_what_);
}

void TMxTCPConnection::ChargeReply(std::size_t consumed) {
  Impl& d = *impl_;
  if (!d.limit_active) return;
  // Example: limit 100, per_line 24. A 30-byte line leaves 46; a second one brings it to -8 and
  // raises.
  d.limit_left -= static_cast<int64_t>(consumed) + d.limit_per_line;
  if (d.limit_left < 0) {
    CloseAfterFailure();
    throw EMxReplyTooLarge(d.limit_what);
  }
}

TMxTCPConnection::~TMxTCPConnection() {
  if (io_) io_->Close();
}

void TMxTCPConnection::SetIOHandler(std::unique_ptr<MxIOHandler> handler) {
  std::unique_ptr<MxIOHandler> old;
  {
    std::lock_guard<std::mutex> lock(impl_->io_mutex);
    old = std::move(io_);
    io_ = std::move(handler);
    // A handler installed after Abort is aborted at once, so an abort is not lost when the handler
    // is switched.
    if (io_ && impl_->aborted.load()) io_->Abort();
  }
  // The old handler is closed outside the lock, so Abort on another thread waits only for the
  // pointer swap.
  if (old) old->Close();
  // Buffered input and pending output belong to the old stream.
  impl_->ForgetInput();
  impl_->write_buffer.clear();
  impl_->write_buffer_open = false;
}

bool TMxTCPConnection::Connected() const {
  return io_ && io_->Connected();
}

void TMxTCPConnection::ConnectSocket(int timeout_ms) {
  ConnectSocket(Host, Port, timeout_ms);
}

void TMxTCPConnection::ConnectSocket(const std::string& host, int port, int timeout_ms) {
  if (Connected()) throw EMxAlreadyConnected();
  if (impl_->aborted.load()) throw EMxConnectionAborted();
  // An existing socket handler is reused; a file or stream handler is replaced by a fresh socket.
  auto* socket = dynamic_cast<MxSocketIO*>(io_.get());
  if (socket == nullptr) {
    SetIOHandler(std::make_unique<MxSocketIO>());
    socket = static_cast<MxSocketIO*>(io_.get());
  }
  impl_->ForgetInput();
  impl_->write_buffer.clear();
  impl_->write_buffer_open = false;
  impl_->encrypted = false;
  // The host is kept for StartTLS.
  impl_->connected_host = host;
  DoStatus("Connecting to " + host + ".");
  socket->Connect(host, port, timeout_ms);
  DoStatus("Connected.");
}

void TMxTCPConnection::StartTLS(int timeout_ms) {
  Impl& d = *impl_;
  if (d.aborted.load()) {
    CloseAfterFailure();
    throw EMxConnectionAborted();
  }
  auto* socket = dynamic_cast<MxSocketIO*>(io_.get());
  if (socket == nullptr || !socket->Connected()) throw EMxNotConnected();
  // Bytes buffered before the handshake came in plain text and would be read as if they came over
  // TLS, so the connection is closed instead.
  if (d.end > d.start) {
    CloseAfterFailure();
    throw EMxTLSError(
        "The server sent more than its answer before the encrypted connection "
        "began; the connection was closed.");
  }
  // Buffered commands must leave in plain text before the handshake starts.
  FlushWriteBuffer();
  DoStatus("Starting TLS with " + d.connected_host + ".");
  try {
    // A timeout of 0 or less falls back to ReadTimeout.
    socket->StartTLS(d.connected_host, timeout_ms > 0 ? timeout_ms : ReadTimeout, ExtraCAFile);
  } catch (...) {
    CloseAfterFailure();
    throw;
  }
  d.encrypted = true;
  // The handshake's time does not count against the next reply.
  d.reply_clock_running = false;
  DoStatus("Encrypted (" + socket->TLSDescription() + ").");
}

bool TMxTCPConnection::Encrypted() const {
  return impl_->encrypted;
}

std::string TMxTCPConnection::TLSDescription() const {
  auto* socket = dynamic_cast<MxSocketIO*>(io_.get());
  return socket != nullptr ? socket->TLSDescription() : std::string();
}

void TMxTCPConnection::DisconnectSocket() {
  // Reports status only if the connection was open, so repeated calls stay quiet.
  bool was_open = Connected();
  if (io_) io_->Close();
  impl_->ForgetInput();
  impl_->write_buffer.clear();
  impl_->pending_write_work = 0;
  impl_->write_buffer_open = false;
  if (was_open) DoStatus("Disconnected.");
}

void TMxTCPConnection::Abort() {
  // Set before the lock is taken. A SetIOHandler holding the lock then aborts the handler it
  // installs, and the owning thread's next Fill, ReadLn or Write raises.
  impl_->aborted.store(true);
  std::lock_guard<std::mutex> lock(impl_->io_mutex);
  if (io_) io_->Abort();
}

void TMxTCPConnection::ResetAbort() {
  std::lock_guard<std::mutex> lock(impl_->io_mutex);
  impl_->aborted.store(false);
  if (auto* socket = dynamic_cast<MxSocketIO*>(io_.get())) socket->ResetAbort();
}

bool TMxTCPConnection::Aborted() const {
  return impl_->aborted.load();
}

void TMxTCPConnection::CloseAfterFailure() {
  // Unlike DisconnectSocket, reports no status. Discarding pending write work keeps EndWork from
  // counting bytes that never went out.
  if (io_) io_->Close();
  impl_->pending_write_work = 0;
  impl_->ForgetInput();
  impl_->write_buffer.clear();
  impl_->write_buffer_open = false;
}

bool TMxTCPConnection::InputWaiting() const {
  // Buffered input answers without asking the handler.
  if (impl_->end > impl_->start) return true;
  return io_ && io_->Connected() && io_->InputPending();
}

void TMxTCPConnection::RestartReplyClock() {
  impl_->reply_clock_running = false;
}

// Reads more input behind what is buffered; raises when none can come.
void TMxTCPConnection::Fill() {
  Impl& d = *impl_;
  if (d.aborted.load()) {
    CloseAfterFailure();
    throw EMxConnectionAborted();
  }
  if (!io_ || !io_->Connected()) throw EMxNotConnected();
  // Whatever is still buffered for writing goes out before waiting for the peer: a reply
  // to a command that never left would be waited for in vain.
  FlushWriteBuffer();
  std::size_t max_line = MaxLineLength ? MaxLineLength : kDefaultMaxLineLength;
  // Example: with MaxLineLength 0 the buffer holds 16384 + 2 (CRLF) + 65536 = 81922 bytes, enough
  // for a whole line plus one read.
  std::size_t wanted_capacity = max_line + 2 + kReadChunk;
  // A fully consumed buffer rewinds at no cost. Leftover bytes move to the front only when less
  // than one read's room remains behind them.
  if (d.start == d.end) {
    d.start = d.end = 0;
  } else if (d.start > 0 && d.input.size() - d.end < kReadChunk) {
    std::memmove(d.input.data(), d.input.data() + d.start, d.end - d.start);
    d.end -= d.start;
    d.start = 0;
  }
  if (d.input.size() < wanted_capacity) d.input.resize(wanted_capacity);
  std::size_t room = std::min(d.input.size() - d.end, kReadChunk);
  int wait_ms = 0;
  if (ReadTimeout > 0) {
    const Clock::time_point now = Clock::now();
    if (!d.reply_clock_running) {
      d.reply_clock_running = true;
      d.reply_started = now;
      d.reply_bytes = 0;
    }
    // Each MinimumTransferRate bytes received earn one more second. Example: ReadTimeout 30000,
    // rate 1000, 5000 bytes received gives an allowance of 35000 ms from the reply's first wait.
    const int64_t earned = MinimumTransferRate > 0 ? d.reply_bytes * 1000 / MinimumTransferRate : 0;
    const int64_t allowed = static_cast<int64_t>(ReadTimeout) + earned;
    const int64_t spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - d.reply_started).count();
    if (spent >= allowed) {
      CloseAfterFailure();
      throw EMxReadTimeout();
    }
    // Waits only for what remains of that allowance, clamped to int.
    wait_ms = static_cast<int>(std::min<int64_t>(allowed - spent, std::numeric_limits<int>::max()));
  }
  std::size_t got = 0;
  try {
    got = io_->Receive(d.input.data() + d.end, room, wait_ms);
  } catch (...) {
    // A failing handler closes the connection before the error propagates, so a half-read stream
    // is never read again.
    CloseAfterFailure();
    throw;
  }
  if (got == 0) {
    CloseAfterFailure();
    throw EMxConnClosedGracefully();
  }
  d.end += got;
  d.reply_bytes += static_cast<int64_t>(got);
}

std::string TMxTCPConnection::ReadLn() {
  Impl& d = *impl_;
  if (d.aborted.load()) {
    CloseAfterFailure();
    throw EMxConnectionAborted();
  }
  // Only bytes that arrived since the last search are searched again after each Fill.
  std::size_t scanned = 0;  // bytes behind `start` known to hold no LF
  for (;;) {
    std::size_t max_line = MaxLineLength ? MaxLineLength : kDefaultMaxLineLength;
    const char* begin = d.input.data() + d.start;
    std::size_t available = d.end - d.start;
    std::size_t length = 0;
    std::size_t consumed = 0;
    bool over_long = false;
    if (const void* lf = available > scanned
                             ? std::memchr(begin + scanned, '\n', available - scanned)
                             : nullptr) {
      std::size_t at = static_cast<const char*>(lf) - begin;
      length = at;
      // A CR before the LF is dropped; a bare LF also ends a line.
      if (length > 0 && begin[length - 1] == '\r') --length;
      consumed = at + 1;
      over_long = length > max_line;
    } else {
      scanned = available;
      // Without a line end in sight, more than the longest line is already too long
      // (unless the last byte is the CR of a line of exactly the longest length).
      over_long =
          available > max_line && !(available == max_line + 1 && begin[available - 1] == '\r');
      if (!over_long) {
        Fill();
        continue;
      }
    }
    if (over_long) {
      if (MaxLineAction == maException) throw EMxReadLnMaxLineLengthExceeded();
      // When lines are not raised but truncated, the first max_line bytes come back as one line;
      // the rest, line end included, waits for the next ReadLn.
      length = max_line;
      consumed = max_line;
    }
    // On an exceeded limit this closes the connection and raises before the line is returned.
    ChargeReply(consumed);
    std::string line(begin, length);
    d.start += consumed;
    // Progress is reported only inside a read session.
    if (d.work_level[wmRead] > 0) DoWork(wmRead, static_cast<int64_t>(consumed));
    return line;
  }
}

void TMxTCPConnection::WriteLn(const std::string& text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  Write(line.data(), line.size());
}

void TMxTCPConnection::Write(const std::string& text) {
  Write(text.data(), text.size());
}

void TMxTCPConnection::Write(const char* data, std::size_t size) {
  Impl& d = *impl_;
  if (d.aborted.load()) {
    CloseAfterFailure();
    throw EMxConnectionAborted();
  }
  if (!io_ || !io_->Connected()) throw EMxNotConnected();
  // What the server sends next answers this: its clock starts afresh.
  d.reply_clock_running = false;
  // Counted when handed over, even if only buffered; reported once the bytes reach the stream or
  // at EndWork.
  if (d.work_level[wmWrite] > 0) d.pending_write_work += static_cast<int64_t>(size);
  if (d.write_buffer_open) {
    d.write_buffer.append(data, size);
    // A threshold of 0 flushes only on FlushWriteBuffer, CloseWriteBuffer or the next Fill.
    if (d.write_threshold > 0 && d.write_buffer.size() >= d.write_threshold) FlushWriteBuffer();
    return;
  }
  SendToStream(data, size);
}

void TMxTCPConnection::WriteStrings(const TStringList& lines) {
  for (const std::string& line : lines) WriteLn(line);
}

void TMxTCPConnection::SendToStream(const char* data, std::size_t size) {
  if (size > 0) {
    // WriteTimeout is set again before each send, so a changed value takes effect.
    if (auto* socket = dynamic_cast<MxSocketIO*>(io_.get())) socket->SetSendTimeout(WriteTimeout);
    try {
      io_->Send(data, size);
    } catch (...) {
      CloseAfterFailure();
      throw;
    }
    // Called only after the handler accepted the bytes, with exactly those bytes.
    if (OnSent) OnSent(std::string_view(data, size));
  }
  ReportPendingWrite();
}

void TMxTCPConnection::ReportPendingWrite() {
  Impl& d = *impl_;
  if (d.pending_write_work > 0 && d.work_level[wmWrite] > 0) {
    int64_t count = d.pending_write_work;
    d.pending_write_work = 0;
    DoWork(wmWrite, count);
  }
}

void TMxTCPConnection::OpenWriteBuffer(std::size_t threshold) {
  impl_->write_buffer_open = true;
  impl_->write_threshold = threshold;
}

void TMxTCPConnection::FlushWriteBuffer() {
  Impl& d = *impl_;
  if (d.write_buffer.empty()) return;
  if (!io_ || !io_->Connected()) throw EMxNotConnected();
  std::string block;
  block.swap(d.write_buffer);
  SendToStream(block.data(), block.size());
  // Keep the allocation for the next block.
  block.clear();
  if (d.write_buffer_open) d.write_buffer.swap(block);
}

void TMxTCPConnection::CloseWriteBuffer() {
  Impl& d = *impl_;
  if (!d.write_buffer_open) return;
  try {
    FlushWriteBuffer();
  } catch (...) {
    // On failure the buffer is dropped and closed, so later writes go straight to the stream.
    d.write_buffer.clear();
    d.write_buffer_open = false;
    throw;
  }
  d.write_buffer_open = false;
  d.write_buffer.clear();
  d.write_buffer.shrink_to_fit();
}

void TMxTCPConnection::CancelWriteBuffer() {
  impl_->pending_write_work = 0;  // those bytes never go out
  impl_->write_buffer.clear();
  impl_->write_buffer.shrink_to_fit();
  impl_->write_buffer_open = false;
}

int TMxTCPConnection::SendCmd(const std::string& command, int16_t allowed_code) {
  // -1 accepts any code, as an empty list does in CheckResponse.
  if (allowed_code == -1) return SendCmd(command, std::vector<int16_t>{});
  return SendCmd(command, std::vector<int16_t>{allowed_code});
}

int TMxTCPConnection::SendCmd(const std::string& command, const std::vector<int16_t>& allowed) {
  WriteLn(command);
  return GetResponse(allowed);
}

int TMxTCPConnection::GetResponse(const std::vector<int16_t>& allowed) {
  GetInternalResponse();
  return CheckResponse(LastCmdResult.NumericCode(), allowed);
}

int TMxTCPConnection::GetResponse(int16_t allowed_code) {
  if (allowed_code == -1) return GetResponse(std::vector<int16_t>{});
  return GetResponse(std::vector<int16_t>{allowed_code});
}

void TMxTCPConnection::GetInternalResponse() {
  auto next_line = [this] {
    for (;;) {
      // Each line is trimmed; blank lines are skipped.
      std::string line = TrimReplyLine(ReadLn());
      if (!line.empty()) return line;
    }
  };
  // Every reply gets its own MaxReplySize budget, whatever limit encloses it.
  ReplyLimit limit(*this, MaxReplySize,
                   "The server's reply is longer than " + std::to_string(MaxReplySize) +
                       " bytes; the connection was closed.");
  TStringList lines;
  lines.push_back(next_line());
  const std::string& first = lines.front();
  // A multi-line reply ("250-...") runs until a line starting with the same code and a space,
  // compared without case. A line shorter than 4 characters also ends it.
  if (first.size() > 3 && first[3] == '-') {
    std::string terminator = first.substr(0, 3) + " ";
    for (;;) {
      lines.push_back(next_line());
      const std::string& line = lines.back();
      if (line.size() < 4 || SameTextIgnoringCase(line.substr(0, 4), terminator)) break;
    }
  }
  LastCmdResult.Clear();
  std::string code = TrimReplyLine(lines.front().substr(0, 4));
  // "250-" becomes "250"; a bare "250" stays as is.
  if (code.size() == 4 && code[3] == '-') code.pop_back();
  LastCmdResult.SetTextCode(code);
  // Each line's text follows its 4-character code and separator; a line of 4 characters or fewer
  // adds an empty entry.
  for (const std::string& line : lines)
    LastCmdResult.Text.push_back(line.size() > 4 ? line.substr(4) : std::string());
}

int TMxTCPConnection::CheckResponse(int code, const std::vector<int16_t>& allowed) {
  if (allowed.empty()) return code;
  for (int16_t accepted : allowed) {
    // -1 inside the list also accepts any code.
    if (accepted == -1 || accepted == code) return code;
  }
  RaiseExceptionForLastCmdResult();
  return code;  // an override that does not raise lets the reply through
}

void TMxTCPConnection::RaiseExceptionForLastCmdResult() {
  std::string message;
  // The message joins every text line with CRLF.
  for (const std::string& line : LastCmdResult.Text) message.append(line).append("\r\n");
  throw EMxProtocolReplyError(LastCmdResult.NumericCode(), message);
}

void TMxTCPConnection::Capture(TStringList& lines, const std::string& delimiter, bool unstuff) {
  // A block read inside a limit of the caller's (a message) keeps that limit.
  std::optional<ReplyLimit> limit;
  if (!impl_->limit_active) {
    limit.emplace(*this, MaxListingSize,
                  "The server's listing is longer than " + std::to_string(MaxListingSize) +
                      " bytes; the connection was closed.",
                  kListingLineCost);
  }
  BeginWork(wmRead);
  try {
    for (;;) {
      std::string line = ReadLn();
      if (line == delimiter) break;
      // The delimiter is compared before unstuffing, so "." ends the block while a received ".."
      // is kept as ".".
      if (unstuff && line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
      lines.push_back(std::move(line));
    }
  } catch (...) {
    // EndWork also runs on failure, which keeps the work levels balanced.
    EndWork(wmRead);
    throw;
  }
  EndWork(wmRead);
}

void TMxTCPConnection::BeginWork(TWorkMode mode, int64_t size) {
  Impl& d = *impl_;
  // Only the outermost BeginWork resets the count and calls OnWorkBegin; nested calls only deepen
  // the level.
  if (d.work_level[mode]++ == 0) {
    d.work_count[mode] = 0;
    if (mode == wmWrite) d.pending_write_work = 0;
    if (OnWorkBegin) OnWorkBegin(mode, size);
  }
}

void TMxTCPConnection::DoWork(TWorkMode mode, int64_t count) {
  Impl& d = *impl_;
  d.work_count[mode] += count;
  // OnWork gets the session's running total, not the increment.
  if (OnWork) OnWork(mode, d.work_count[mode]);
}

void TMxTCPConnection::EndWork(TWorkMode mode) {
  Impl& d = *impl_;
  // An EndWork without a matching BeginWork is ignored.
  if (d.work_level[mode] == 0) return;
  if (d.work_level[mode] == 1) {
    // Bytes still in the write buffer were handed over in this session: count them.
    if (mode == wmWrite && d.pending_write_work > 0) {
      int64_t count = d.pending_write_work;
      d.pending_write_work = 0;
      DoWork(wmWrite, count);
    }
    d.work_level[mode] = 0;
    if (OnWorkEnd) OnWorkEnd(mode);
    return;
  }
  --d.work_level[mode];
}

void TMxTCPConnection::DoStatus(const std::string& text) {
  if (OnStatus) OnStatus(text);
}
