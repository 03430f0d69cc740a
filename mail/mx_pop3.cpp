#include "mail/mx_pop3.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "mail/mx_command_text.h"
#include "mail/mx_memory_io.h"
#include "mail/mx_message.h"
#include "mail/mx_stream_io.h"
#include "mail/mx_text.h"

namespace {

// A decimal integer: an optional sign and at least one digit, nothing else, its magnitude
// within the range of int64_t.
std::optional<int64_t> ParseCount(std::string_view text) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  return ParseDecimal(text, -kMax, kMax);
}

// The first text line of the last reply (the first reply line from its fifth character).
std::string ReplyText(const TMxRFCReply& reply) {
  return reply.Text.empty() ? std::string() : reply.Text.front();
}

}  // namespace

TMxPOP3::TMxPOP3() {
  Port = 110;
}

TMxPOP3::~TMxPOP3() = default;

int TMxPOP3::GetResponse(const std::vector<int16_t>& allowed) {
  GetInternalResponse();
  int code;
  if (SameTextIgnoringCase(LastCmdResult.TextCode(), "+OK")) {
    code = 1;
  } else if (SameTextIgnoringCase(LastCmdResult.TextCode(), "-ERR")) {
    code = 2;
  } else {
    std::string text;
    for (const auto& line : LastCmdResult.Text) text += line + "\r\n";
    throw EMxException("Unrecognized POP3 Response Header:\n\"" + text + "\"");
  }
  LastCmdResult.SetNumericCode(code);
  return CheckResponse(code, allowed);
}

void TMxPOP3::Connect(int timeout_ms) {
  CheckCommandArgument(Username, "USER");
  CheckCommandArgument(Password, "PASS");
  outstanding_.clear();
  pipelining_ = -1;
  logged_in_ = false;
  out_of_step_ = false;
  ConnectAndRun(timeout_ms, [this, timeout_ms] {
    GetResponse(std::vector<int16_t>{1});
    UpgradeAsAsked(timeout_ms);
    SendCmd("USER " + Username, 1);
    RunMaskingSecrets({Password}, [this] { SendCmd("PASS " + Password, 1); });
    logged_in_ = true;
  });
}

void TMxPOP3::UpgradeAsAsked(int timeout_ms) {
  if (SecurityMode != smSTARTTLS && SecurityMode != smSTARTTLSIfOffered) return;
  if (SecurityMode == smSTARTTLSIfOffered && !OffersSTLS()) return;
  if (SendCmd("STLS", -1) != 1) {
    const std::string said = std::string(TrimSpaceOrControl(ReplyText(LastCmdResult)));
    throw EMxTLSNotOffered("The server " + Host +
                           " does not offer STLS, and the account asks for an encrypted "
                           "connection" +
                           (said.empty() ? std::string(".") : " (it answered \"" + said + "\")."));
  }
  StartTLS(timeout_ms);
}

namespace {

std::string TooLarge(int message_number, int64_t limit, int64_t listed_size) {
  std::string text = "Message " + std::to_string(message_number) + " is larger than ";
  if (listed_size >= 0) text += "its listed size of " + std::to_string(listed_size) + " bytes and ";
  return text + "the " + std::to_string(limit) +
         " bytes allowed for it; the connection was closed.";
}

}  // namespace

std::vector<std::string> TMxPOP3::Capabilities() {
  std::vector<std::string> names;
  if (SendCmd("CAPA", -1) != 1) return names;
  TStringList capabilities;
  {
    ReplyLimit limit(*this, MaxReplySize,
                     "The server's capability list is longer than " + std::to_string(MaxReplySize) +
                         " bytes; the connection was closed.");
    Capture(capabilities, ".", true);
  }
  for (const std::string& line : capabilities) {
    const std::string_view text = TrimSpaceOrControl(line);
    std::string name(text.substr(0, text.find(' ')));
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    names.push_back(std::move(name));
  }
  return names;
}

bool TMxPOP3::OffersSTLS() {
  const std::vector<std::string> names = Capabilities();
  return std::find(names.begin(), names.end(), "STLS") != names.end();
}

bool TMxPOP3::OffersPipelining() {
  if (pipelining_ < 0) {
    const std::vector<std::string> names = Capabilities();
    pipelining_ = std::find(names.begin(), names.end(), "PIPELINING") != names.end() ? 1 : 0;
  }
  return pipelining_ == 1;
}

void TMxPOP3::AnnounceRetrieve(const std::vector<std::pair<int, int64_t>>& messages) {
  DrainOutstanding();
  if (!AllowPipelining || messages.size() < 2 || !Connected() || !OffersPipelining()) return;
  if (InputWaiting()) {
    EndOutOfStep("The server sent bytes nobody asked for before message " +
                 std::to_string(messages.front().first) +
                 " was asked for; its replies cannot be trusted, and the session was ended "
                 "without deleting anything.");
  }
  std::string lines;
  for (const auto& [number, listed_size] : messages) {
    lines += "RETR " + std::to_string(number) + "\r\n";
  }
  // Counted as outstanding before the write: whatever part of it reached the server is
  // answered, and a failed write closes the connection anyway.
  for (const auto& message : messages) outstanding_.push_back(message);
  Write(lines);
}

