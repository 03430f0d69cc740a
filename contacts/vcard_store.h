// The address book's file: contacts and groups as vCards (RFC 6350 and its predecessor 3.0)
// in one text file, "contacts.vcf" in the program folder or any other .vcf the user opens.
//
// Reading is lenient: CRLF, LF or CR line ends; folded lines (a line break followed by a
// blank or tab), unfolded before the text is decoded so that a fold inside a multi-byte
// UTF-8 character does no harm; escaped commas, semicolons, backslashes and line breaks;
// quoted and caret-encoded parameter values; bare parameters of old cards ("TEL;HOME:")
// taken as TYPE values; quoted-printable values of old cards (a soft line break also
// before a folded line); base64 values folded with any indent; text that is not UTF-8 read
// in its CHARSET, or as Latin-1. A file in UTF-16 (with or without a byte-order mark) or
// with a UTF-8 byte-order mark is read as well. Nothing in a damaged file makes the
// reader fail.
//
// Nothing read is lost by writing: a card that cannot be read whole (a line that is no
// content line, no END before the next card or the end of the file) is shown as far as
// it can be read and kept verbatim, written back as it was unless the user changes it.
// Text outside the cards cannot be written back: a file that has some was read only in
// part, and VCardStore refuses to overwrite it.
//
// Writing keeps every property of a card that the program does not edit, with its group,
// parameters and value, so a file made by another program loses nothing when one of its
// contacts is edited here. Cards are written as vCard 4.0 when they were read as 4.0 (and
// new cards are), else as 3.0; lines end in CRLF and are folded at 75 octets, never inside
// a UTF-8 character.
//
// Groups: a vCard 4.0 group is a card with "KIND:group" whose "MEMBER" values are the UIDs
// of its members ("urn:uuid:..."), or "mailto:" addresses of members that have no card.
// Version 3.0 has no groups of its own; a 3.0 group is read from and written with the
// widespread "X-ADDRESSBOOKSERVER-KIND:group" and "X-ADDRESSBOOKSERVER-MEMBER" properties
// ("KIND" and "MEMBER" are accepted there too).
//
// The address book's own marks, kept in the card so that they travel with the file:
// "X-TORVANE-FOLDER" ("profile" or "shared"; no mark is the shared folder) says in which
// folder of the address book the entry lives, and "X-TORVANE-ME:1" marks the contact
// that stands for the user.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

struct VCardParameter {
  QString name;  // upper case
  QStringList values;
};

// One content line: [group "."] name *(";" parameter) ":" value.
struct VCardProperty {
  QString group;
  QString name;  // upper case
  std::vector<VCardParameter> parameters;
  QString value;  // as in the file: escapes kept, line breaks as "\n"

  // The values of the parameter `name` (case-insensitive), every occurrence, split at commas.
  QStringList ParameterValues(const QString& name) const;
  // The TYPE values in lower case ("home", "work", "pref", ...).
  QStringList Types() const;
  bool HasType(const QString& type) const;
  // The value as plain text (escapes resolved).
  QString Text() const;
  void SetText(const QString& text);
};

// Escapes of text values: backslash, comma, semicolon and line breaks.
QString VCardEscape(const QString& text);
QString VCardUnescape(const QString& value);
// Splits a value at every `separator` that is not escaped; the pieces keep their escapes.
QStringList VCardSplit(const QString& value, QChar separator);

class VCard {
 public:
  // A new card: version 4.0 with a fresh UID.
  static VCard NewCard(bool group);

  QString Version() const { return version_; }  // "3.0" or "4.0"
  void SetVersion(const QString& version) {
    verbatim_.clear();
    version_ = version;
  }
  // Write access to the properties: the card is then written from them.
  std::vector<VCardProperty>& Properties() {
    verbatim_.clear();
    return properties_;
  }
  const std::vector<VCardProperty>& Properties() const { return properties_; }

  // The first property of that name, or null.
  const VCardProperty* Find(const QString& name) const;
  VCardProperty* Find(const QString& name);

