// The system resolver behind a small interface: host name to IPv4 address, the local
// host name, and a test whether a text is an IPv4 address. One process-wide instance is
// used by the transport and the blacklist test; tests put a fake in its place.
#pragma once

#include <memory>
#include <string>

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The first IPv4 address of `host` as dotted text; an IPv4 text comes back as it is.
  // Raises EMxSocketError when the name has no IPv4 address.
  virtual std::string ResolveIPv4(const std::string& host) = 0;
  virtual std::string LocalHostName() = 0;
  // Four decimal numbers of 0 to 255 separated by dots, nothing else.
  virtual bool IsIPv4(const std::string& text) = 0;
  // The resolver's name for messages (which name servers it asks).
  virtual std::string Name() { return "the system resolver"; }
};

// getaddrinfo, gethostname and inet_pton.
class SystemResolver : public Resolver {
 public:
  std::string ResolveIPv4(const std::string& host) override;
  std::string LocalHostName() override;
  bool IsIPv4(const std::string& text) override;
  // "the system resolver (name servers a, b)" from /etc/resolv.conf.
  std::string Name() override;
};

// The process-wide instance (the system resolver unless replaced). Setting null puts the
// system resolver back. Callers keep the returned pointer for the length of one use, so a
// replacement never pulls an instance away from under a running look-up.
std::shared_ptr<Resolver> GetResolver();
void SetResolver(std::shared_ptr<Resolver> resolver);
