/*
 * Tests SettingsStore, which keeps string and integer values by key in memory and saves them to a
 * text file. The file starts with a "Torvane settings 1" line, followed by one tab-separated line
 * per value: a kind letter, the key and the value with backslash escapes. SaveFile writes the
 * file, and LoadFile reads it back and can throw EMxException. When LoadFile finds damage, it
 * keeps the file's bytes aside as an owner-only ".damaged" copy and keeps the sound lines. It then
 * writes those sound lines back under the file's name at once. ReadInteger raises EMxConvertError
 * for text that is not an int32.
 */
#include "store/settings_store.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

#include "mail/mx_exception.h"

namespace {

// Each test gets a fresh temporary folder that QTemporaryDir removes afterwards, so the same file
// names can be reused in every test.
class SettingsStoreTest : public ::testing::Test {
 protected:
  QString Path(const QString& name = "Torvane.cfg") const { return dir_.path() + "/" + name; }
  static QByteArray Read(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // ASSERT_TRUE in a void helper ends only the helper, not the calling test.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  // Only the permission bits are kept, so the result compares directly with 0600.
  static mode_t Mode(const QString& path) {
    struct stat st {};
    stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
  }

  QTemporaryDir dir_;
};

// The values and keys hold backslash, tab, newline, CR, equals, slash, the record separator,
// non-ASCII text and even an empty key. The line format must escape each of these to read them
// back.
TEST_F(SettingsStoreTest, ValuesSurviveSaveAndLoad) {
  SettingsStore store(Path());
  store.WriteInteger("MailUserCount", 1);
  store.WriteInteger("MailUser/0/Port", -110);
  store.WriteString("MailUser/0/AccountName", "Home");
  store.WriteString("MailUser/0/Password", "p\\a\tss\nw=rd\r;;;;;");
  store.WriteString("MailUser/1/AccountName", QString::fromUtf8("Büro ✉"));
  store.WriteString("Key with\ttab/and=equals", "");
  store.WriteString("", "a value under an empty key still reads back");
  store.SaveFile();

  SettingsStore again(Path());
  again.LoadFile();
  EXPECT_TRUE(again.DamagedFileKeptAs().isEmpty());
  EXPECT_EQ(again.ReadInteger("MailUserCount", -1), 1);
  EXPECT_EQ(again.ReadInteger("MailUser/0/Port", 0), -110);
  EXPECT_EQ(again.ReadString("MailUser/0/AccountName", ""), "Home");
  EXPECT_EQ(again.ReadString("MailUser/0/Password", ""), "p\\a\tss\nw=rd\r;;;;;");
  EXPECT_EQ(again.ReadString("MailUser/1/AccountName", ""), QString::fromUtf8("Büro ✉"));
  EXPECT_TRUE(again.ValueExists("Key with\ttab/and=equals"));
  EXPECT_EQ(again.ReadString("Key with\ttab/and=equals", "default"), "");
  EXPECT_EQ(again.ReadString("", ""), "a value under an empty key still reads back");
  // The seven values written, the empty key included, come back as seven keys.
  EXPECT_EQ(again.Keys().size(), 7);
}

TEST_F(SettingsStoreTest, MissingKeysGiveTheDefaultAndMissingFileAnEmptyStore) {
  SettingsStore store(Path("none.cfg"));
  store.LoadFile();
  EXPECT_EQ(store.ReadInteger("MinimizedOnStart", 0), 0);
  EXPECT_EQ(store.ReadInteger("MailUserCount", -1), -1);
  EXPECT_EQ(store.ReadString("CopyFileLocation", ""), "");
  EXPECT_TRUE(store.Keys().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(Path("none.cfg")));  // loading creates nothing
}

// ReadInteger accepts leading blanks and a plus sign in a string value, and ReadString gives an
// integer value as decimal text.
TEST_F(SettingsStoreTest, TextReadAsIntegerAndIntegerReadAsText) {
  SettingsStore store;
  store.WriteString("XButtonMinimizes", "1");
  store.WriteString("SkipMessageSize", "  -250");
  store.WriteString("Plus", "+7");
  store.WriteInteger("ActiveIndex", 3);
  EXPECT_EQ(store.ReadInteger("XButtonMinimizes", 0), 1);
  EXPECT_EQ(store.ReadInteger("SkipMessageSize", 0), -250);
  EXPECT_EQ(store.ReadInteger("Plus", 0), 7);
  EXPECT_EQ(store.ReadString("ActiveIndex", ""), "3");
  // Writing a key again replaces its value and its kind.
  store.WriteInteger("XButtonMinimizes", 0);
  EXPECT_EQ(store.ReadString("XButtonMinimizes", "x"), "0");
}

TEST_F(SettingsStoreTest, TextThatIsNoIntegerRaisesTheConversionError) {
  // Leading blanks pass but trailing ones and a blank after the sign do not. 2147483648 and
  // -2147483649 are one past each end of int32.
  const char* cases[] = {"abc", "", "12abc", "1.5", "2147483648", "-2147483649", "- 1", "12 "};
  SettingsStore store;
  for (const char* text : cases) {
    store.WriteString("Key", text);
    try {
      store.ReadInteger("Key", 0);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const EMxConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
  store.WriteString("Key", "2147483647");
  EXPECT_EQ(store.ReadInteger("Key", 0), 2147483647);
  store.WriteString("Key", "-2147483648");
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int.
  EXPECT_EQ(store.ReadInteger("Key", 0), -2147483647 - 1);
}

// The file starts readable by others (0644). A save must leave it at 0600 and leave no other file
// in the folder.
TEST_F(SettingsStoreTest, SaveIsOwnerOnlyAndLeavesNoTemporaryFile) {
  Write(Path(), "Torvane settings 1\n");
  ASSERT_EQ(chmod(QFile::encodeName(Path()).constData(), 0644), 0);
  SettingsStore store(Path());
  store.LoadFile();
  store.WriteString("MailUser/0/Password", "secret");
  store.SaveFile();
  EXPECT_EQ(Mode(Path()), 0600u);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"Torvane.cfg"});
  EXPECT_TRUE(Read(Path()).contains("secret"));
}

TEST_F(SettingsStoreTest, FailedSaveKeepsTheOldFileWhole) {
  SettingsStore store(Path());
  store.WriteString("MailUser/0/AccountName", "old");
  store.SaveFile();
  const QByteArray before = Read(Path());
  // Let the disk "fill up": writes beyond 100 bytes fail (also for the superuser).
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // A write past RLIMIT_FSIZE sends SIGXFSZ, which ends the process by default. Ignoring it makes
  // the write fail with an error instead.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The 500-character value pushes the new file past the 100-byte limit.
  store.WriteString("MailUser/0/Signature", QString(500, 'x'));
  EXPECT_THROW(store.SaveFile(), EMxException);
  // The limit and the signal handler are restored before the file is read back.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  // After the failed save the old file is byte for byte what it was, and no partial file is left
  // beside it.
  EXPECT_EQ(Read(Path()), before);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"Torvane.cfg"});
}

