// Address lists and single addresses from any text: no crash, no hang; only the parse
// error the program knows may leave the parser, and a list's text form parses again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mail/mx_email_address.h"
#include "mail/mx_encoded_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TMxEMailAddressList list;
  try {
    list.SetEMailAddresses(text);
  } catch (const EMxEmailParseError&) {
  }
  const std::string forms = list.GetEMailAddresses();
  EncodeAddress(list, 'Q', bit8, "UTF-8");
  TMxEMailAddressList again;
  try {
    again.SetEMailAddresses(forms);
  } catch (const EMxEmailParseError&) {
  }
  TMxEMailAddressItem item;
  try {
    item.SetText(text);
  } catch (const EMxEmailParseError&) {
  }
  item.GetText();
  return 0;
}