  // The text of a card that could not be read whole, written back instead of its
  // properties; empty for a card read whole. Any change of the card drops it.
  const QByteArray& Verbatim() const { return verbatim_; }
  void SetVerbatim(QByteArray text) { verbatim_ = std::move(text); }
  // Removes every property of that name.
  void RemoveAll(const QString& name);

  // What the address book shows and edits.
  bool IsGroup() const;
  // FN; without one a name made of N, else ORG, else the e-mail address.
  QString DisplayName() const;
  QString FormattedName() const;  // FN only
  void SetFormattedName(const QString& name);
  QString FamilyName() const;
  QString GivenName() const;
  // Sets the first two components of N, keeping the others.
  void SetName(const QString& family, const QString& given);
  // The preferred e-mail address: the one with the lowest PREF, or TYPE=pref, else the first.
  QString EmailAddress() const;
  // Every e-mail address, the preferred one first.
  QStringList EmailAddresses() const;
  void SetEmailAddress(const QString& address);
  // TEL of TYPE home, and of TYPE work.
  QString HomeTelephoneNumber() const;
  QString BusinessTelephoneNumber() const;
  void SetHomeTelephoneNumber(const QString& number);
  void SetBusinessTelephoneNumber(const QString& number);
  QString Organization() const;
  void SetOrganization(const QString& organization);
  QString Note() const;
  void SetNote(const QString& note);

  QString Uid() const;
  // The UID, made first when the card has none.
  QString EnsureUid();
  // Members of a group: UIDs ("urn:uuid:...") or "mailto:" addresses.
  QStringList Members() const;
  void SetMembers(const QStringList& members);

  bool InSharedFolder() const;
  void SetSharedFolder(bool shared);
  bool IsMe() const;
  void SetMe(bool me);

  // An id that stays with the card while the program runs (not stored).
  std::uint64_t EntryId() const { return entry_id_; }
  void SetEntryId(std::uint64_t id) { entry_id_ = id; }

 private:
  // Sets the text of the first property found by `match`, adds one when there is none,
  // removes it when `text` is empty.
  template <typename Match>
  void SetFirst(Match match, const QString& name, const QString& type, const QString& text);
  QString Telephone(const QString& type) const;
  void SetTelephone(const QString& type, const QString& number);

  QString version_ = "4.0";
  std::vector<VCardProperty> properties_;
  QByteArray verbatim_;
  std::uint64_t entry_id_ = 0;
};

// Whether two UIDs are the same, with or without the "urn:uuid:" prefix.
bool VCardSameUid(QString a, QString b);
// Whether a group's member value (a UID or a "mailto:" address) names `card`.
bool VCardMemberIs(const QString& member, const VCard& card);

// What a file's text holds: its cards, and why it was read only in part (empty when it
// was read whole).
struct VCardFileContent {
  std::vector<VCard> cards;
  QString read_in_part;
};
VCardFileContent ReadVCardFile(const QByteArray& data);
// Every card of a file's text.
std::vector<VCard> ParseVCards(const QByteArray& data);
// The text of a file of these cards.
QByteArray WriteVCards(const std::vector<VCard>& cards);

// A file of cards. Each card gets an entry id when it is read or added.
class VCardStore {
 public:
  // Reads `path`; a missing file is an empty address book. Raises EMxException with the
  // reason when the file exists but cannot be read.
  void Load(const QString& path);
  // Why the file last loaded was read only in part; empty when it was read whole.
  QString ReadInPart() const { return read_in_part_; }
  // Writes the cards to `path` whole (temporary file, then rename). Raises EMxException,
  // also without writing when `path` is the file last loaded and it was read only in part:
  // the file is kept as it is.
  void Save(const QString& path);
  // The file's text as last read or written.
  const QByteArray& LastText() const { return last_text_; }

  std::vector<VCard>& Cards() { return cards_; }
  const std::vector<VCard>& Cards() const { return cards_; }
  // Appends a card, giving it an entry id; returns its index.
  int Add(VCard card);
  // The index of the card with that entry id, or -1.
  int IndexOf(std::uint64_t entry_id) const;
  // Removes card `index`, and its UID from every group.
  void Remove(int index);

 private:
  void NumberCards();

  std::vector<VCard> cards_;
  QByteArray last_text_;
  QString loaded_path_;
  QString read_in_part_;
};
