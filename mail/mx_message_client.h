// The connection that reads a message from the text a server sends after RETR or TOP
// (header lines, an empty line, body lines, the "." line, dot-stuffed) and writes a message
// as text (for SMTP DATA and for SaveToFile). TMxPOP3 and TMxSMTP derive from it.
#pragma once

#include <functional>
#include <string>

#include "mail/mx_tcp_connection.h"

class TMxMessage;

// How a client protects its connection (and the password sent over it).
enum TMxSecurityMode {
  smNone,              // plain text
  smTLS,               // TLS from the first byte (POP3S on 995, SMTP on 465)
  smSTARTTLS,          // plain connect, then STLS (POP3) or STARTTLS (SMTP); refused if absent
  smSTARTTLSIfOffered  // STLS/STARTTLS when the server offers it, else plain (older accounts)
};

// Makes the file a read attachment goes to, given the attachment's file name as the mail
// names it: returns the file open for writing and sets `path`, or returns -1 for a
// temporary file of the reader's own.
using TMxAttachmentFiles = std::function<int(const std::string& file_name, std::string& path)>;

class TMxMessageClient : public TMxTCPConnection {
 public:
  TMxMessageClient();
  ~TMxMessageClient() override;

  // Reads header lines into the message's Headers until a line equal to `delimiter` (with an
  // empty delimiter also a "." line), skipping empty lines before a non-empty delimiter,
  // then fills the header fields (ProcessHeaders). Returns the line that ended the header:
  // empty at the header's empty line, "." when the message ended inside its header.
  virtual std::string ReceiveHeader(TMxMessage& message, const std::string& delimiter = "");
  // Reads the rest of the message up to the `delimiter` line into Body and parts.
  virtual void ReceiveBody(TMxMessage& message, const std::string& delimiter = ".");

  // Writes the message text: header lines, an empty line and, unless `headers_only`, the
  // body; every line that begins with "." carries one more ".". The closing "." line is the
  // caller's.
  virtual void SendMsg(TMxMessage& message, bool headers_only = false);
  virtual void SendHeader(TMxMessage& message);
  virtual void SendBody(TMxMessage& message);
  // The message's Body lines, dot-stuffed.
  virtual void WriteBodyText(TMxMessage& message);

  // While set, SendBody reads no attachment that the "MIME" writer writes: its place is
  // filled with as many bytes as that writer writes for the file as it is now (base64
  // lines of 76 characters), which is all a count of the text's size needs.
  bool MeasureOnly = false;

  // Writes one line of message data: a line that begins with "." gets one more "."; a
  // CR or LF inside the text starts a new line of its own, so no line of the data can be
  // a lone "." that would end it early.
  void WriteDataLine(const std::string& line);
  // Writes one header line; CR or LF inside it become blanks.
  void WriteHeaderLine(const std::string& line);

  // QUIT while connected (the reply is not read), then closes the connection, also when
  // writing QUIT fails (that failure is passed on).
  virtual void Disconnect();

  // When set, the time-out given to a client's Connect also serves as ReadTimeout (the
  // deadline of every reply) on that connection while ReadTimeout is 0, so a server that
  // stops answering, or answers a byte now and then, cannot keep the caller for ever.
  bool ReplyTimeoutFromConnect = false;

  // Where the reader puts the bytes of each attachment it reads; unset, each goes to a
  // temporary file. Either way the part owns the file (IsTempFile) until its new owner
  // clears that mark.
  TMxAttachmentFiles AttachmentFiles;
  // A text (the body lines outside parts, or one text part) that grows beyond this many
  // bytes while it is read is kept in a spill file (BodySpill) instead of memory; 0 keeps
  // every text in memory.
  std::size_t SpillTextBeyond = 0;

  // Chosen before Connect. After Connect, Encrypted() tells whether the session runs over
  // TLS (with smSTARTTLSIfOffered it does not when the server offered no upgrade).
  TMxSecurityMode SecurityMode = smNone;

 protected:
  // Opens the connection to Host:Port within `timeout_ms` and runs the opening dialogue
  // (greeting, login). A failure of the TCP connect itself leaves nothing to close (and an
  // open connection alone: "Already connected."); when a later step fails, the client
  // disconnects and the failure that stopped the dialogue is raised again.
  // With smTLS the handshake comes before the dialogue, within `timeout_ms`.
  void ConnectAndRun(int timeout_ms, const std::function<void()>& dialogue);
  // Called by Disconnect once the connection is closed.
  virtual void ConnectionClosed() {}

 private:
  void RestoreReadTimeout();

  int saved_read_timeout_ = 0;
  bool read_timeout_borrowed_ = false;
};
