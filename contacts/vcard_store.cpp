/*
 * Reads vCard files into VCard objects made of VCardProperty entries whose values stay escaped,
 * and writes them back. Reading runs FileTextAsUtf8, then LogicalLines, then ParseLine for each
 * line between BEGIN and END. A card with a line that cannot be parsed, or one that never ends,
 * keeps its original text (SetVerbatim) and WriteVCards writes that text back unchanged until a
 * mutating accessor (non-const Find, RemoveAll, SetFirst) clears it and the card is written from
 * its properties again. VCardStore ties this to one file: Load records the bytes and any reason
 * the file was read only in part, Save refuses to overwrite such a file, and every load gives the
 * cards new entry ids from one shared counter.
 */
#include "contacts/vcard_store.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <optional>

#include "mail/mx_exception.h"
#include "text/utf8.h"

namespace {

// One counter serves both Add and NumberCards, starting at 1, so entry ids differ between all the
// cards read or added while the program runs.
std::atomic<std::uint64_t> next_entry_id{1};

// For version 4.0 cards, groups are written with the standard KIND and MEMBER names and older
// cards with the X- names; both names are read.
const QString kGroupKind = "KIND";
const QString kGroupMember = "MEMBER";
const QString kOldGroupKind = "X-ADDRESSBOOKSERVER-KIND";
const QString kOldGroupMember = "X-ADDRESSBOOKSERVER-MEMBER";
const QString kFolderMark = "X-TORVANE-FOLDER";
const QString kMeMark = "X-TORVANE-ME";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A line of the text and where it lies: from `begin` up to `end`, its line end included.
struct TextLine {
  QByteArray text;
  qsizetype begin = 0;
  qsizetype end = 0;
};

// Physical lines of the text, split at CRLF, LF or CR.
std::vector<TextLine> PhysicalLines(const QByteArray& data) {
  std::vector<TextLine> lines;
  qsizetype start = 0;
  const qsizetype n = data.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char c = data[i];
    if (c != '\r' && c != '\n') continue;
    const qsizetype text_end = i;
    // CRLF is one line end: "A\r\nB" gives "A" spanning 0 to 3 and "B" spanning 3 to 4.
    if (c == '\r' && i + 1 < n && data[i + 1] == '\n') ++i;
    lines.push_back({data.mid(start, text_end - start), start, i + 1});
    start = i + 1;
  }
  // The last line may have no line end.
  if (start < n) lines.push_back({data.mid(start), start, n});
  return lines;
}

// The part of a content line before its value: up to the first colon outside quotes.
qsizetype ValueColon(const QByteArray& line) {
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // A double quote toggles the quoted state, so a colon inside a quoted parameter value is not
    // taken for the value's start.
    if (c == '"') quoted = !quoted;
    if (c == ':' && !quoted) return i;
  }
  return -1;
}

bool IsQuotedPrintable(const QByteArray& line) {
  const qsizetype colon = ValueColon(line);
  if (colon < 0) return false;
  // Only the part before the value is searched, so the word inside a value does not make a line
  // quoted-printable.
  return line.left(colon).toUpper().contains("QUOTED-PRINTABLE");
}

