// The live spell checker of the message window's editor: a syntax highlighter that
// underlines every word the dictionary does not know with the red spelling wave, as the
// user types. The dictionary is the system's Hunspell dictionary for the user's language
// (English, United States, when there is none for it); without any dictionary nothing is
// underlined.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>
#include <QSyntaxHighlighter>

#include <memory>
#include <optional>
#include <set>
#include <string>

class Hunspell;

class TLiveSpell : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  // Attaches to `document`; `dictionary` is the path of a .dic file beside its .aff file,
  // or empty to look for the system's.
  explicit TLiveSpell(QTextDocument* document, const QString& dictionary = QString());
  ~TLiveSpell() override;

  // Whether a dictionary was loaded.
  bool Active() const { return speller_ != nullptr; }
  // Whether `word` is spelled right (always true without a dictionary). A word written
  // only in scripts the dictionary's words do not use (Japanese beside an English
  // dictionary) is not the dictionary's to judge and counts as known.
  bool Known(const QString& word) const;
  // The dictionary's suggestions for `word`.
  QStringList Suggestions(const QString& word) const;
  // Accepts `word` in every window for the rest of this session and checks the text again.
  void Accept(const QString& word);

  // The .dic file found for the user's language, or empty.
  static QString SystemDictionary();

 protected:
  void highlightBlock(const QString& text) override;

 private:
  // One dictionary per file for the whole program (main thread only): loading one takes
  // a noticeable moment, and every message window has its checker.
  std::shared_ptr<Hunspell> speller_;
  // The dictionary's encoding as its affix file names it ("UTF-8", "ISO8859-1", ...).
  std::string encoding_;
  // The scripts of the letters of the dictionary's words.
  std::set<QChar::Script> scripts_;

  // A word in the dictionary's encoding; none when a letter has no form in it.
  std::optional<std::string> ToDictionary(const QString& word) const;
  QString FromDictionary(const std::string& text) const;
};
