/*
 * Converts the domain of an outgoing address to its ASCII IDNA form through libidn2. An ASCII
 * domain and the local part are left untouched.
 */
#include "mail/mx_idna.h"

#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "mail/mx_exception.h"

bool HasNonAsciiByte(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

std::string AsciiDomainAddress(const std::string& address) {
  // The last "@" splits the address, so an "@" inside a quoted local part stays in the local part.
  const std::size_t at = address.rfind('@');
  if (at == std::string::npos) return address;
  const std::string domain = address.substr(at + 1);
  if (!HasNonAsciiByte(domain)) return address;
  char* converted = nullptr;
  const int result =
      idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // Frees libidn2's result buffer with free on every path out, the throw below included.
  const std::unique_ptr<char, void (*)(void*)> owner(converted, std::free);
  if (result != IDN2_OK || converted == nullptr) {
    throw EMxException("The domain of the address " + address +
                       " is no valid international domain name (" + idn2_strerror(result) + ").");
  }
  return address.substr(0, at + 1) + converted;
}