void TMxPOP3::DrainOutstanding() {
  while (!outstanding_.empty()) {
    const auto [number, listed_size] = outstanding_.front();
    outstanding_.pop_front();
    RestartReplyClock();
    if (GetResponse(std::vector<int16_t>{}) != 1) continue;
    const int64_t limit = MessageLimit(listed_size);
    ReplyLimit guard(*this, limit, TooLarge(number, limit, listed_size));
    while (ReadLn() != ".") {
    }
  }
}

int TMxPOP3::SendCmd(const std::string& command, const std::vector<int16_t>& allowed) {
  DrainOutstanding();
  if (logged_in_ && Connected() && InputWaiting()) {
    // Whatever it is, it would be read as the reply to this command.
    EndOutOfStep("The server sent bytes nobody asked for before the command \"" +
                 command.substr(0, command.find(' ')) +
                 "\"; its replies cannot be trusted, and the session was ended without "
                 "deleting anything.");
  }
  return TMxMessageClient::SendCmd(command, allowed);
}

void TMxPOP3::EndOutOfStep(const std::string& why) {
  out_of_step_ = true;
  outstanding_.clear();
  logged_in_ = false;
  // No QUIT: the deletions of the session are dropped with the connection.
  DisconnectSocket();
  throw EMxReplyMismatch(why);
}

void TMxPOP3::Disconnect() {
  // The QUIT that makes deletions final comes after the replies written ahead; a reply
  // that cannot be read leaves the connection to be closed without it.
  try {
    if (Connected()) DrainOutstanding();
  } catch (...) {
    outstanding_.clear();
    DisconnectSocket();
  }
  TMxMessageClient::Disconnect();
}

void TMxPOP3::ConnectionClosed() {
  outstanding_.clear();
  logged_in_ = false;
  pipelining_ = -1;
}

int64_t TMxPOP3::MessageLimit(int64_t listed_size) const {
  if (listed_size < 0) return MaxMessageSize;
  // Room for servers that count line ends as one byte, and for dot-stuffing.
  const int64_t margin = listed_size / 8 + 16384;
  if (listed_size > MaxMessageSize - margin) return MaxMessageSize;
  return listed_size + margin;
}

int TMxPOP3::CheckMessages() {
  SendCmd("STAT", 1);
  const std::string text = ReplyText(LastCmdResult);
  if (text.empty()) return 0;
  const std::size_t blank = text.find(' ');
  const std::string count = blank == std::string::npos ? std::string() : text.substr(0, blank);
  const auto value = ParseCount(count);
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max())
    throw EMxConvertError(count);
  return static_cast<int>(*value);
}

int64_t TMxPOP3::RetrieveMailBoxSize() {
  try {
    SendCmd("LIST", 1);
    ReplyLimit limit(*this, MaxListingSize,
                     "The server's listing is longer than " + std::to_string(MaxListingSize) +
                         " bytes; the connection was closed.",
                     0);
    int64_t sum = 0;
    while (true) {
      const std::string line = ReadLn();
      if (line == ".") break;
      // An empty line inside the listing is skipped; stopping there would leave the rest
      // of the listing to be read as the reply to the next command.
      if (line.empty()) continue;
      const std::size_t blank = line.find(' ');
      const auto size = ParseCount(blank == std::string::npos ? line : line.substr(blank + 1));
      if (size && __builtin_add_overflow(sum, *size, &sum)) return -1;
    }
    return sum;
  } catch (const std::exception&) {
    // Every failure of the listing reads as an unknown size; the check then walks the box.
    return -1;
  }
}

int64_t TMxPOP3::RetrieveMsgSize(int message_number) {
  SendCmd("LIST " + std::to_string(message_number), 1);
  const std::string text = ReplyText(LastCmdResult);
  if (text.empty()) return -1;
  const std::size_t blank = text.find(' ');
  const auto size = ParseCount(blank == std::string::npos ? text : text.substr(blank + 1));
  return size ? *size : -1;
}

bool TMxPOP3::UIDL(TStringList& lines, int index) {
  if (index < 0) {
    if (SendCmd("UIDL", -1) != 1) return false;
    Capture(lines, ".", true);
    return true;
  }
  if (SendCmd("UIDL " + std::to_string(index), -1) != 1) return false;
  lines.assign(1, ReplyText(LastCmdResult));
  return true;
}

