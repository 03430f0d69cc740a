// The POP3 client: logs in with USER and PASS, asks for the message count, the mailbox
// size, message sizes and the unique-id listing, fetches a message's header or the whole
// message into a TMxMessage, marks messages for deletion and ends the dialogue with QUIT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mail/mx_message_client.h"

class TMxMessage;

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
  // exceed it by half and 64 KiB more (line ends, dot-stuffing, servers that count
  // differently), and never MaxMessageSize; beyond, the connection is closed and
  // EMxReplyTooLarge raised.
  bool RetrieveHeader(int message_number, TMxMessage& message, int64_t listed_size = -1);
  bool Retrieve(int message_number, TMxMessage& message, int64_t listed_size = -1);
  // RETR n with the message written, as the server sends it (each line ended by CR LF,
  // dot-stuffed, the "." line last), into a new file at `path` replacing an old one, so
  // that what arrives is never held in memory; false on -ERR. The same bound as Retrieve
  // holds. Raises EMxException when the file cannot be written.
  bool RetrieveToFile(int message_number, const std::string& path, int64_t listed_size = -1);
  // Reads a message from a file RetrieveToFile wrote, as Retrieve reads it from the server.
  void ReadRetrievedFile(const std::string& path, TMxMessage& message);

  // DELE n: marks message n for deletion.
  bool Delete(int message_number);

  // POP3 replies begin with "+OK" (code 1) or "-ERR" (code 2); anything else raises
  // EMxException "Unrecognized POP3 Response Header:".
  int GetResponse(const std::vector<int16_t>& allowed) override;
  using TMxMessageClient::GetResponse;

  // Host and Port (110 unless set) are the connection's.
  std::string Username;
  std::string Password;  // sent as typed; never written to a log or an exception message
  // The most a fetched message (or header) may bring, whatever its listed size.
  int64_t MaxMessageSize = 256 * 1024 * 1024;

 private:
  // STLS and the TLS handshake, as SecurityMode asks.
  void UpgradeAsAsked(int timeout_ms);
  bool OffersSTLS();
  // The limit for reading message n.
  int64_t MessageLimit(int64_t listed_size) const;
};
