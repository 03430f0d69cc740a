// The live spell checker underlines the words its dictionary does not know.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include "compose/live_spell.h"
#include "compose/message_window.h"
#include "tests/compose/message_window_test_support.h"

namespace {

// The words of the first block that carry the spelling underline.
QStringList Underlined(QTextDocument& document) {
  // A highlighter attached to a document checks it again once the event loop turns.
  QCoreApplication::processEvents();
  QStringList words;
  const QTextBlock block = document.firstBlock();
  for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
    if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline) {
      words << block.text().mid(range.start, range.length);
    }
  }
  return words;
}

class LiveSpellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TLiveSpell::SystemDictionary().isEmpty()) GTEST_SKIP() << "no dictionary installed";
  }
};

TEST_F(LiveSpellTest, UnderlinesUnknownWordsOnly) {
  struct Case {
    const char* text;
    QStringList wrong;
  };
  const Case cases[] = {
      {"The quick brown fox", {}},
      {"Thiss is a tesst", {"Thiss", "tesst"}},
      {"don't worry, it's fine", {}},
      {"mail ann@exampel.org or www.exampel.com at 10am", {}},
      // Words in scripts an English dictionary has no words in are left alone.
      {"Thiss 日本語のテキスト Добрый день 안녕하세요", {"Thiss"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QTextEdit editor;
    TLiveSpell spell(editor.document());
    ASSERT_TRUE(spell.Active());
    editor.setPlainText(c.text);
    EXPECT_EQ(Underlined(*editor.document()), c.wrong);
  }
}

TEST_F(LiveSpellTest, AcceptedWordsAndSuggestions) {
  QTextEdit editor;
  TLiveSpell spell(editor.document());
  editor.setPlainText("Torvane checks mail");
  EXPECT_EQ(Underlined(*editor.document()), QStringList({"Torvane"}));
  spell.Accept("Torvane");
  EXPECT_TRUE(Underlined(*editor.document()).isEmpty());
  EXPECT_TRUE(spell.Suggestions("helo").contains("hello"));
}

TEST_F(LiveSpellTest, TheMessageWindowChecksWhatTheUserTypes) {
  MessageWindow window;
  window.show();
  ASSERT_NE(ControlOf<TLiveSpell>(window, "LiveSpell"), nullptr);
  ControlOf<QTextEdit>(window, "bodyEdit")->setFocus();
  QTest::keyClicks(ControlOf<QTextEdit>(window, "bodyEdit"), "Helo world");
  EXPECT_EQ(Underlined(*ControlOf<QTextEdit>(window, "bodyEdit")->document()),
            QStringList({"Helo"}));
  window.MarkFilled();  // nothing to keep when it closes
}

TEST(LiveSpell, WithoutADictionaryNothingIsUnderlined) {
  QTextDocument document;
  TLiveSpell spell(&document, "/nonexistent/xx_XX.dic");
  EXPECT_FALSE(spell.Active());
  document.setPlainText("Thiss is wrongg");
  EXPECT_TRUE(Underlined(document).isEmpty());
  EXPECT_TRUE(spell.Known("wrongg"));
}

// A dictionary in ISO-8859-1 (as several Debian dictionaries are): words with umlauts are
// known, unknown ones are underlined, and suggestions come back as the letters they are.
TEST(LiveSpell, ADictionaryInALatinEncodingGetsWordsInItsEncoding) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto write = [&](const QString& name, const QByteArray& latin1) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(latin1);
  };
  write("de_TEST.aff", "SET ISO8859-1\nTRY esianrtolcdugmphbyfvkwz\xF6\xFC\xE4\xDF\n");
  // "schön", "Grüße", "Müller" in ISO-8859-1.
  write("de_TEST.dic",
        "3\nsch\xF6n\nGr\xFC\xDF"
        "e\nM\xFCller\n");
  QTextEdit editor;
  QTextDocument& document = *editor.document();
  TLiveSpell spell(&document, dir.filePath("de_TEST.dic"));
  ASSERT_TRUE(spell.Active());
  EXPECT_TRUE(spell.Known(QString::fromUtf8("schön")));
  EXPECT_TRUE(spell.Known(QString::fromUtf8("Grüße")));
  EXPECT_FALSE(spell.Known(QString::fromUtf8("schöön")));
  // A letter of the dictionary's script with no form in its encoding: not a word it knows.
  EXPECT_FALSE(spell.Known(QString::fromUtf8("złoty")));
  // Another script altogether: not the dictionary's to judge.
  EXPECT_TRUE(spell.Known(QString::fromUtf8("日本")));
  editor.setPlainText(QString::fromUtf8("schön Grüße Mülller"));
  EXPECT_EQ(Underlined(document), QStringList({QString::fromUtf8("Mülller")}));
  EXPECT_TRUE(
      spell.Suggestions(QString::fromUtf8("Mülller")).contains(QString::fromUtf8("Müller")));
  spell.Accept(QString::fromUtf8("Mülller"));
  EXPECT_TRUE(Underlined(document).isEmpty());
}

}  // namespace