bool TMxPOP3::RetrieveHeader(int message_number, TMxMessage& message, int64_t listed_size) {
  SendCmd("TOP " + std::to_string(message_number) + " 0", 1);
  const int64_t limit = MessageLimit(listed_size);
  ReplyLimit guard(*this, limit, TooLarge(message_number, limit, listed_size));
  ReceiveHeader(message, ".");
  return true;
}

bool TMxPOP3::Retrieve(int message_number, TMxMessage& message, int64_t listed_size) {
  if (SendCmd("RETR " + std::to_string(message_number), -1) != 1) return false;
  const int64_t limit = MessageLimit(listed_size);
  ReplyLimit guard(*this, limit, TooLarge(message_number, limit, listed_size));
  // A message whose "." line comes inside its header has no body to read.
  if (ReceiveHeader(message, "").empty()) ReceiveBody(message, ".");
  return true;
}

// ---------------------------------------------------------------------------------------
// TMxReceivedMessage

TMxReceivedMessage::TMxReceivedMessage(std::string spill_path, std::size_t memory_bound,
                                       bool keep_file)
    : spill_path_(std::move(spill_path)), memory_bound_(memory_bound), keep_file_(keep_file) {}

TMxReceivedMessage::~TMxReceivedMessage() {
  if (fd_ >= 0) ::close(fd_);
  if (spilled_ && !keep_file_) ::unlink(spill_path_.c_str());
}

namespace {

std::shared_ptr<void> NewHash() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  return std::shared_ptr<void>(context,
                               [](void* held) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(held)); });
}

}  // namespace

void TMxReceivedMessage::Reset() {
  hash_.reset();
  digest_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (spilled_ && !keep_file_) ::unlink(spill_path_.c_str());
  spilled_ = false;
  held_.clear();
  size_ = 0;
  failure_.clear();
}

void TMxReceivedMessage::Spill() {
  spilled_ = true;
  ::unlink(spill_path_.c_str());
  fd_ = ::open(spill_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    failure_ = "Cannot create file \"" + spill_path_ + "\": " + std::strerror(errno);
    held_.clear();
    return;
  }
  // What is held goes out first; the held buffer serves from now on as the block written
  // out about once a megabyte.
  held_.reserve(kWriteBlock + 65536);
}

void TMxReceivedMessage::AddLine(const std::string& line) {
  if (size_ == 0) hash_ = NewHash();
  if (hash_) {
    auto* context = static_cast<EVP_MD_CTX*>(hash_.get());
    if (EVP_DigestUpdate(context, line.data(), line.size()) != 1 ||
        EVP_DigestUpdate(context, "\r\n", 2) != 1) {
      hash_.reset();
    }
  }
  size_ += line.size() + 2;
  if (!failure_.empty()) return;
  held_ += line;
  held_ += "\r\n";
  if (!spilled_ && held_.size() > memory_bound_) Spill();
  if (spilled_ && failure_.empty() && held_.size() >= kWriteBlock) {
    try {
      MxWriteAllToFile(fd_, held_.data(), held_.size(), spill_path_);
    } catch (const EMxException& e) {
      failure_ = e.what();
    }
    held_.clear();
  }
}

void TMxReceivedMessage::Finish() {
  if (hash_) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(hash_.get()), bytes, &length) == 1) {
      static constexpr char kHex[] = "0123456789abcdef";
      digest_.clear();
      for (unsigned int k = 0; k < length; ++k) {
        digest_ += kHex[bytes[k] >> 4];
        digest_ += kHex[bytes[k] & 15];
      }
    }
    hash_.reset();
  }
  if (spilled_ && failure_.empty()) {
    try {
      MxWriteAllToFile(fd_, held_.data(), held_.size(), spill_path_);
      held_.clear();
      held_.shrink_to_fit();
      MxCloseWrittenFile(fd_, spill_path_);
    } catch (const EMxException& e) {
      failure_ = e.what();
    }
  }
  if (!failure_.empty()) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_.clear();
    throw EMxException(failure_);
  }
}

std::unique_ptr<MxIOHandler> TMxReceivedMessage::TakeReader() {
  if (spilled_) return std::make_unique<MxFileIOHandler>(spill_path_, MxFileIOHandler::ReadOnly);
  return std::make_unique<MxMemoryIO>(std::move(held_));
}

// ---------------------------------------------------------------------------------------

namespace {

// Whether `octets` is far below the `listed_size` of a message: nothing but a line end
// where the listing gives more, or under a quarter of it and 2 KiB short. Listings that
// count a little differently (line ends, a header added on delivery) stay well within.
bool FarShorter(int64_t octets, int64_t listed_size) {
  if (listed_size <= 2) return false;
  return octets <= 2 || (octets < listed_size / 4 && listed_size - octets >= 2048);
}

// The n of a "+OK n octets" reply text, or -1 where the text gives no size that way.
int64_t OctetsOfReply(const std::string& text) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return -1;
  const auto count = ParseCount(std::string_view(text).substr(0, blank));
  if (!count || *count < 0) return -1;
  const std::string_view rest = TrimSpaceOrControl(std::string_view(text).substr(blank + 1));
  if (rest.size() < 6 || !SameTextIgnoringCase(std::string(rest.substr(0, 6)), "octets")) {
    return -1;
  }
  return *count;
}

}  // namespace