TEST_F(SettingsStoreTest, DamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  const QByteArray damaged[] = {
      "MailUserCount=3\n",                                   // not our format
      "Torvane settings 1\nI\tMailUserCount\tthree\n",       // integer that is none
      "Torvane settings 1\nS\tMailUser/0/AccountName\n",     // missing value
      "Torvane settings 1\nS\tKey\tbad \\q escape\n",        // unknown escape
      "Torvane settings 1\nX\tKey\t1\n",                     // unknown kind
      QByteArray("Torvane settings 1\nS\tKey\t\xff\xfe\n"),  // not UTF-8
  };
  int n = 0;
  for (const QByteArray& bytes : damaged) {
    SCOPED_TRACE(bytes.toStdString());
    Write(Path(), bytes);
    SettingsStore store(Path());
    store.LoadFile();
    // The folder is shared by all cases, so the first copy is ".damaged" and each later one gets
    // the next free suffix: ".damaged-1", ".damaged-2" and so on.
    const QString aside = n == 0 ? Path() + ".damaged" : Path() + ".damaged-" + QString::number(n);
    EXPECT_EQ(store.DamagedFileKeptAs(), aside);
    EXPECT_EQ(Read(aside), bytes);
    // The copy may hold passwords: its owner's only, whatever the file allowed.
    EXPECT_EQ(Mode(aside), 0600u);
    // What could be read is written back at once, so a program killed now keeps it.
    EXPECT_TRUE(QFileInfo::exists(Path()));
    EXPECT_TRUE(store.Keys().isEmpty());
    ++n;
  }
}

