// The POP3 client: logs in with USER and PASS, asks for the message count, the mailbox
// size, message sizes and the unique-id listing, fetches a message's header or the whole
// message into a TMxMessage, marks messages for deletion and ends the dialogue with QUIT.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "mail/mx_message_client.h"

class TMxMessage;
class MxIOHandler;

// A message as the server sent it (each line ended by CR LF, dot-stuffed, the "." line
// last), kept in memory up to `memory_bound` bytes: one that grows beyond is written to
// `spill_path` as it arrives (the file made only then), so that memory stays bounded
// whatever the size, and a usual message costs no file at all. The spill file is removed
// with the object unless `keep_file`.
class TMxReceivedMessage {
 public:
  static constexpr std::size_t kMemoryBound = 2u << 20;
  explicit TMxReceivedMessage(std::string spill_path, std::size_t memory_bound = kMemoryBound,
                              bool keep_file = false);
  ~TMxReceivedMessage();
  TMxReceivedMessage(const TMxReceivedMessage&) = delete;
  TMxReceivedMessage& operator=(const TMxReceivedMessage&) = delete;

  // Empties it for the next message (a spill file is truncated when it is made again).
  void Reset();
  // Adds one line and its CR LF. A file that cannot be written is noted, the bytes that
  // follow are dropped, and Finish raises EMxException with the file error.
  void AddLine(const std::string& line);
  void Finish();
  bool Spilled() const { return spilled_; }
  std::size_t Size() const { return size_; }
  // The SHA-256 of the message's bytes as the server sent them (lowercase hex), once
  // Finish has run: the same message sent again has the same digest.
  const std::string& Digest() const { return digest_; }
  // A reader of what was received; the bytes held in memory move into it.
  std::unique_ptr<MxIOHandler> TakeReader();

 private:
  void Spill();
  static constexpr std::size_t kWriteBlock = 1u << 20;

  std::string spill_path_;
  std::size_t memory_bound_;
  bool keep_file_;
  std::string held_;
  std::size_t size_ = 0;
  bool spilled_ = false;
  int fd_ = -1;
  std::string failure_;
  std::shared_ptr<void> hash_;  // the running digest (an EVP_MD_CTX)
  std::string digest_;
};

class TMxPOP3 : public TMxMessageClient {
 public:
  TMxPOP3();
  ~TMxPOP3() override;

  // Opens the connection to Host:Port within `timeout_ms`, reads the greeting and logs in.
  // SecurityMode smTLS encrypts before the greeting; smSTARTTLS sends STLS after it and
  // raises EMxTLSNotOffered when the server refuses; smSTARTTLSIfOffered asks CAPA first
  // and upgrades only when STLS is listed. On any failure the client first disconnects
  // (QUIT when the connection is open) and then raises that failure again.
  // Deletions marked with DELE happen only through the QUIT of Disconnect.
  virtual void Connect(int timeout_ms);

  // STAT: the message count.
  int CheckMessages();
  // LIST: the sum of the listed message sizes; -1 on any failure (never raises).
  int64_t RetrieveMailBoxSize();
  // LIST n: the size of message n; -1 when the reply carries none.
  int64_t RetrieveMsgSize(int message_number);
  // UIDL (index below 0) adds the listing lines ("n uid") to `lines`; UIDL n replaces
  // `lines` with the one reply line. False, with `lines` untouched, on -ERR.
  bool UIDL(TStringList& lines, int index = -1);
  // TOP n 0: the header of message n read into `message` (added to what it holds).
  // RETR n: the whole message read into `message`; false on -ERR.
  // `listed_size` is the size LIST gave for message n (-1: not known). The message may
  // exceed it by an eighth and 16 KiB more (line ends, dot-stuffing, servers that count
  // differently), and never MaxMessageSize; beyond, it is given up at once: the
  // connection is closed and EMxReplyTooLarge raised.
  bool RetrieveHeader(int message_number, TMxMessage& message, int64_t listed_size = -1);
  bool Retrieve(int message_number, TMxMessage& message, int64_t listed_size = -1);
  // RETR n with the message written, as the server sends it (each line ended by CR LF,
  // dot-stuffed, the "." line last), into a new file at `path` replacing an old one, so
  // that what arrives is never held in memory; false on -ERR. The same bound as Retrieve
  // holds. Raises EMxException when the file cannot be written.
  bool RetrieveToFile(int message_number, const std::string& path, int64_t listed_size = -1);
  // Reads a message from a file RetrieveToFile wrote, as Retrieve reads it from the server.
  void ReadRetrievedFile(const std::string& path, TMxMessage& message);
  // RETR n into `received` (emptied first), in memory or spilled to its file; false on -ERR.
  // Each reply is held against what was asked (EMxReplyMismatch): a "+OK n octets" far
  // from the listed size, or a message that arrives far shorter than listed (empty, or
  // under a quarter and 2 KiB short), cannot be message n. Where its RETR was written ahead with
  // others the replies may be out of step: the connection is closed without QUIT. A message asked
  // for alone keeps the connection in step and only fails.
  bool RetrieveMessage(int message_number, TMxReceivedMessage& received, int64_t listed_size = -1);
  // Reads what RetrieveMessage received, as Retrieve reads it from the server; attachments
  // go to the files `attachment_files` makes (see TMxMessageClient::AttachmentFiles), and,
  // with them, a text larger than kMemoryBound goes to a spill file (SpillTextBeyond).
  void ReadReceived(TMxReceivedMessage& received, TMxMessage& message,
                    const TMxAttachmentFiles& attachment_files = {});