bool TMxPOP3::StartRetrieve(int message_number, int64_t& listed_size, bool& ahead) {
  ahead = Announced(message_number);
  bool ok;
  if (ahead) {
    // Its RETR was written ahead: the reply is next on the connection, and gets the whole
    // time-out from the end of the one before.
    const int64_t announced_size = outstanding_.front().second;
    outstanding_.pop_front();
    if (announced_size >= 0) listed_size = announced_size;
    RestartReplyClock();
    ok = GetResponse(std::vector<int16_t>{}) == 1;
  } else {
    ok = SendCmd("RETR " + std::to_string(message_number), -1) == 1;
  }
  if (!ok) return false;
  const int64_t octets = OctetsOfReply(ReplyText(LastCmdResult));
  if (octets >= 0 && listed_size >= 0 &&
      (FarShorter(octets, listed_size) || octets > MessageLimit(listed_size))) {
    EndOutOfStep("The server announced " + std::to_string(octets) + " octets for message " +
                 std::to_string(message_number) + ", listed with " + std::to_string(listed_size) +
                 "; its replies cannot be trusted, and the session was ended without deleting "
                 "anything.");
  }
  return true;
}

bool TMxPOP3::RetrieveToFile(int message_number, const std::string& path, int64_t listed_size) {
  bool ahead = false;
  if (!StartRetrieve(message_number, listed_size, ahead)) return false;
  // Always a file, which stays.
  TMxReceivedMessage received(path, 0, true);
  ReceiveInto(message_number, received, listed_size, ahead);
  return true;
}

bool TMxPOP3::RetrieveMessage(int message_number, TMxReceivedMessage& received,
                              int64_t listed_size) {
  received.Reset();
  bool ahead = false;
  if (!StartRetrieve(message_number, listed_size, ahead)) return false;
  ReceiveInto(message_number, received, listed_size, ahead);
  return true;
}

void TMxPOP3::ReceiveInto(int message_number, TMxReceivedMessage& received, int64_t listed_size,
                          bool ahead) {
  {
    const int64_t limit = MessageLimit(listed_size);
    ReplyLimit guard(*this, limit, TooLarge(message_number, limit, listed_size));
    // A file that cannot be written fails the message, after it is read to its end so that
    // the next command gets its own reply.
    for (;;) {
      const std::string line = ReadLn();
      received.AddLine(line);
      if (line == ".") break;
    }
  }
  // The "." line and its line end are no part of the message.
  const int64_t octets = static_cast<int64_t>(received.Size()) - 3;
  if (FarShorter(octets, listed_size)) {
    const std::string what = "Message " + std::to_string(message_number) + " arrived with " +
                             std::to_string(octets) + " bytes, listed with " +
                             std::to_string(listed_size) + "; ";
    if (ahead) {
      EndOutOfStep(what +
                   "the replies to the commands sent ahead cannot be trusted, and the session "
                   "was ended without deleting anything.");
    }
    throw EMxReplyMismatch(what + "it was not stored and stays on the server.");
  }
  received.Finish();
}

namespace {

void ReadWithReader(TMxMessageClient& client, std::unique_ptr<MxIOHandler> input,
                    TMxMessage& message, const TMxAttachmentFiles& attachment_files) {
  TMxMessageClient reader;
  reader.MaxLineLength = client.MaxLineLength;
  reader.MaxLineAction = client.MaxLineAction;
  reader.AttachmentFiles = attachment_files;
  // A text larger than a received message is held in memory goes to a spill file too.
  if (attachment_files) reader.SpillTextBeyond = TMxReceivedMessage::kMemoryBound;
  reader.SetIOHandler(std::move(input));
  // A message whose "." line comes inside its header has no body to read.
  if (reader.ReceiveHeader(message, "").empty()) reader.ReceiveBody(message, ".");
}

}  // namespace

void TMxPOP3::ReadRetrievedFile(const std::string& path, TMxMessage& message) {
  ReadWithReader(*this, std::make_unique<MxFileIOHandler>(path, MxFileIOHandler::ReadOnly), message,
                 {});
}

void TMxPOP3::ReadReceived(TMxReceivedMessage& received, TMxMessage& message,
                           const TMxAttachmentFiles& attachment_files) {
  ReadWithReader(*this, received.TakeReader(), message, attachment_files);
}

bool TMxPOP3::Delete(int message_number) {
  SendCmd("DELE " + std::to_string(message_number), 1);
  return true;
}
