#include "compose/live_spell.h"

#include <hunspell/hunspell.hxx>

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTextCharFormat>

#include <map>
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
  static std::map<QString, std::weak_ptr<Hunspell>> loaded;
  std::shared_ptr<Hunspell> speller = loaded[dic].lock();
  if (!speller) {
    speller =
        std::make_shared<Hunspell>(aff.toLocal8Bit().constData(), dic.toLocal8Bit().constData());
    loaded[dic] = speller;
  }
  return speller;
}

}  // namespace

QString TLiveSpell::SystemDictionary() {
  QStringList names;
  const QString locale = QLocale::system().name();  // e.g. "de_DE"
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
  aff.replace(aff.size() - 4, 4, ".aff");
  if (!QFileInfo::exists(dic) || !QFileInfo::exists(aff)) return;
  speller_ = SharedSpeller(aff, dic);
  rehighlight();
}

TLiveSpell::~TLiveSpell() = default;

bool TLiveSpell::Known(const QString& word) const {
  if (!speller_) return true;
  QString plain = word;
  plain.replace(QChar(0x2019), '\'');
  return speller_->spell(plain.toStdString());
}

QStringList TLiveSpell::Suggestions(const QString& word) const {
  QStringList result;
  if (!speller_) return result;
  for (const std::string& s : speller_->suggest(word.toStdString())) {
    result << QString::fromStdString(s);
  }
  return result;
}

void TLiveSpell::Accept(const QString& word) {
  if (!speller_) return;
  speller_->add(word.toStdString());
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
    if (glued) continue;
    if (!Known(match.captured())) {
      setFormat(static_cast<int>(start), static_cast<int>(end - start), wrong);
    }
  }
}
