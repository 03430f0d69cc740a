// Mail addresses with display names, and comma-separated lists of them, converted to and
// from the text form used in headers and in the program's index records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/mx_exception.h"

// An "@" after an address in angle brackets has been closed.
class EMxEmailParseError : public EMxException {
 public:
  using EMxException::EMxException;
};

class TMxEMailAddressItem {
 public:
  TMxEMailAddressItem() = default;
  // An item parsed from its text form (SetText).
  explicit TMxEMailAddressItem(const std::string& text) { SetText(text); }

  std::string Address;  // the mailbox: local part, "@", domain
  std::string Name;     // the display name; empty when there is none

  // The text form: 'Name <local@domain>', '"Doe, John" <j@d>', or the bare address.
  std::string GetText() const;
  // Clears Address and Name and parses `text` into them. Raises EMxEmailParseError
  // "@ Outside address" for an "@" that follows a closed angle-bracket address.
  void SetText(const std::string& text);
  void Assign(const TMxEMailAddressItem& other) {
    Address = other.Address;
    Name = other.Name;
  }
};

// An ordered list of address items. Items are held by pointer, so a reference returned by
// Add or GetItem stays valid until that item is deleted or the list is cleared.
class TMxEMailAddressList {
 public:
  TMxEMailAddressList() = default;
  TMxEMailAddressList(const TMxEMailAddressList& other) { Assign(other); }
  TMxEMailAddressList& operator=(const TMxEMailAddressList& other) {
    if (this != &other) Assign(other);
    return *this;
  }
  TMxEMailAddressList(TMxEMailAddressList&&) = default;
  TMxEMailAddressList& operator=(TMxEMailAddressList&&) = default;

  // Appends a new empty item and returns it.
  TMxEMailAddressItem& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  // The item at `index` (0..Count()-1); raises EMxException "List index out of bounds (n)"
  // outside.
  TMxEMailAddressItem& GetItem(int index);
  const TMxEMailAddressItem& GetItem(int index) const;
  TMxEMailAddressItem& operator[](int index) { return GetItem(index); }
  const TMxEMailAddressItem& operator[](int index) const { return GetItem(index); }
  // Removes and destroys the item at `index`.
  void Delete(int index);
  void Clear() { items_.clear(); }
  void Assign(const TMxEMailAddressList& other);

  // The text forms of all items joined with ", " (empty for an empty list).
  std::string GetEMailAddresses() const;
  // Empties the list and adds one item per address found in `text` (groups, quotes and
  // comments understood). Raises EMxEmailParseError like SetText; items added before the
  // failing one stay.
  void SetEMailAddresses(const std::string& text);

 private:
  std::vector<std::unique_ptr<TMxEMailAddressItem>> items_;
};