  // Whether the server lists PIPELINING in its CAPA reply: asked once per session, the
  // answer kept until the connection closes; a server that refuses CAPA does not pipeline.
  bool OffersPipelining();
  // Announces messages the caller will fetch whole next, in this order, with their listed
  // sizes (-1: not known). Where the server pipelines and more than one message is
  // announced, their RETR lines are written in one go; RetrieveToFile then reads each reply
  // in turn. Any other command (and a RetrieveToFile of a message out of turn) first reads
  // the replies still outstanding to their end, each within its message's bound, and drops
  // them. Without pipelining nothing is sent: each message is asked for on its own.
  void AnnounceRetrieve(const std::vector<std::pair<int, int64_t>>& messages);
  // The RETR replies written and not yet read.
  std::size_t OutstandingRetrieves() const { return outstanding_.size(); }
  // Whether the reply to RETR n is next among those written ahead.
  bool Announced(int message_number) const {
    return !outstanding_.empty() && outstanding_.front().first == message_number;
  }
  // Off, no RETR lines are written ahead whatever the server offers.
  bool AllowPipelining = true;
  // Whether the session was ended because a reply could not be the one asked for.
  bool OutOfStep() const { return out_of_step_; }

  // DELE n: marks message n for deletion.
  bool Delete(int message_number);

  // POP3 replies begin with "+OK" (code 1) or "-ERR" (code 2); anything else raises
  // EMxException "Unrecognized POP3 Response Header:".
  int GetResponse(const std::vector<int16_t>& allowed) override;
  using TMxMessageClient::GetResponse;
  // Every command first reads the RETR replies still outstanding; after the log-in, bytes
  // from the server waiting before a command is sent mean the replies are out of step:
  // the connection is closed without QUIT and EMxReplyMismatch raised.
  int SendCmd(const std::string& command, const std::vector<int16_t>& allowed) override;
  using TMxMessageClient::SendCmd;
  void Disconnect() override;

  // Host and Port (110 unless set) are the connection's.
  std::string Username;
  std::string Password;  // sent as typed; never written to a log or an exception message
  // The most a fetched message (or header) may bring, whatever its listed size.
  int64_t MaxMessageSize = 256 * 1024 * 1024;

 private:
  // STLS and the TLS handshake, as SecurityMode asks.
  void UpgradeAsAsked(int timeout_ms);
  bool OffersSTLS();
  // CAPA: the capability names the server lists (upper case); nothing when it refuses.
  std::vector<std::string> Capabilities();
  // Reads the replies of the RETR lines written ahead and drops them.
  void DrainOutstanding();
  // Reads the message of a RETR whose +OK came into `received`; `ahead`: its RETR was
  // written ahead with others.
  void ReceiveInto(int message_number, TMxReceivedMessage& received, int64_t listed_size,
                   bool ahead);
  // Reads the +OK of RETR n (written ahead, or sent now); false on -ERR. `ahead` tells
  // which.
  bool StartRetrieve(int message_number, int64_t& listed_size, bool& ahead);
  // Ends the session on a reply that cannot be the one asked for: closed without QUIT.
  [[noreturn]] void EndOutOfStep(const std::string& why);
  bool logged_in_ = false;
  bool out_of_step_ = false;

  // RETR lines written ahead whose replies are still to be read: number and listed size.
  std::deque<std::pair<int, int64_t>> outstanding_;
  int pipelining_ = -1;  // -1: not asked this session; 0: not offered; 1: offered
  // The limit for reading message n.
  int64_t MessageLimit(int64_t listed_size) const;

 protected:
  void ConnectionClosed() override;
};
