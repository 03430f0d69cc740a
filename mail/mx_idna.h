// Addresses with letters outside ASCII on their way out: the domain goes in its ASCII form
// (IDNA, "xn--" labels), which every server and reader takes; a local part outside ASCII
// can only travel to a server that offers SMTPUTF8.
#pragma once

#include <string>

// Whether `text` holds a byte outside ASCII.
bool HasNonAsciiByte(const std::string& text);

// `address` ("local@domain") with its domain in the ASCII form of IDNA2008 (UTS #46
// mapping: "Bücher.Example" becomes "xn--bcher-kva.example"); the local part stays as it
// is. An ASCII domain and a text without "@" come back unchanged. A domain that cannot be
// converted raises EMxException naming the address.
std::string AsciiDomainAddress(const std::string& address);
