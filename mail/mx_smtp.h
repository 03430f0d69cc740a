// The SMTP client: greets the server with EHLO (falling back to HELO), learns the
// authentication mechanisms it offers, logs in with AUTH LOGIN when it offers LOGIN, hands
// over one message per Send (RSET, MAIL FROM, RCPT TO for every recipient, DATA, the message
// text, ".") and ends the dialogue with QUIT.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mail/mx_exception.h"
#include "mail/mx_message_client.h"

class TMxMessage;

enum TAuthenticationType { atNone, atLogin };

// The server refused one or more recipients of a message; the transaction was reset, so
// none of them received it. The message names every refused address and the server's reply.
class EMxRecipientsRefused : public EMxProtocolReplyError {
 public:
  EMxRecipientsRefused(int reply_code, const std::string& message,
                       std::vector<std::string> addresses)
      : EMxProtocolReplyError(reply_code, message), Addresses(std::move(addresses)) {}
  std::vector<std::string> Addresses;
};

class TMxSMTP : public TMxMessageClient {
 public:
  TMxSMTP();
  ~TMxSMTP() override;

  // Copies AuthenticationType, Host, MailAgent, Password, Port, Username and SecurityMode.
  virtual void Assign(const TMxSMTP& source);

  // Opens the connection to Host:Port within `timeout_ms`, reads the greeting (220) and
  // greets the server. SecurityMode smTLS encrypts before the greeting; smSTARTTLS sends
  // EHLO and STARTTLS (raising EMxTLSNotOffered when the server does not list it) and then
  // EHLO again over TLS; smSTARTTLSIfOffered does so only when STARTTLS is listed. When
  // anything after the TCP connect fails, the client disconnects first and then raises
  // that failure again.
  virtual void Connect(int timeout_ms);
  // For atLogin: whether the server named LOGIN in its EHLO reply.
  virtual bool IsAuthProtocolAvailable(TAuthenticationType type);
  // With atLogin the AUTH LOGIN exchange and true; otherwise nothing and false. Either way
  // the connection counts as authenticated afterwards.
  virtual bool Authenticate();
  // Sends one message; returns once the server has accepted it, or raises. Every recipient
  // is offered; when the server refuses any, the transaction is reset (nobody gets the
  // message) and EMxRecipientsRefused names them all.
  virtual void Send(TMxMessage& message);
  // EXPN: adds the reply's text lines to `lines`.
  virtual void Expand(const std::string& name, TStringList& lines);
  // VRFY: the first text line of the reply.
  virtual std::string Verify(const std::string& name);

  TAuthenticationType AuthenticationType() const { return authentication_type_; }
  // atLogin also switches UseEhlo on.
  void SetAuthenticationType(TAuthenticationType type);
  bool UseEhlo() const { return use_ehlo_; }
  // false also sets AuthenticationType to atNone.
  void SetUseEhlo(bool use_ehlo);

  // The mechanisms of the last EHLO reply, upper case, each once.
  const TStringList& AuthSchemesSupported() const { return auth_schemes_; }
  bool DidAuthenticate() const { return did_authenticate_; }

  // Host and Port (25 unless set) are the connection's.
  std::string MailAgent;  // the "X-Mailer" value Send adds; empty removes the line
  std::string HeloName;   // empty: the local host name
  std::string Username;   // sent base64-encoded
  std::string Password;   // sent base64-encoded; never written to a log or an exception

 protected:
  // Reads the mechanisms from the text lines of an EHLO reply.
  void GetAuthTypes();
  // Whether the text lines of an EHLO reply name the extension `keyword`.
  bool OffersExtension(const std::string& keyword) const;
  // A closed connection is no longer authenticated.
  void ConnectionClosed() override { did_authenticate_ = false; }

 private:
  TAuthenticationType authentication_type_ = atNone;
  bool use_ehlo_ = true;
  TStringList auth_schemes_;
  bool did_authenticate_ = false;
};
