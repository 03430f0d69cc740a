// Feeds arbitrary bytes to the address book's vCard reader as a file's text. Reading never
// fails; what was read is written, and the written text reads and writes again without
// fault. A card kept verbatim is written back byte for byte.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "contacts/vcard_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const VCardFileContent content = ReadVCardFile(text);
  const QByteArray written = WriteVCards(content.cards);
  for (const VCard& card : content.cards) {
    if (!card.Verbatim().isEmpty() && !written.contains(card.Verbatim())) {
      std::fprintf(stderr, "a card kept verbatim was not written back\n");
      std::abort();
    }
  }
  const VCardFileContent again = ReadVCardFile(written);
  WriteVCards(again.cards);
  if (!again.read_in_part.isEmpty()) {
    std::fprintf(stderr, "the program's own file reads only in part: %s\n",
                 again.read_in_part.toUtf8().constData());
    std::abort();
  }
  return 0;
}
