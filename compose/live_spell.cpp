/*
 * Checks the words of a text document against a Hunspell dictionary during Qt's block highlighting
 * and underlines the unknown ones. The constructor picks a dictionary and shares one loaded
 * Hunspell among all checkers on the same .dic path. It reads the dictionary's encoding and the
 * scripts of its words, then highlights the whole document. Every word sent to Hunspell passes
 * through ToDictionary and every result comes back through FromDictionary, converted with iconv
 * when the dictionary is not UTF-8.
 */
#include "compose/live_spell.h"

#include <iconv.h>
#include <hunspell/hunspell.hxx>

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTextCharFormat>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

const QStringList& DictionaryFolders() {
  static const QStringList folders = {"/usr/share/hunspell/", "/usr/share/myspell/",
                                      "/usr/share/myspell/dicts/"};
  return folders;
}

// Letters with inner apostrophes or hyphens form a word; digits make a token no word.
const QRegularExpression& WordPattern() {
  static const QRegularExpression pattern(R"([\p{L}\p{M}]+(?:['’][\p{L}\p{M}]+)*)");
  return pattern;
}

std::shared_ptr<Hunspell> SharedSpeller(const QString& aff, const QString& dic) {
  // Keyed by the .dic path only. Weak pointers let a dictionary be freed when its last checker
  // goes, and the next checker then loads it again; expired entries stay in the map.
  static std::map<QString, std::weak_ptr<Hunspell>> loaded;
  std::shared_ptr<Hunspell> speller = loaded[dic].lock();
  if (!speller) {
    speller =
        std::make_shared<Hunspell>(aff.toLocal8Bit().constData(), dic.toLocal8Bit().constData());
    loaded[dic] = speller;
  }
  return speller;
}

// Text in `from` converted to `to` with iconv; empty when a character has no form there.
std::optional<std::string> Convert(const std::string& text, const char* to, const char* from) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Room for four output bytes per input byte plus slack. A conversion that needs more fails like
  // any other error and yields nullopt, as does any input left unconverted.
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* dest = out.data();
  std::size_t dest_left = out.size();
  const std::size_t rc = iconv(converter, &in, &in_left, &dest, &dest_left);
  iconv_close(converter);
  if (rc == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - dest_left);
  return out;
}

bool IsUtf8Encoding(const std::string& encoding) {
  QString name = QString::fromStdString(encoding).toUpper();
  name.remove('-');
  // An empty encoding counts as UTF-8; "utf-8", "UTF8" and "Utf-8" all compare equal after
  // upper-casing and dropping hyphens.
  return name.isEmpty() || name == "UTF8";
}

// The scripts the letters of a dictionary's words are written in, read from its first
// words (the .dic file: a count, then one word a line, flags after a '/').
std::set<QChar::Script> DictionaryScripts(const QString& dic,
                                          const std::function<QString(const std::string&)>& text) {
  std::set<QChar::Script> scripts;
  QFile file(dic);
  if (!file.open(QIODevice::ReadOnly)) return scripts;
  // At most 2000 lines of up to 4096 bytes each are sampled; the count on the first line has no
  // letters and adds no script.
  for (int line = 0; line < 2000 && !file.atEnd(); ++line) {
    QByteArray bytes = file.readLine(4096);
    if (const qsizetype slash = bytes.indexOf('/'); slash >= 0) bytes.truncate(slash);
    // Each word is decoded from the dictionary's encoding before the scripts of its letters are
    // taken.
    const QString word = text(bytes.trimmed().toStdString());
    for (const QChar c : word) {
      if (c.isLetter()) scripts.insert(c.script());
    }
  }
  return scripts;
}

}  // namespace

std::optional<std::string> TLiveSpell::ToDictionary(const QString& word) const {
  const std::string utf8 = word.toStdString();
  if (IsUtf8Encoding(encoding_)) return utf8;
  return Convert(utf8, encoding_.c_str(), "UTF-8");
}

QString TLiveSpell::FromDictionary(const std::string& text) const {
  if (IsUtf8Encoding(encoding_)) return QString::fromStdString(text);
  const std::optional<std::string> utf8 = Convert(text, "UTF-8", encoding_.c_str());
  // Text that iconv cannot convert is read as Latin-1 rather than dropped.
  return utf8 ? QString::fromStdString(*utf8) : QString::fromLatin1(text);
}

