// The SMTP client: greets the server with EHLO (falling back to HELO), learns the
// authentication mechanisms it offers, logs in with the best of them it speaks (CRAM-MD5 on
// a plain connection, PLAIN, LOGIN), hands over one message per Send (RSET, MAIL FROM, RCPT
// TO for every recipient, DATA, the message text, ".") and ends the dialogue with QUIT.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/mx_exception.h"
#include "mail/mx_message_client.h"

class TMxMessage;

// atLogin: log in with a mechanism of the server's EHLO list (see ChooseAuthMechanism).
enum TAuthenticationType { atNone, atLogin };

// The server offers login mechanisms, but none this client speaks.
class EMxNoAuthMechanism : public EMxException {
 public:
  using EMxException::EMxException;
};

// An address of the message has a local part outside ASCII, and the server does not offer
// SMTPUTF8; nothing was handed over.
class EMxNeedsSmtpUtf8 : public EMxException {
 public:
  using EMxException::EMxException;
};

// The server refused one or more recipients of a message; the transaction was reset, so
// none of them received it. The message names every refused address and the server's reply.
class EMxRecipientsRefused : public EMxProtocolReplyError {
 public:
  EMxRecipientsRefused(int reply_code, const std::string& message,
                       std::vector<std::string> addresses)
      : EMxProtocolReplyError(reply_code, message), Addresses(std::move(addresses)) {}
  std::vector<std::string> Addresses;
};

// The server states the largest message it takes (SIZE), and the message is larger;
// nothing was handed over.
class EMxMessageTooLarge : public EMxException {
 public:
  EMxMessageTooLarge(const std::string& message, std::uint64_t size, std::uint64_t limit)
      : EMxException(message), Size(size), Limit(limit) {}
  std::uint64_t Size;
  std::uint64_t Limit;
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
  // For atLogin: whether the server's EHLO reply names a mechanism this client speaks.
  virtual bool IsAuthProtocolAvailable(TAuthenticationType type);
  // The mechanism a login uses, from the server's EHLO list: CRAM-MD5 when offered and the
  // connection is not encrypted (the password never crosses it), else PLAIN, else LOGIN,
  // else (encrypted) CRAM-MD5. Empty when the server offers none of them.
  std::string ChooseAuthMechanism() const;
  // Every mechanism of the server's EHLO list this client speaks, in the order of
  // preference of ChooseAuthMechanism (its first entry).
  std::vector<std::string> AuthMechanismsByPreference() const;
  // With atLogin the login exchange of ChooseAuthMechanism and true (raising
  // EMxNoAuthMechanism, naming what the server offers, when it offers none this client
  // speaks); otherwise nothing and false. A mechanism the server lists but then refuses
  // for this login (504: not supported, 534: too weak for this account) is followed by the
  // next one it lists, each tried once; a refusal of the credentials (535, or any other
  // reply) ends the login, so a wrong password goes to the server once. Either way the
  // connection counts as authenticated afterwards.
  virtual bool Authenticate();
  // Sends one message; returns once the server has accepted it, or raises. Every recipient
  // is offered; when the server refuses any, the transaction is reset (nobody gets the
  // message) and EMxRecipientsRefused names them all. Domains outside ASCII go in their
  // IDNA form; a local part outside ASCII needs a server that offers SMTPUTF8 (MAIL FROM
  // then says SMTPUTF8), else EMxNeedsSmtpUtf8 is raised before any command. With atLogin
  // and a Username and Password, the client logs in first when the server offers any
  // mechanism. MAIL FROM names EnvelopeSender, or the message's From address when that is
  // empty. When the server states a SIZE, MAIL FROM says how large the message is, and a
  // message over the stated limit raises EMxMessageTooLarge before any command.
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
  // The mechanism of the last login ("PLAIN", "LOGIN", "CRAM-MD5"); empty before one.
  const std::string& UsedAuthMechanism() const { return used_mechanism_; }
  // Whether the last EHLO reply offered SMTPUTF8.
  bool OffersSmtpUtf8() const { return offers_smtputf8_; }
  // Whether the last EHLO reply offered SIZE, and the limit it stated (0: none stated).
  bool OffersSize() const { return offers_size_; }
  std::uint64_t SizeLimit() const { return size_limit_; }

  // While set: the message text of a Send as it goes out after DATA, block by block
  // (dot-stuffed, without the closing "." line): what the server receives, for a digest of
  // it taken while it is sent.
  std::function<void(std::string_view)> OnMessageText;

  // Host and Port (25 unless set) are the connection's.
  std::string MailAgent;  // the "X-Mailer" value Send adds; empty removes the line
  std::string HeloName;   // empty: the local host name
  std::string Username;   // sent base64-encoded
  std::string Password;   // sent base64-encoded; never written to a log or an exception
  // The address MAIL FROM names (the account that sends, also when the message is sent
  // on in another author's name); empty: the message's From address.
  std::string EnvelopeSender;

 protected:
  // Reads the mechanisms from the text lines of an EHLO reply.
  void GetAuthTypes();
  // One login exchange with `mechanism` ("PLAIN", "LOGIN" or "CRAM-MD5").
  void LogIn(const std::string& mechanism);
  // Whether the text lines of an EHLO reply name the extension `keyword`.
  bool OffersExtension(const std::string& keyword) const;
  // A closed connection is no longer authenticated.
  void ConnectionClosed() override { did_authenticate_ = false; }

 private:
  TAuthenticationType authentication_type_ = atNone;
  bool use_ehlo_ = true;
  TStringList auth_schemes_;
  bool did_authenticate_ = false;
  bool offers_smtputf8_ = false;
  bool offers_size_ = false;
  std::uint64_t size_limit_ = 0;
  std::string used_mechanism_;
};
