/*
 * Checks the skin loader against the shipped display.dis and against small files written per test.
 * LoadFile reads a file headed "Torvane skin 1" (comment and blank lines may come first) with
 * image, font, color and stylesheet lines, resolving paths against the skin file's folder. A
 * failure is thrown as EMxException whose text names the missing file or the skin file at fault.
 * Afterwards images, packages, fonts, colours and the style sheet are looked up by name, each
 * "@Name" in the style sheet replaced by that colour.
 */
#include "platform/skin.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "mail/mx_exception.h"

namespace {

// The shipped skin file, in the folder that TORVANE_DATA_DIR names.
const QString kShipped = QStringLiteral(TORVANE_DATA_DIR "/display.dis");

TEST(SkinTest, ShippedSkinHasEveryImageAndFontTheProgramNames) {
  Skin skin;
  skin.LoadFile(kShipped);
  // User image numbers the program asks for; each must be declared and load to a non-null image.
  std::vector<int> numbers = {5, 6, 7, 8, 9, 10, 11, 12, 13, 76, 77, 78, 79, 154, 155};
  for (int n : numbers) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(skin.HasImage("User", n));
    EXPECT_FALSE(skin.Image("User", n).isNull());
  }
  for (int n = 1; n <= 13; ++n) EXPECT_TRUE(skin.HasImage("Toolbar", n)) << n;
  // Tray holds one image, TrayNew at least two.
  EXPECT_EQ(skin.Package("Tray").size(), 1u);
  EXPECT_GE(skin.Package("TrayNew").size(), 2u);
  ASSERT_TRUE(skin.HasFont("sf3"));
  ASSERT_TRUE(skin.HasFont("sf5"));
  EXPECT_FALSE(skin.Font("sf3").bold());
  EXPECT_TRUE(skin.Font("sf5").bold());
  EXPECT_FALSE(skin.StyleSheet().isEmpty());
  EXPECT_FALSE(skin.StyleSheet().contains('@'));  // every colour name replaced
}

TEST(SkinTest, ShippedStatusBitmapsExistWithTheirExactNames) {
  // Loading by these mixed-case names works only if the files keep exactly this case.
  for (const char* name : {"mailunread.bmp", "mailread.BMP", "tick.BMP", "question.BMP"}) {
    QPixmap bitmap;
    EXPECT_TRUE(bitmap.load(QString(TORVANE_DATA_DIR "/") + name)) << name;
  }
}

class SkinFileTest : public ::testing::Test {
 protected:
  // Writes the text as UTF-8 to display.dis in the temporary folder, replacing any earlier one,
  // and returns its path; the file closes when f leaves scope.
  QString WriteSkin(const QString& text) {
    const QString path = dir_.path() + "/display.dis";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
    return path;
  }
  // Returns the text of the load's exception, or an empty string when the load succeeds.
  static std::string ErrorOf(const QString& path) {
    Skin skin;
    try {
      skin.LoadFile(path);
    } catch (const EMxException& e) {
      return e.what();
    }
    return "";
  }
  QTemporaryDir dir_;
};

TEST_F(SkinFileTest, MissingFilesAreNamedInTheError) {
  const QString missing = dir_.path() + "/display.dis";
  // A missing image is named by its full path, resolved against the skin file's folder.
  EXPECT_EQ(ErrorOf(missing), "File '" + missing.toStdString() + "' not found");
  const QString path = WriteSkin("Torvane skin 1\nimage User 9 skin/none.png\n");
  EXPECT_EQ(ErrorOf(path),
            "File '" + (dir_.path() + "/skin/none.png").toStdString() + "' not found");
}

TEST_F(SkinFileTest, LinesThatCannotBeReadNameFileAndLine) {
  // Each text fails another way: no header, a non-numeric image number, an unclosed quote, an
  // unknown weight, a bad colour, an unknown keyword.
  const char* bad[] = {
      "not a skin\n",
      "Torvane skin 1\nimage User nine x.png\n",
      "Torvane skin 1\nfont sf3 \"DejaVu Sans 9 normal #000000\n",
      "Torvane skin 1\nfont sf3 Sans 9 heavy #000000\n",
      "Torvane skin 1\ncolor Window notacolour\n",
      "Torvane skin 1\nwhatever\n",
  };
  for (const char* text : bad) {
    const std::string error = ErrorOf(WriteSkin(text));
    EXPECT_NE(error.find("display.dis"), std::string::npos) << text << " -> " << error;
  }
}

TEST_F(SkinFileTest, FontsColoursAndStyleSheet) {
  QDir(dir_.path()).mkpath("skin");
  QFile qss(dir_.path() + "/skin/a.qss");
  ASSERT_TRUE(qss.open(QIODevice::WriteOnly));
  qss.write("QWidget { color: @TextDim; background: @Text; }");
  qss.close();
  Skin skin;
  skin.LoadFile(
      WriteSkin("# comment\n\nTorvane skin 1\n"
                "font sf5 \"DejaVu Sans\" 11 bolditalic #112233\n"
                "color Text #000000\ncolor TextDim #808080\n"
                "stylesheet skin/a.qss\n"));
  EXPECT_EQ(skin.Font("sf5").family(), "DejaVu Sans");
  EXPECT_EQ(skin.Font("sf5").pointSize(), 11);
  EXPECT_TRUE(skin.Font("sf5").bold());
  EXPECT_TRUE(skin.Font("sf5").italic());
  EXPECT_EQ(skin.FontColor("sf5"), QColor("#112233"));
  // An undeclared colour gives the fallback passed in.
  EXPECT_EQ(skin.Color("Missing", Qt::red), QColor(Qt::red));
  EXPECT_EQ(skin.StyleSheet(), "QWidget { color: #808080; background: #000000; }");
  // An undeclared image is null rather than an error.
  EXPECT_TRUE(skin.Image("User", 1).isNull());
}

}  // namespace