TEST_F(SettingsStoreTest, DamagedLinesAreLeftOutAndTheOthersKept) {
  // A save cut short in its last line, and a line damaged in the middle.
  const QByteArray cut_last =
      "Torvane settings 1\nI\tMailUserCount\t1\nS\tMailUser/0/AccountName\tHome\n"
      "S\tMailUser/0/Server";
  const QByteArray bad_middle =
      "Torvane settings 1\nI\tMailUserCount\t1\nI\tBroken\t1x\n\xff\n"
      "S\tMailUser/0/AccountName\tHome\n";
  // The damaged lines are named by number, and by key where the key is a plain key name;
  // never by a value, nor by a key that may be a fragment of one.
  const QByteArray secret_lines =
      "Torvane settings 1\nI\tMailUserCount\t0\nS\tMailUser/0/PasswordName\tpw\\q1\n"
      "hunter2-secret\nS\tMailUser/0/AccountName\tHome\nS\tpart of hunter3\nI\tUseFilters\t1x\n"
      "S\tHunter4";
  // A cut that leaves a value that reads well (port 35081 cut to 350): the line has no end,
  // so it is not trusted; with CR LF line ends the same.
  const QByteArray cut_value =
      "Torvane settings 1\nI\tMailUserCount\t1\nS\tMailUser/0/AccountName\tHome\n"
      "I\tMailUser/0/PortNumber\t350";
  const QByteArray cut_value_crlf =
      "\xEF\xBB\xBFTorvane settings 1\r\nI\tMailUserCount\t1\r\n"
      "S\tMailUser/0/AccountName\tHome\r\nI\tMailUser/0/PortNumber\t350\r";
  const struct {
    QByteArray bytes;
    int damaged;
    QStringList names;
  } cases[] = {
      {cut_last, 1, {"line 4 (MailUser/0/Server)"}},
      {cut_value, 1, {"line 4 (MailUser/0/PortNumber)"}},
      {cut_value_crlf, 1, {"line 4 (MailUser/0/PortNumber)"}},
      {bad_middle, 2, {"line 3", "line 4"}},
      {secret_lines,
       5,
       {"line 3 (MailUser/0/PasswordName)", "line 4", "line 6", "line 7 (UseFilters)", "line 8"}},
  };
  for (const auto& c : cases) {
    const QByteArray& bytes = c.bytes;
    SCOPED_TRACE(bytes.toStdString());
    Write(Path(), bytes);
    ::chmod(QFile::encodeName(Path()).constData(), 0644);
    SettingsStore store(Path());
    store.LoadFile();
    EXPECT_FALSE(store.DamagedFileKeptAs().isEmpty());
    EXPECT_EQ(Read(store.DamagedFileKeptAs()), bytes);
    EXPECT_EQ(Mode(store.DamagedFileKeptAs()), 0600u);
    EXPECT_EQ(store.DamagedLines(), c.damaged);
    EXPECT_EQ(store.DamagedLineNames(), c.names);
    // Keys() comes back sorted: "MailUser/0/AccountName" sorts before "MailUserCount" because '/'
    // sorts before 'C', although the file holds them in the other order.
    EXPECT_EQ(store.Keys(), (QStringList{"MailUser/0/AccountName", "MailUserCount"}));
    EXPECT_EQ(store.ReadString("MailUser/0/AccountName", ""), "Home");
    // The sound lines are under the file's name already, owner-only, before any save.
    EXPECT_EQ(Mode(Path()), 0600u);
    // The rewritten file loads as sound, so no second copy is made.
    SettingsStore again(Path());
    again.LoadFile();
    EXPECT_TRUE(again.DamagedFileKeptAs().isEmpty());
    EXPECT_EQ(again.Keys(), store.Keys());
    // The copy is removed so the next case does not find it.
    QFile::remove(store.DamagedFileKeptAs());
  }
}

// ForgetPasswordsInCopy empties the value of each PasswordName line, including one with a bad
// escape and text after it. All other lines, the broken last one included, stay as they were.
TEST_F(SettingsStoreTest, PasswordsAreForgottenInADamagedCopy) {
  const QByteArray copy =
      "Torvane settings 1\nS\tMailUser/0/PasswordName\tclear-pw\n"
      "S\tMailUser/1/PasswordName\tbad\\q\tmore\nS\tMailUser/0/AccountName\tHome\nbroken";
  Write(Path("Torvane.cfg.damaged"), copy);
  ::chmod(QFile::encodeName(Path("Torvane.cfg.damaged")).constData(), 0644);
  // A copy an older run left readable by others is made its owner's at the next load.
  SettingsStore store(Path());
  store.LoadFile();
  // LoadFile lists the damaged copies it finds next to the settings file and makes each
  // owner-only.
  EXPECT_EQ(store.DamagedCopies(), QStringList{Path("Torvane.cfg.damaged")});
  EXPECT_EQ(Mode(Path("Torvane.cfg.damaged")), 0600u);
  SettingsStore::ForgetPasswordsInCopy(Path("Torvane.cfg.damaged"));
  const QByteArray left = Read(Path("Torvane.cfg.damaged"));
  EXPECT_EQ(left,
            "Torvane settings 1\nS\tMailUser/0/PasswordName\t\nS\tMailUser/1/PasswordName\t\n"
            "S\tMailUser/0/AccountName\tHome\nbroken");
  EXPECT_EQ(Mode(Path("Torvane.cfg.damaged")), 0600u);
}

