/*
 * Implements the resolver interface with the C library's name functions and keeps the process-wide
 * instance behind a mutex. Look-ups ask getaddrinfo for IPv4 stream addresses only and return the
 * first one as dotted text. Name lists the nameserver lines of /etc/resolv.conf for use in
 * messages. GetResolver creates the system resolver lazily, and SetResolver swaps in another; both
 * work under one mutex.
 */
#include "mail/transport/mx_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <mutex>
#include <sstream>

#include "mail/mx_exception.h"

namespace {

std::mutex resolver_mutex;
std::shared_ptr<Resolver> resolver_instance;

}  // namespace

std::string SystemResolver::ResolveIPv4(const std::string& host) {
  if (IsIPv4(host)) return host;
  // An empty name, or one containing a NUL, is refused before getaddrinfo, which would read the
  // text only up to the first NUL.
  if (host.empty() || host.find('\0') != std::string::npos)
    throw EMxSocketError(EAI_NONAME, "Host not found: \"" + host + "\".");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || result == nullptr) {
    if (result) freeaddrinfo(result);
    throw EMxSocketError(rc, "Host not found: \"" + host + "\" (" + gai_strerror(rc) + ").");
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  freeaddrinfo(result);
  return text;
}

std::string SystemResolver::LocalHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer is one byte longer than gethostname may fill, so a truncated name still ends in a
  // zero. Any failure gives "localhost".
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

bool SystemResolver::IsIPv4(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

std::string SystemResolver::Name() {
  std::ifstream config("/etc/resolv.conf");
  std::string servers;
  std::string line;
  while (std::getline(config, line)) {
    std::istringstream words(line);
    std::string keyword;
    std::string address;
    if (words >> keyword >> address && keyword == "nameserver") {
      servers += (servers.empty() ? "" : ", ") + address;
    }
  }
  if (servers.empty()) return "the system resolver";
  return "the system resolver, name servers " + servers + " from /etc/resolv.conf";
}

std::shared_ptr<Resolver> GetResolver() {
  std::lock_guard<std::mutex> lock(resolver_mutex);
  // The system resolver is made on first use, and again after SetResolver(nullptr). The copy
  // returned keeps its instance alive even after a later replacement.
  if (!resolver_instance) resolver_instance = std::make_shared<SystemResolver>();
  return resolver_instance;
}

void SetResolver(std::shared_ptr<Resolver> resolver) {
  std::lock_guard<std::mutex> lock(resolver_mutex);
  resolver_instance = std::move(resolver);
}