QString TLiveSpell::SystemDictionary() {
  QStringList names;
  const QString locale = QLocale::system().name();  // e.g. "de_DE"
  // Tries the full locale, then its language, then en_US, each in every folder in order. For
  // "de_DE" that means de_DE.dic, then de.dic, then en_US.dic; the first name whose .dic and .aff
  // both exist wins.
  if (!locale.isEmpty() && locale != "C") names << locale << locale.section('_', 0, 0);
  names << "en_US";
  for (const QString& name : names) {
    for (const QString& folder : DictionaryFolders()) {
      const QString dic = folder + name + ".dic";
      if (QFileInfo::exists(dic) && QFileInfo::exists(folder + name + ".aff")) return dic;
    }
  }
  return QString();
}

TLiveSpell::TLiveSpell(QTextDocument* document, const QString& dictionary)
    : QSyntaxHighlighter(document) {
  const QString dic = dictionary.isEmpty() ? SystemDictionary() : dictionary;
  if (dic.isEmpty()) return;
  QString aff = dic;
  // The last four characters, expected to be ".dic", are replaced to give the affix path; both
  // files must exist or the checker stays inactive.
  aff.replace(aff.size() - 4, 4, ".aff");
  if (!QFileInfo::exists(dic) || !QFileInfo::exists(aff)) return;
  speller_ = SharedSpeller(aff, dic);
  // Words go to the dictionary in the encoding its affix file names (its "SET" line).
  encoding_ = speller_->get_dict_encoding();
  scripts_ =
      DictionaryScripts(dic, [this](const std::string& word) { return FromDictionary(word); });
  // Without a dictionary the constructor returns before this point, and highlightBlock then does
  // nothing.
  rehighlight();
}

TLiveSpell::~TLiveSpell() = default;

bool TLiveSpell::Known(const QString& word) const {
  if (!speller_) return true;
  const bool in_its_scripts = std::any_of(word.begin(), word.end(), [&](QChar c) {
    // When no scripts were read from the dictionary, any letter counts as being in its scripts; a
    // word with no letter at all counts as known.
    return c.isLetter() && (scripts_.empty() || scripts_.count(c.script()) != 0);
  });
  if (!in_its_scripts) return true;
  QString plain = word;
  // The typographic apostrophe that WordPattern accepts is changed to an ASCII one before lookup.
  plain.replace(QChar(0x2019), '\'');
  // A word with a letter the dictionary's encoding cannot hold is not in the dictionary.
  const std::optional<std::string> text = ToDictionary(plain);
  return text && speller_->spell(*text);
}

QStringList TLiveSpell::Suggestions(const QString& word) const {
  QStringList result;
  if (!speller_) return result;
  const std::optional<std::string> text = ToDictionary(word);
  if (!text) return result;
  for (const std::string& s : speller_->suggest(*text)) result << FromDictionary(s);
  return result;
}

void TLiveSpell::Accept(const QString& word) {
  if (!speller_) return;
  const std::optional<std::string> text = ToDictionary(word);
  if (!text) return;
  // The word is added to the shared Hunspell object, so every checker on the same dictionary knows
  // it, but only this checker's document is highlighted again.
  speller_->add(*text);
  rehighlight();
}

void TLiveSpell::highlightBlock(const QString& text) {
  if (!speller_) return;
  QTextCharFormat wrong;
  wrong.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
  wrong.setUnderlineColor(Qt::red);
  auto it = WordPattern().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    const qsizetype start = match.capturedStart();
    const qsizetype end = match.capturedEnd();
    // A letter run glued to digits ("abc123") or part of an address is not checked.
    const bool glued =
        (start > 0 && (text[start - 1].isDigit() || text[start - 1] == '@' ||
                       text[start - 1] == '.' || text[start - 1] == '/')) ||
        (end < text.size() &&
         (text[end].isDigit() || text[end] == '@' ||
          (text[end] == '.' && end + 1 < text.size() && text[end + 1].isLetterOrNumber())));
    // In "example.com", the run "example" is followed by '.' and a letter, and "com" is preceded
    // by '.', so neither is checked. A sentence-ending "word." is still checked, since nothing
    // follows the dot.
    if (glued) continue;
    if (!Known(match.captured())) {
      setFormat(static_cast<int>(start), static_cast<int>(end - start), wrong);
    }
  }
}