// Files an editor on another system saved: CR LF line ends, a byte-order mark, or both,
// are read whole and count as sound.
TEST_F(SettingsStoreTest, CrLfLineEndsAndByteOrderMarkAreRead) {
  const QByteArray body =
      "Torvane settings 1\nS\tMailUser/0/AccountName\tHome\nI\tMailUser/0/PortNumber\t35081\n"
      "S\tMailUser/0/ServerName\tpop.example.org\nI\tMailUserCount\t0\n";
  QByteArray crlf = body;
  crlf.replace("\n", "\r\n");
  const QByteArray mark = "\xEF\xBB\xBF";
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {{"lf", body}, {"crlf", crlf}, {"mark", mark + body}, {"mark crlf", mark + crlf}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(Path(), c.bytes);
    SettingsStore store(Path());
    store.LoadFile();
    EXPECT_TRUE(store.DamagedFileKeptAs().isEmpty());
    EXPECT_EQ(store.DamagedLines(), 0);
    EXPECT_EQ(store.Keys().size(), 4);
    EXPECT_EQ(store.ReadString("MailUser/0/AccountName", ""), "Home");
    EXPECT_EQ(store.ReadString("MailUser/0/ServerName", ""), "pop.example.org");
    EXPECT_EQ(store.ReadInteger("MailUser/0/PortNumber", 0), 35081);
    // A save writes the program's own form.
    store.SaveFile();
    // A save writes LF line ends and no mark, so it equals body whichever of the four forms was
    // loaded.
    EXPECT_EQ(Read(Path()), body);
  }
}

// An empty file has no header line, yet it counts as an empty store rather than as damage.
TEST_F(SettingsStoreTest, EmptyFileIsAnEmptyStore) {
  Write(Path(), "");
  SettingsStore store(Path());
  store.LoadFile();
  EXPECT_TRUE(store.DamagedFileKeptAs().isEmpty());
  EXPECT_TRUE(store.Keys().isEmpty());
}

TEST_F(SettingsStoreTest, UnreadableFileRaisesInsteadOfStartingEmpty) {
  // Something that exists under the settings file's name but cannot be read as a file.
  ASSERT_TRUE(QDir(dir_.path()).mkdir("Torvane.cfg"));
  SettingsStore store(Path());
  EXPECT_THROW(store.LoadFile(), EMxException);
  // A directory under the settings file's name makes LoadFile throw and is left in place.
  EXPECT_TRUE(QFileInfo(Path()).isDir());  // nothing moved aside or replaced
}

TEST_F(SettingsStoreTest, SaveIntoAMissingFolderRaises) {
  SettingsStore store(Path("missing/Torvane.cfg"));
  store.WriteInteger("MailUserCount", 0);
  EXPECT_THROW(store.SaveFile(), EMxException);
  // SaveFile creates no missing folder.
  EXPECT_FALSE(QFileInfo::exists(Path("missing")));
}

// CopyValue copies the value together with its kind. A missing source copies nothing and creates
// no key.
TEST_F(SettingsStoreTest, CopyAndDeleteKeepTheKindOfValue) {
  SettingsStore store;
  store.WriteInteger("MailUser/1/Port", 110);
  store.WriteString("MailUser/1/Name", "x");
  store.CopyValue("MailUser/1/Port", "MailUser/0/Port");
  store.CopyValue("MailUser/1/Name", "MailUser/0/Name");
  store.CopyValue("MailUser/1/Missing", "MailUser/0/Name2");
  EXPECT_EQ(store.ReadInteger("MailUser/0/Port", 0), 110);
  EXPECT_EQ(store.ReadString("MailUser/0/Name", ""), "x");
  EXPECT_FALSE(store.ValueExists("MailUser/0/Name2"));
  store.DeleteKey("MailUser/1/Port");
  EXPECT_FALSE(store.ValueExists("MailUser/1/Port"));
}

}  // namespace