// Logical lines: folded lines joined, and the soft line breaks of quoted-printable values
// of old cards. A soft break comes first: "=" at the end of a quoted-printable line joins
// the next line whether or not that one is also folded (its fold blank then goes too).
std::vector<TextLine> LogicalLines(const QByteArray& data) {
  std::vector<TextLine> lines;
  for (TextLine& line : PhysicalLines(data)) {
    // A line that starts with a blank continues the previous one; exactly one blank is dropped
    // when joining.
    const bool folded = !line.text.isEmpty() && IsBlank(line.text[0]);
    // Example: "NOTE;ENCODING=QUOTED-PRINTABLE:ab=" followed by "cd" joins into
    // "NOTE;ENCODING=QUOTED-PRINTABLE:abcd".
    if (!lines.empty() && lines.back().text.endsWith('=') && IsQuotedPrintable(lines.back().text)) {
      lines.back().text.chop(1);
      lines.back().text.append(folded ? line.text.mid(1) : line.text);
      lines.back().end = line.end;
    } else if (!lines.empty() && folded) {
      lines.back().text.append(line.text.mid(1));
      lines.back().end = line.end;
    } else {
      // A folded first line has nothing before it to join, so it stays a line of its own.
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// The file's bytes as UTF-8: a UTF-8 byte-order mark dropped, UTF-16 (with a byte-order
// mark, or recognised by the zero bytes of its ASCII characters) converted. Sets
// `problem` when the bytes are no valid UTF-16.
QByteArray FileTextAsUtf8(const QByteArray& data, QString* problem) {
  // Text with a UTF-8 byte-order mark is returned as it is, apart from the mark, without checking
  // it.
  if (data.startsWith("\xEF\xBB\xBF")) return data.mid(3);
  std::optional<QStringConverter::Encoding> utf16;
  qsizetype skip = 0;
  if (data.startsWith("\xFF\xFE")) {
    utf16 = QStringConverter::Utf16LE;
    skip = 2;
  } else if (data.startsWith("\xFE\xFF")) {
    utf16 = QStringConverter::Utf16BE;
    skip = 2;
  } else if (data.size() >= 2 && data[0] != 0 && data[1] == 0) {
    utf16 = QStringConverter::Utf16LE;
  } else if (data.size() >= 2 && data[0] == 0 && data[1] != 0) {
    utf16 = QStringConverter::Utf16BE;
  }
  if (!utf16) return data;
  const QByteArray units = data.mid(skip);
  QStringDecoder decoder(*utf16);
  const QString text = decoder(units);
  // An odd number of bytes is flagged too; the converted text is still returned, so the cards in
  // it can be read.
  if (decoder.hasError() || units.size() % 2 != 0) {
    *problem = QStringLiteral("it is not valid UTF-16");
  }
  return text.toUtf8();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

QByteArray DecodeQuotedPrintable(const QByteArray& text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Only "=" followed by two hex digits is decoded ("=41" gives the byte 0x41); any other "="
    // stays as it is.
    if (text[i] == '=' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out.append(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.append(text[i]);
    }
  }
  return out;
}

// Text of bytes: UTF-8 when they are, else the named charset, else Latin-1.
QString DecodeText(const QByteArray& bytes, const QString& charset) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  // UTF-8 is tried first even when a charset is named, so a card that names a charset but holds
  // valid UTF-8 is read as UTF-8.
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  if (!charset.isEmpty()) {
    // An unknown charset name gives an invalid decoder, and the text falls through to Latin-1,
    // which every byte sequence decodes to.
    QStringDecoder named(charset.toUtf8().constData());
    if (named.isValid()) {
      text = named(bytes);
      if (!named.hasError()) return text;
    }
  }
  return QString::fromLatin1(bytes);
}

// Parameter values use RFC 6868's caret escapes: ^n line break, ^^ caret, ^' quote.
QString CaretDecode(const QString& value) {
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    // A caret that starts no known pair, or that ends the value, is kept: "a^^b^n^x" gives "a^b",
    // a line break and "^x".
    if (value[i] == '^' && i + 1 < value.size()) {
      const QChar next = value[i + 1];
      if (next == 'n' || next == 'N') {
        out += '\n';
        ++i;
        continue;
      }
      if (next == '^') {
        out += '^';
        ++i;
        continue;
      }
      if (next == '\'') {
        out += '"';
        ++i;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

QString CaretEncode(const QString& value) {
  QString out;
  for (QChar c : value) {
    if (c == '^') {
      out += "^^";
    } else if (c == '\n') {
      out += "^n";
    } else if (c == '"') {
      out += "^'";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// Splits `text` at `separator` outside double quotes.
QStringList SplitOutsideQuotes(const QString& text, QChar separator) {
  QStringList pieces;
  QString current;
  bool quoted = false;
  for (QChar c : text) {
    // Quotes stay in the pieces; Unquote removes them afterwards.
    if (c == '"') quoted = !quoted;
    if (c == separator && !quoted) {
      pieces << current;
      current.clear();
    } else {
      current += c;
    }
  }
  pieces << current;
  return pieces;
}

QString Unquote(const QString& text) {
  // A fully quoted value loses its outer quotes; any other loses every quote it holds.
  if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
    return text.mid(1, text.size() - 2);
  QString out = text;
  out.remove('"');
  return out;
}

// Parses one logical line; false when it is no content line.
bool ParseLine(const QByteArray& line, VCardProperty* property) {
  const qsizetype colon = ValueColon(line);
  // A colon at position 0 leaves no name, so that line is not a content line either.
  if (colon <= 0) return false;
  // The name and parameters are ASCII in every sane file; decode leniently all the same.
  const QString head = DecodeText(line.left(colon), QString());
  const QStringList pieces = SplitOutsideQuotes(head, ';');
  QString name = pieces[0].trimmed();
  // The group prefix ends at the last dot: "item1.EMAIL" gives group "item1" and name "EMAIL".
  const qsizetype dot = name.lastIndexOf('.');
  if (dot >= 0) {
    property->group = name.left(dot);
    name = name.mid(dot + 1);
  }
  if (name.isEmpty()) return false;
  property->name = name.toUpper();
  QString charset;
  bool quoted_printable = false;
  bool base64 = false;
  for (int i = 1; i < pieces.size(); ++i) {
    const QString& piece = pieces[i];
    if (piece.trimmed().isEmpty()) continue;
    VCardParameter parameter;
    const qsizetype equals = piece.indexOf('=');
    if (equals < 0) {
      // A bare parameter of an old card: a TYPE value, or an encoding.
      const QString bare = piece.trimmed().toUpper();
      if (bare == "QUOTED-PRINTABLE") {
        quoted_printable = true;
        continue;
      }
      parameter.name = "TYPE";
      // The piece is stored untrimmed-cased as the TYPE value, only trimmed.
      parameter.values << piece.trimmed();
    } else {
      parameter.name = piece.left(equals).trimmed().toUpper();
      for (const QString& value : SplitOutsideQuotes(piece.mid(equals + 1), ','))
        parameter.values << CaretDecode(Unquote(value));
    }
    // CHARSET is used to decode this value and is not stored, because the value is kept as decoded
    // text and written as UTF-8.
    if (parameter.name == "CHARSET") {
      charset = parameter.values.value(0);
      continue;
    }
    if (parameter.name == "ENCODING" &&
        parameter.values.value(0).compare("QUOTED-PRINTABLE", Qt::CaseInsensitive) == 0) {
      // The quoted-printable encoding parameter is dropped, since the value is stored decoded and
      // is written without it.
      quoted_printable = true;
      continue;
    }
    if (parameter.name == "ENCODING" &&
        parameter.values.value(0).compare("BASE64", Qt::CaseInsensitive) == 0) {
      // BASE64 is stored as "b", so it is written back with that name.
      parameter.values = QStringList{"b"};
    }
    if (parameter.name == "ENCODING" &&
        parameter.values.value(0).compare("b", Qt::CaseInsensitive) == 0) {
      base64 = true;
    }
    property->parameters.push_back(parameter);
  }
  QByteArray raw = line.mid(colon + 1);
  if (quoted_printable) {
    // Old cards: the decoded value is plain text; it is kept escaped like any other.
    const QString text = DecodeText(DecodeQuotedPrintable(raw), charset);
    // Escaping the whole text would escape the separators of a structured value, so N, ADR and ORG
    // are escaped part by part: "Doe;John" stays "Doe;John" rather than "Doe\;John".
    property->value = VCardEscape(text);
    if (property->name == "N" || property->name == "ADR" || property->name == "ORG") {
      // Structured values keep their separators.
      QStringList parts;
      for (const QString& part : text.split(';')) parts << VCardEscape(part);
      property->value = parts.join(';');
    }
  } else if (base64) {
    // Old cards indent the lines of a picture as they like: the blanks are no data.
    raw.replace(' ', QByteArray()).replace('\t', QByteArray());
    property->value = QString::fromLatin1(raw);
  } else {
    property->value = DecodeText(raw, charset);
  }
  return true;
}

// Appends one content line, folded at 75 octets without splitting a UTF-8 character.
void AppendFolded(QByteArray* out, const QByteArray& line) {
  // Continuation lines carry a leading blank, so they take 74 bytes of the line and are 75 octets
  // long, like the first.
  constexpr qsizetype kLimit = 75;
  qsizetype start = 0;
  bool first = true;
  while (true) {
    const qsizetype room = first ? kLimit : kLimit - 1;
    if (line.size() - start <= room) {
      if (!first) out->append(' ');
      out->append(line.mid(start));
      out->append("\r\n");
      return;
    }
    // The fold falls at the start of a character, and every line keeps one at least.
    const auto end = static_cast<qsizetype>(
        Utf8CharStart(std::string_view(line.constData(), static_cast<std::size_t>(line.size())),
                      static_cast<std::size_t>(start + room), static_cast<std::size_t>(start + 1)));
    if (!first) out->append(' ');
    out->append(line.mid(start, end - start));
    out->append("\r\n");
    start = end;
    first = false;
  }
}

QString ParameterText(const VCardParameter& parameter) {
  QStringList values;
  for (const QString& value : parameter.values) {
    const QString encoded = CaretEncode(value);
    // The value is quoted only when a comma, semicolon or colon would split it; caret encoding has
    // already turned its quotes into "^'".
    const bool quote = encoded.contains(',') || encoded.contains(';') || encoded.contains(':');
    values << (quote ? "\"" + encoded + "\"" : encoded);
  }
  return parameter.name + "=" + values.join(',');
}

QString LineText(const VCardProperty& property) {
  QString text;
  if (!property.group.isEmpty()) text += property.group + ".";
  text += property.name;
  for (const VCardParameter& parameter : property.parameters) {
    // A parameter without a name would write ";=..." and is left out.
    if (parameter.name.isEmpty()) continue;
    text += ";" + ParameterText(parameter);
  }
  QString value = property.value;
  // CRLF is replaced first so that it gives one "\n" and not two; afterwards no line break is left
  // to split the line.
  value.replace("\r\n", "\\n");
  value.replace('\n', "\\n");
  value.replace('\r', "\\n");
  return text + ":" + value;
}

int PrefOf(const VCardProperty& property) {
  bool ok = false;
  const int pref = property.ParameterValues("PREF").value(0).toInt(&ok);
  if (ok) return pref;
  // An explicit PREF number wins; a TYPE of "pref" counts as 1; no preference gives 101, which
  // sorts after any PREF from 1 to 100.
  return property.HasType("pref") ? 1 : 101;
}

}  // namespace

bool VCardSameUid(QString a, QString b) {
  for (QString* s : {&a, &b}) {
    *s = s->trimmed();
    if (s->startsWith("urn:uuid:", Qt::CaseInsensitive)) *s = s->mid(9);
  }
  return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

bool VCardMemberIs(const QString& member, const VCard& card) {
  // A "mailto:" member matches a card that holds that address among all its addresses, ignoring
  // case; any other member matches by UID.
  if (member.startsWith("mailto:", Qt::CaseInsensitive)) {
    const QString address = member.mid(7).trimmed();
    return !address.isEmpty() && card.EmailAddresses().contains(address, Qt::CaseInsensitive);
  }
  return VCardSameUid(member, card.Uid());
}

// ---------------------------------------------------------------------------------------
// Values

QString VCardEscape(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // A CR LF pair becomes one "\n", like a lone CR or LF.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == ',') {
      out += "\\,";
    } else if (c == ';') {
      out += "\\;";
    } else if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

QString VCardUnescape(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    // A backslash at the very end is kept; "\n" and "\N" give a line break, and a backslash before
    // any other character gives that character.
    if (c != '\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    const QChar next = value[++i];
    out += (next == 'n' || next == 'N') ? QChar('\n') : next;
  }
  return out;
}

QStringList VCardSplit(const QString& value, QChar separator) {
  QStringList pieces;
  QString current;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    // An escaped separator stays in its piece together with its backslash, so pieces still need
    // VCardUnescape: "a\;b;c" gives "a\;b" and "c".
    if (c == '\\' && i + 1 < value.size()) {
      current += c;
      current += value[++i];
    } else if (c == separator) {
      pieces << current;
      current.clear();
    } else {
      current += c;
    }
  }
  pieces << current;
  return pieces;
}

QStringList VCardProperty::ParameterValues(const QString& parameter_name) const {
  QStringList values;
  for (const VCardParameter& parameter : parameters) {
    if (parameter.name.compare(parameter_name, Qt::CaseInsensitive) != 0) continue;
    for (const QString& value : parameter.values)
      for (const QString& piece : value.split(',')) values << piece.trimmed();
  }
  return values;
}

QStringList VCardProperty::Types() const {
  QStringList types;
  for (const QString& type : ParameterValues("TYPE")) types << type.toLower();
  return types;
}

bool VCardProperty::HasType(const QString& type) const {
  return Types().contains(type.toLower());
}

QString VCardProperty::Text() const {
  return VCardUnescape(value);
}

void VCardProperty::SetText(const QString& text) {
  value = VCardEscape(text);
}

// ---------------------------------------------------------------------------------------
// Cards

VCard VCard::NewCard(bool group) {
  VCard card;
  card.version_ = "4.0";
  // A new group is a KIND property with the value "group".
  if (group) card.properties_.push_back({{}, kGroupKind, {}, "group"});
  // A new card has no kept text, so EnsureUid simply adds the UID.
  card.EnsureUid();
  return card;
}

const VCardProperty* VCard::Find(const QString& name) const {
  for (const VCardProperty& property : properties_)
    if (property.name == name) return &property;
  return nullptr;
}

// Any use of the non-const Find clears the kept text, even when the caller only reads, so the card
// is written from its properties from then on.
VCardProperty* VCard::Find(const QString& name) {
  verbatim_.clear();
  for (VCardProperty& property : properties_)
    if (property.name == name) return &property;
  return nullptr;
}

void VCard::RemoveAll(const QString& name) {
  verbatim_.clear();
  std::erase_if(properties_, [&](const VCardProperty& p) { return p.name == name; });
}

template <typename Match>
void VCard::SetFirst(Match match, const QString& name, const QString& type, const QString& text) {
  auto it = std::find_if(properties_.begin(), properties_.end(), match);
  // Setting what is there already changes nothing, so a card kept verbatim stays so.
  if (it == properties_.end() ? text.isEmpty() : it->Text() == text) return;
  verbatim_.clear();
  if (text.isEmpty()) {
    // Empty text removes only the first match; further properties of the same kind stay.
    if (it != properties_.end()) properties_.erase(it);
    return;
  }
  if (it == properties_.end()) {
    VCardProperty property;
    property.name = name;
    if (!type.isEmpty()) property.parameters.push_back({"TYPE", {type}});
    properties_.push_back(property);
    // The new property goes to the end of the card; the iterator is taken from the end again
    // because push_back invalidates the old one.
    it = properties_.end() - 1;
  }
  it->SetText(text);
  // A text value replaces a URI value (a telephone number written as "tel:").
  std::erase_if(it->parameters,
                [](const VCardParameter& p) { return p.name == "VALUE" || p.name == "ENCODING"; });
}

bool VCard::IsGroup() const {
  for (const VCardProperty& property : properties_) {
    // Either kind property counts, with the value "group" in any letter case and surrounding
    // blanks ignored.
    if ((property.name == kGroupKind || property.name == kOldGroupKind) &&
        property.Text().trimmed().compare("group", Qt::CaseInsensitive) == 0)
      return true;
  }
  return false;
}

QString VCard::DisplayName() const {
  const QString formatted = FormattedName().trimmed();
  if (!formatted.isEmpty()) return formatted;
  // Without FN, N "Doe;Jane" gives "Jane Doe"; an N with one name only gives that name without a
  // stray blank.
  const QString name = (GivenName() + " " + FamilyName()).trimmed();
  if (!name.isEmpty()) return name;
  const QString organization = Organization().trimmed();
  if (!organization.isEmpty()) return organization;
  return EmailAddress();
}

QString VCard::FormattedName() const {
  const VCardProperty* property = Find("FN");
  return property == nullptr ? QString() : property->Text();
}

void VCard::SetFormattedName(const QString& name) {
  SetFirst([](const VCardProperty& p) { return p.name == "FN"; }, "FN", {}, name);
}

QString VCard::FamilyName() const {
  const VCardProperty* property = Find("N");
  // Indexing [0] is safe because VCardSplit returns at least one piece, even for an empty value.
  return property == nullptr ? QString() : VCardUnescape(VCardSplit(property->value, ';')[0]);
}

QString VCard::GivenName() const {
  const VCardProperty* property = Find("N");
  return property == nullptr ? QString() : VCardUnescape(VCardSplit(property->value, ';').value(1));
}

void VCard::SetName(const QString& family, const QString& given) {
  // Returning early keeps the non-const Find below from clearing the kept text of an unchanged
  // card.
  if (FamilyName() == family && GivenName() == given) return;
  VCardProperty* property = Find("N");
  QStringList parts = property == nullptr ? QStringList() : VCardSplit(property->value, ';');
  while (parts.size() < 5) parts << QString();
  parts[0] = VCardEscape(family);
  parts[1] = VCardEscape(given);
  bool empty = true;
  for (const QString& part : parts) empty = empty && part.isEmpty();
  // A version 4.0 card with an empty name loses N altogether; older cards keep an N with empty
  // fields.
  if (empty && version_ == "4.0") {
    RemoveAll("N");
    return;
  }
  if (property == nullptr) {
    properties_.push_back({{}, "N", {}, {}});
    property = &properties_.back();
  }
  property->value = parts.join(';');
}

// The addresses come ordered by preference, ties in file order, with "mailto:" stripped and empty
// values left out.
QStringList VCard::EmailAddresses() const {
  std::vector<const VCardProperty*> emails;
  for (const VCardProperty& property : properties_)
    if (property.name == "EMAIL") emails.push_back(&property);
  std::stable_sort(
      emails.begin(), emails.end(),
      [](const VCardProperty* a, const VCardProperty* b) { return PrefOf(*a) < PrefOf(*b); });
  QStringList addresses;
  for (const VCardProperty* property : emails) {
    QString address = property->Text().trimmed();
    if (address.startsWith("mailto:", Qt::CaseInsensitive)) address = address.mid(7);
    if (!address.isEmpty()) addresses << address;
  }
  return addresses;
}

QString VCard::EmailAddress() const {
  return EmailAddresses().value(0);
}

void VCard::SetEmailAddress(const QString& address) {
  // The preferred address is the one edited.
  const VCardProperty* preferred = nullptr;
  for (const VCardProperty& property : properties_) {
    if (property.name != "EMAIL" || property.Text().trimmed().isEmpty()) continue;
    if (preferred == nullptr || PrefOf(property) < PrefOf(*preferred)) preferred = &property;
  }
  SetFirst(
      [&](const VCardProperty& p) {
        return preferred != nullptr ? &p == preferred : p.name == "EMAIL";
      },
      "EMAIL", {}, address.trimmed());
}

QString VCard::Telephone(const QString& type) const {
  for (const VCardProperty& property : properties_) {
    // The first TEL carrying that type is returned, without a "tel:" prefix.
    if (property.name != "TEL" || !property.HasType(type)) continue;
    QString number = property.Text().trimmed();
    if (number.startsWith("tel:", Qt::CaseInsensitive)) number = number.mid(4);
    return number;
  }
  return QString();
}

void VCard::SetTelephone(const QString& type, const QString& number) {
  // A new TEL gets the type as its TYPE parameter, so it is found again by the same type.
  SetFirst([&](const VCardProperty& p) { return p.name == "TEL" && p.HasType(type); }, "TEL", type,
           number.trimmed());
}

QString VCard::HomeTelephoneNumber() const {
  return Telephone("home");
}

QString VCard::BusinessTelephoneNumber() const {
  return Telephone("work");
}

void VCard::SetHomeTelephoneNumber(const QString& number) {
  SetTelephone("home", number);
}

void VCard::SetBusinessTelephoneNumber(const QString& number) {
  SetTelephone("work", number);
}

QString VCard::Organization() const {
  const VCardProperty* property = Find("ORG");
  return property == nullptr ? QString() : VCardUnescape(VCardSplit(property->value, ';')[0]);
}

void VCard::SetOrganization(const QString& organization) {
  if (Organization() == organization) return;
  VCardProperty* property = Find("ORG");
  // Empty text removes ORG with all its units; a card without ORG gets one holding just the name.
  if (organization.isEmpty() || property == nullptr) {
    SetFirst([](const VCardProperty& p) { return p.name == "ORG"; }, "ORG", {}, organization);
    return;
  }
  // Keep the units after the organization's name.
  QStringList parts = VCardSplit(property->value, ';');
  // VCardSplit left the other units escaped, so only the replaced first unit needs VCardEscape.
  parts[0] = VCardEscape(organization);
  property->value = parts.join(';');
}

QString VCard::Note() const {
  const VCardProperty* property = Find("NOTE");
  return property == nullptr ? QString() : property->Text();
}

void VCard::SetNote(const QString& note) {
  SetFirst([](const VCardProperty& p) { return p.name == "NOTE"; }, "NOTE", {}, note);
}

QString VCard::Uid() const {
  const VCardProperty* property = Find("UID");
  return property == nullptr ? QString() : property->Text().trimmed();
}

QString VCard::EnsureUid() {
  QString uid = Uid();
  if (!uid.isEmpty()) return uid;
  // The UID takes the "urn:uuid:" form, which VCardSameUid strips when comparing.
  uid = "urn:uuid:" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  // RemoveAll also drops a UID property whose value is blank, so the card does not end up with two
  // UIDs.
  RemoveAll("UID");  // the card is written from its properties from now on
  properties_.push_back({{}, "UID", {}, uid});
  return uid;
}

QStringList VCard::Members() const {
  QStringList members;
  for (const VCardProperty& property : properties_) {
    if (property.name != kGroupMember && property.name != kOldGroupMember) continue;
    const QString member = property.Text().trimmed();
    if (!member.isEmpty()) members << member;
  }
  return members;
}

void VCard::SetMembers(const QStringList& members) {
  // Returning early leaves the kept text of an unchanged group in place.
  if (Members() == members) return;
  RemoveAll(kGroupMember);
  RemoveAll(kOldGroupMember);
  // The member name follows the card's version, so a 3.0 group keeps the name its version uses.
  const QString name = version_ == "4.0" ? kGroupMember : kOldGroupMember;
  for (const QString& member : members) properties_.push_back({{}, name, {}, VCardEscape(member)});
}

bool VCard::InSharedFolder() const {
  const VCardProperty* property = Find(kFolderMark);
  // A card without the mark, or with any value but "profile", is in the shared folder.
  return property == nullptr ||
         property->Text().trimmed().compare("profile", Qt::CaseInsensitive) != 0;
}

void VCard::SetSharedFolder(bool shared) {
  if (InSharedFolder() == shared) return;
  RemoveAll(kFolderMark);
  if (!shared) properties_.push_back({{}, kFolderMark, {}, "profile"});
}

bool VCard::IsMe() const {
  const VCardProperty* property = Find(kMeMark);
  return property != nullptr && property->Text().trimmed() == "1";
}

void VCard::SetMe(bool me) {
  if (IsMe() == me) return;
  RemoveAll(kMeMark);
  if (me) properties_.push_back({{}, kMeMark, {}, "1"});
}

// ---------------------------------------------------------------------------------------
// Files

VCardFileContent ReadVCardFile(const QByteArray& file_data) {
  VCardFileContent content;
  // An encoding problem may already set read_in_part here; it is kept over the later "text
  // outside" reason.
  const QByteArray data = FileTextAsUtf8(file_data, &content.read_in_part);
  std::vector<VCard>& cards = content.cards;
  bool in_card = false;
  bool damaged = false;  // the card has something its properties cannot hold
  qsizetype card_begin = 0;
  bool text_outside = false;
  // A card read whole is written from its properties; any other keeps its text.
  const auto end_card = [&](qsizetype end, bool ended) {
    // A card's original text runs from the start of its BEGIN line to the end of its END line, or,
    // when it never ended, to the next BEGIN line or the end of the data.
    if (damaged || !ended) cards.back().SetVerbatim(data.mid(card_begin, end - card_begin));
    in_card = false;
  };
  for (const TextLine& line : LogicalLines(data)) {
    const QByteArray word = line.text.trimmed().toUpper();
    if (word == "BEGIN:VCARD") {
      // A card that never ended ends here.
      if (in_card) end_card(line.begin, false);
      cards.emplace_back();
      // A card is 3.0 until its VERSION line says otherwise.
      cards.back().SetVersion("3.0");
      in_card = true;
      damaged = false;
      card_begin = line.begin;
      continue;
    }
    if (!in_card) {
      // Only text that is not blank outside the cards marks the file as read in part.
      text_outside = text_outside || !word.isEmpty();
      continue;
    }
    if (word == "END:VCARD") {
      end_card(line.end, true);
      continue;
    }
    // Blank lines end the pictures of old cards; they hold nothing.
    if (word.isEmpty()) continue;
    VCardProperty property;
    if (!ParseLine(line.text, &property)) {
      damaged = true;
      continue;
    }
    if (property.name == "VERSION") {
      // Every version but "4.0" is kept as 3.0, and the VERSION line itself is not stored, since
      // WriteVCards writes it from the card's version.
      cards.back().SetVersion(property.value.trimmed() == "4.0" ? "4.0" : "3.0");
      continue;
    }
    // Lines such as "BEGIN:VCALENDAR" inside a card would end up as properties that end or start
    // something when written, so the card is kept verbatim instead.
    if (property.name == "BEGIN" || property.name == "END") {
      damaged = true;
      continue;
    }
    cards.back().Properties().push_back(std::move(property));
  }
  // A card still open when the data ends keeps its text up to the end.
  if (in_card) end_card(data.size(), false);
  if (text_outside && content.read_in_part.isEmpty()) {
    content.read_in_part = QStringLiteral("it holds text outside its cards");
  }
  return content;
}

std::vector<VCard> ParseVCards(const QByteArray& data) {
  return ReadVCardFile(data).cards;
}

QByteArray WriteVCards(const std::vector<VCard>& cards) {
  QByteArray out;
  for (const VCard& card : cards) {
    // Kept text goes out unchanged, with a line end added when it lacks one, so the next BEGIN
    // starts its own line.
    if (!card.Verbatim().isEmpty()) {
      out.append(card.Verbatim());
      if (!out.endsWith('\n') && !out.endsWith('\r')) out.append("\r\n");
      continue;
    }
    out.append("BEGIN:VCARD\r\n");
    out.append(card.Version() == "4.0" ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n");
    bool has_fn = false;
    for (const VCardProperty& property : card.Properties()) {
      has_fn = has_fn || property.name == "FN";
      AppendFolded(&out, LineText(property).toUtf8());
    }
    // FN is required; a card without one gets the name it is shown with.
    if (!has_fn) AppendFolded(&out, ("FN:" + VCardEscape(card.DisplayName())).toUtf8());
    out.append("END:VCARD\r\n");
  }
  return out;
}

void VCardStore::Load(const QString& path) {
  QFile file(path);
  // A missing file is an empty store and no error; its empty last_text_ is what CheckForChanges
  // reads for a missing file.
  if (!file.exists()) {
    cards_.clear();
    last_text_.clear();
    loaded_path_ = path;
    read_in_part_.clear();
    return;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    throw EMxException("Cannot read the address book '" + path.toStdString() +
                       "': " + file.errorString().toStdString());
  }
  last_text_ = file.readAll();
  VCardFileContent content = ReadVCardFile(last_text_);
  cards_ = std::move(content.cards);
  loaded_path_ = path;
  // The reason is kept for Save and shown through ReadInPart; it is cleared again by the next load
  // of a file read whole.
  read_in_part_ = content.read_in_part.isEmpty()
                      ? QString()
                      : "The address book '" + path + "' could be read only in part (" +
                            content.read_in_part + "); it is kept as it is and not overwritten.";
  // Every load numbers the cards afresh, so entry ids from before a reload no longer name these
  // cards.
  NumberCards();
}

void VCardStore::Save(const QString& path) {
  // Only the file that was read in part is protected; saving the same cards under another path is
  // allowed.
  if (!read_in_part_.isEmpty() && QFileInfo(path) == QFileInfo(loaded_path_)) {
    throw EMxException(read_in_part_.toStdString());
  }
  const QByteArray text = WriteVCards(cards_);
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
  // leaves the old file in place.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    throw EMxException("Cannot write the address book '" + path.toStdString() +
                       "': " + file.errorString().toStdString());
  }
  // Recording the written text keeps CheckForChanges from taking this program's own write for a
  // change made elsewhere.
  last_text_ = text;
}

int VCardStore::Add(VCard card) {
  // An added card gets a new entry id from the shared counter, so it is distinct from every card
  // numbered by a load.
  card.SetEntryId(next_entry_id++);
  cards_.push_back(std::move(card));
  return static_cast<int>(cards_.size()) - 1;
}

int VCardStore::IndexOf(std::uint64_t entry_id) const {
  for (std::size_t i = 0; i < cards_.size(); ++i)
    if (cards_[i].EntryId() == entry_id) return static_cast<int>(i);
  return -1;
}

void VCardStore::Remove(int index) {
  if (index < 0 || index >= static_cast<int>(cards_.size())) return;
  // The UID is read before the card is erased; a card without one is named by no group member and
  // needs no cleanup.
  const QString uid = cards_[index].Uid();
  cards_.erase(cards_.begin() + index);
  if (uid.isEmpty()) return;
  for (VCard& card : cards_) {
    if (!card.IsGroup()) continue;
    QStringList members = card.Members();
    // Only members that name the UID are removed; "mailto:" members stay, and groups that lose
    // none keep their kept text.
    const auto removed = members.removeIf([&](const QString& m) { return VCardSameUid(m, uid); });
    if (removed > 0) card.SetMembers(members);
  }
}

void VCardStore::NumberCards() {
  for (VCard& card : cards_) card.SetEntryId(next_entry_id++);
}
