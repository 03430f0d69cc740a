// Sending through the real message windows to a real aiosmtpd (and scripted servers where
// aiosmtpd cannot misbehave), and reading what arrived with Python's email package under
// policy.strict, as a strict receiving mail program would: the headers decode to what was
// typed, every line keeps to the limit, formatted text arrives as multipart/alternative
// with well-formed XHTML, attachments arrive byte for byte whatever their names, and the
// OUT record's identity is the digest of the text received. Refusals, failed connections
// and failures while the message is prepared are shown with their reason, file nothing and
// leave the window usable; a window showing a sent message never sends.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>
#include <QToolButton>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "compose/message_slots.h"
#include "compose/message_window.h"
#include "compose/replies.h"
#include "mainwindow/folder_view.h"
#include "platform/window_registry.h"
#include "store/digest.h"
#include "store/index_record.h"
#include "store/line_file.h"
#include "tests/compose/message_window_test_support.h"
#include "tests/mainwindow/store_window_fixture.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/window_controls.h"

namespace {

using torvane_test::AiosmtpdServer;

const QString kName = QString::fromUtf8("J\xC3\xB6rg M\xC3\xBCller");
const QString kGerman = QString::fromUtf8(
    "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
    "e aus M\xC3\xBCnchen");
// "日本語のメールです。" (this is a Japanese mail).
const QString kJapanese = QString::fromUtf8(
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB"
    "\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82");

// The message text file a received message corresponds to: dot-stuffed, then ".".
std::string MessageTextFileOf(const std::string& data) {
  std::string out;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find("\r\n", start);
    if (end == std::string::npos) end = data.size();
    const std::string line = data.substr(start, end - start);
    if (!line.empty() && line[0] == '.') out += '.';
    out += line + "\r\n";
    start = end + 2;
  }
  return out + ".\r\n";
}

// Types `text` into `widget` key by key; letters outside ASCII come as key events that
// carry their text, the way a keyboard layout delivers them.
void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      QTest::keyClick(widget, static_cast<char>(c.unicode()));
    } else {
      QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
}

class SendThroughAiosmtpdTest : public StoreWindowTest {
 protected:
  void SetUp() override {
    const std::string missing = AiosmtpdServer::MissingReason();
    if (!missing.empty()) GTEST_SKIP() << missing;
    StoreWindowTest::SetUp();
    server_.Start(true);
    UseServer(server_.Port(), server_.Password());
  }

  void TearDown() override {
    FreeMessageWindows(Window());
    StoreWindowTest::TearDown();
  }

  void Configure(SettingsStore& settings) override {
    settings.WriteString("MailUser/0/RealName", kName);
    settings.WriteString("MailUser/0/ReturnAddress", "joerg@example.org");
    settings.WriteString("MailUser/0/UserName", "testuser");
    settings.WriteString("MailUser/0/OutGoingSmptServer", "127.0.0.1");
    settings.WriteString("MailUser/1/RealName", "Me Home");
    settings.WriteString("MailUser/1/ReturnAddress", "me@home.example");
  }

  void UseServer(int port, const std::string& password) {
    Window().Settings().WriteInteger("MailUser/0/SmptPortNumber", port);
    Window().Settings().WriteString("MailUser/0/PasswordName", QString::fromStdString(password));
  }

  MessageWindow* NewMail(const QString& to, const QString& subject) {
    SelectFolder(0, "IN");
    MessageWindow* window = WriteNewEmail(Window());
    EXPECT_NE(window, nullptr);
    if (window == nullptr) return nullptr;
    TypeText(ControlOf<QComboBox>(window, "toBox")->lineEdit(), to);
    TypeText(ControlOf<QLineEdit>(window, "subjectEdit"), subject);
    ControlOf<QTextEdit>(window, "bodyEdit")->setFocus();
    return window;
  }

  // Types paragraphs into the editor, Enter between them.
  static void TypeParagraphs(MessageWindow& window, const QStringList& paragraphs) {
    for (int i = 0; i < paragraphs.size(); ++i) {
      if (i > 0) QTest::keyClick(ControlOf<QTextEdit>(window, "bodyEdit"), Qt::Key_Return);
      TypeText(ControlOf<QTextEdit>(window, "bodyEdit"), paragraphs[i]);
    }
  }

  // Clicks Send and waits until the window has closed after filing the message.
  void SendAndWaitForClose(MessageWindow* window) {
    QPointer<MessageWindow> watched(window);
    ControlOf<QPushButton>(window, "sendButton")->click();
    EXPECT_TRUE(QTest::qWaitFor([&]() { return watched.isNull() || !watched->isVisible(); }, 60000))
        << "the window did not close; shown: " << dialogs_->Messages().join('|').toStdString();
  }

  // Clicks Send and waits for the message box that reports the server's refusal.
  QString SendAndWaitForRefusal(MessageWindow* window) {
    const qsizetype before = dialogs_->Messages().size();
    ControlOf<QPushButton>(window, "sendButton")->click();
    EXPECT_TRUE(QTest::qWaitFor([&]() { return dialogs_->Messages().size() > before; }, 60000));
    EXPECT_TRUE(QTest::qWaitFor([&]() { return !window->SendJobRunning(); }, 60000));
    return dialogs_->Messages().isEmpty() ? QString() : dialogs_->Messages().back();
  }

  // The one message the server received, read by Python's email package.
  QJsonObject ReceivedMessage(std::string* data = nullptr) {
    const auto received = server_.ReceivedMessages();
    EXPECT_EQ(received.size(), 1u);
    if (received.empty()) return {};
    if (data != nullptr) *data = received.back().Data;
    return Parse(received.back().Data);
  }

  // `utf8_header`: the header holds raw UTF-8 (local parts outside ASCII, for SMTPUTF8).
  QJsonObject Parse(const std::string& data, bool utf8_header = false) {
    const QString path = home_.path() + "/received.eml";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(data));
    file.close();
    QProcess python;
    python.start("/usr/bin/python3",
                 {QStringLiteral(TORVANE_TEST_DATA "/../support/parse_mail.py"), path});
    EXPECT_TRUE(python.waitForFinished(60000));
    const QByteArray output = python.readAllStandardOutput();
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonObject parsed = QJsonDocument::fromJson(output).object();
    // Whatever the message, Python finds nothing wrong with it and every line is short.
    EXPECT_TRUE(parsed["defects"].toArray().isEmpty())
        << QJsonDocument(parsed["defects"].toArray()).toJson().toStdString() << data;
    EXPECT_LE(parsed["max_line"].toInt(), 998);
    EXPECT_EQ(parsed["eight_bit"].toBool(), utf8_header);
    return parsed;
  }

  static QString Header(const QJsonObject& message, const char* name) {
    const QJsonArray values = message["headers"].toObject()[name].toArray();
    return values.isEmpty() ? QString() : values.first().toString();
  }
  static QJsonArray Parts(const QJsonObject& message) { return message["parts"].toArray(); }
  // The decoded text of a text part, its line ends (CR LF in the canonical form of a
  // base64 or quoted-printable text) as LF.
  static QString Text(const QJsonObject& message, int part) {
    return Parts(message)[part].toObject()["text"].toString().replace("\r\n", "\n");
  }

  // Rewrites a stored file of the fixture's store (before the main window reads it).
  static void Rewrite(const QString& path, const std::function<void(QByteArray&)>& change) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray content = file.readAll();
    file.close();
    change(content);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }

  // Clicks Send and waits for the job to end with a message box (the reason it did not
  // send); the window stays open and usable.
  QString SendAndExpectNotSent(MessageWindow* window) {
    const QString shown = SendAndWaitForRefusal(window);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(ControlOf<QPushButton>(window, "sendButton")->isEnabled());
    EXPECT_TRUE(ControlOf<QPushButton>(window, "attachButton")->isEnabled());
    return shown;
  }

  QStringList StoreFiles() const { return QDir(store_).entryList(QDir::Files); }

  // The last record of "work"'s index.
  TIndexRecord LastRecord() {
    const std::vector<std::string> lines = ReadLineFileOrThrow(IndexPath().toStdString());
    TBrkApart splitter;
    return ParseRecordLine(splitter, lines.back());
  }
  std::size_t RecordCount() { return ReadLineFileOrThrow(IndexPath().toStdString()).size(); }

  // The OUT record of the message just sent: filed as sent, its identity the digest of the
  // text the server received.
  void ExpectFiledAsReceived(const std::string& data) {
    const TIndexRecord record = LastRecord();
    EXPECT_EQ(record.Folder, "OUT");
    EXPECT_EQ(record.Read, "3");
    EXPECT_EQ(record.MessageID, Ripemd256Hex(MessageTextFileOf(data)));
  }

  // Selects the stored message "A1" in the first account's IN folder.
  bool SelectStoredA1() {
    SelectFolder(0, "IN");
    const QStringList files = Shown(mcMessageFileName);
    for (int position = 0; position < files.size(); ++position) {
      if (!files[position].startsWith(Base("A1") + ".")) continue;
      Window().FolderView().SelectRowAtPosition(position);
      QApplication::processEvents();
      return true;
    }
    return false;
  }

  AiosmtpdServer server_;
};

TEST_F(SendThroughAiosmtpdTest, PlainTextInGermanAndJapanese) {
  MessageWindow* window = NewMail("Bob <bob@example.net>", kGerman + " " + kJapanese);
  ASSERT_NE(window, nullptr);
  TypeParagraphs(*window, {kGerman, kJapanese, ".a line starting with a dot"});
  SendAndWaitForClose(window);

  std::string data;
  const QJsonObject message = ReceivedMessage(&data);
  EXPECT_EQ(Header(message, "subject"), kGerman + " " + kJapanese);
  EXPECT_EQ(Header(message, "from"), kName + " <joerg@example.org>");
  EXPECT_EQ(Header(message, "sender"), kName + " <joerg@example.org>");
  EXPECT_EQ(Header(message, "to"), "Bob <bob@example.net>");
  EXPECT_EQ(Header(message, "mime-version"), "1.0");
  EXPECT_TRUE(Header(message, "message-id").endsWith("@example.org>")) << data;
  ASSERT_EQ(Parts(message).size(), 1);
  const QJsonObject text = Parts(message)[0].toObject();
  EXPECT_EQ(text["type"].toString(), "text/plain");
  EXPECT_EQ(text["charset"].toString(), "utf-8");
  EXPECT_EQ(Text(message, 0), kGerman + "\n" + kJapanese + "\n.a line starting with a dot\n");
  ExpectFiledAsReceived(data);
}

TEST_F(SendThroughAiosmtpdTest, ALongParagraphTypedWithoutEnter) {
  QString paragraph;
  while (paragraph.size() < 1500) paragraph += "All work and no play makes a long line. ";
  paragraph = paragraph.left(1500);
  MessageWindow* window = NewMail("bob@example.net", "Long");
  ASSERT_NE(window, nullptr);
  TypeText(ControlOf<QTextEdit>(window, "bodyEdit"), paragraph);
  SendAndWaitForClose(window);

  std::string data;
  const QJsonObject message = ReceivedMessage(&data);
  EXPECT_EQ(Text(message, 0), paragraph + "\n");
  ExpectFiledAsReceived(data);
}

TEST_F(SendThroughAiosmtpdTest, FormattedTextArrivesAsWellFormedXhtml) {
  MessageWindow* window = NewMail("bob@example.net", "Formatted");
  ASSERT_NE(window, nullptr);
  TypeText(ControlOf<QTextEdit>(window, "bodyEdit"), "Plain ");
  ControlOf<QToolButton>(window, "boldButton")->click();
  TypeText(ControlOf<QTextEdit>(window, "bodyEdit"), "bold");
  ControlOf<QToolButton>(window, "boldButton")->click();
  SetPaletteRunner([](QWidget*) { return QColor(Qt::red); });
  ControlOf<QToolButton>(window, "fontColorDropButton")->click();
  TypeText(ControlOf<QTextEdit>(window, "bodyEdit"), " red");
  SetPaletteRunner(nullptr);
  QTextCharFormat black;
  black.setForeground(QColor(Qt::black));
  ControlOf<QTextEdit>(window, "bodyEdit")->mergeCurrentCharFormat(black);
  QTest::keyClick(ControlOf<QTextEdit>(window, "bodyEdit"), Qt::Key_Return);
  ControlOf<QToolButton>(window, "bulletsButton")->click();
  TypeText(ControlOf<QTextEdit>(window, "bodyEdit"), QString::fromUtf8("first \xC3\xA4pfel"));
  QTest::keyClick(ControlOf<QTextEdit>(window, "bodyEdit"), Qt::Key_Return);
  TypeText(ControlOf<QTextEdit>(window, "bodyEdit"), "second item");
  QTest::keyClick(ControlOf<QTextEdit>(window, "bodyEdit"), Qt::Key_Return);
  ControlOf<QToolButton>(window, "bulletsButton")->click();
  TypeText(ControlOf<QTextEdit>(window, "bodyEdit"), "see http://example.org/page");
  QTest::keyClick(ControlOf<QTextEdit>(window, "bodyEdit"), Qt::Key_Space);
  // A numbered list, as a loaded or pasted document brings it.
  QTest::keyClick(ControlOf<QTextEdit>(window, "bodyEdit"), Qt::Key_Return);
  ControlOf<QTextEdit>(window, "bodyEdit")->textCursor().createList(QTextListFormat::ListDecimal);
  TypeText(ControlOf<QTextEdit>(window, "bodyEdit"), "step one");
  QTest::keyClick(ControlOf<QTextEdit>(window, "bodyEdit"), Qt::Key_Return);
  TypeText(ControlOf<QTextEdit>(window, "bodyEdit"), QString::fromUtf8("step\xC2\xA0two"));
  ASSERT_TRUE(window->IsFormatted());
  SendAndWaitForClose(window);

  std::string data;
  const QJsonObject message = ReceivedMessage(&data);
  // multipart/alternative: the plain text of the same document, then the page.
  EXPECT_TRUE(Header(message, "content-type").startsWith("multipart/alternative;"))
      << Header(message, "content-type").toStdString();
  ASSERT_EQ(Parts(message).size(), 2);
  const QJsonObject plain = Parts(message)[0].toObject();
  EXPECT_EQ(plain["type"].toString(), "text/plain");
  const QString text = Text(message, 0);
  EXPECT_TRUE(text.startsWith("Plain bold red\n")) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8("\n* first \xC3\xA4pfel\n* second item\n")))
      << text.toStdString();
  EXPECT_TRUE(text.contains("1. step one\n2. step two")) << text.toStdString();
  const QJsonObject html = Parts(message)[1].toObject();
  EXPECT_EQ(html["type"].toString(), "text/html");
  EXPECT_EQ(html["xml_error"].toString(), "");
  const QString xhtml = html["text"].toString();
  EXPECT_TRUE(xhtml.contains("<b>bold</b>")) << xhtml.toStdString();
  EXPECT_TRUE(xhtml.contains("color:#ff0000;")) << xhtml.toStdString();
  EXPECT_TRUE(xhtml.contains("<ul>")) << xhtml.toStdString();
  EXPECT_EQ(xhtml.count("<li>"), 4) << xhtml.toStdString();
  EXPECT_TRUE(xhtml.contains("&#228;pfel") || xhtml.contains("&auml;pfel")) << xhtml.toStdString();
  EXPECT_TRUE(xhtml.contains("http://example.org/page")) << xhtml.toStdString();
  EXPECT_EQ(xhtml.count("<ol>"), 1) << xhtml.toStdString();
  EXPECT_TRUE(xhtml.contains("step&#160;two")) << xhtml.toStdString();
  EXPECT_EQ(LastRecord().MessageType, "HTML");
  ExpectFiledAsReceived(data);
}

// Formatting pasted from elsewhere is sent as it shows, without any format button: links
// go out to their targets (beside their text in the plain part), a nested list stays
// nested, a table stays a table (in columns in the plain part); an address typed after it
// is linked to its target.
TEST_F(SendThroughAiosmtpdTest, PastedLinksListsAndTablesArriveAsTheyShow) {
  MessageWindow* window = NewMail("bob@example.net", "Pasted");
  ASSERT_NE(window, nullptr);
  QTextEdit* edit = ControlOf<QTextEdit>(window, "bodyEdit");
  edit->setFocus();
  auto* mime = new QMimeData;
  mime->setHtml(
      "<p><b>Agenda</b>: <a href=\"https://example.org/agenda?id=7&amp;v=2\">the agenda "
      "page</a> or <a href=\"mailto:ann@example.org\">mail Ann</a>, "
      "<a href=\"javascript:alert(1)\">not a link</a>.</p>"
      "<ul><li>outer<ul><li>inner</li></ul></li><li>second</li></ul>"
      "<table><tr><td>Name</td><td>Qty</td></tr><tr><td>Apples</td><td>3</td></tr></table>"
      "<p>End</p>");
  mime->setText("Agenda: the agenda page");
  QApplication::clipboard()->setMimeData(mime);
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(window->IsFormatted());
  edit->moveCursor(QTextCursor::End);
  TypeText(edit, " see www.example.org");
  QTest::keyClick(edit, Qt::Key_Space);
  TypeText(edit, "today");
  SendAndWaitForClose(window);

  const QJsonObject message = ReceivedMessage();
  ASSERT_TRUE(Header(message, "content-type").startsWith("multipart/alternative;"))
      << Header(message, "content-type").toStdString();
  ASSERT_EQ(Parts(message).size(), 2);
  const QString text = Text(message, 0);
  EXPECT_TRUE(text.contains("the agenda page <https://example.org/agenda?id=7&v=2>"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("mail Ann <mailto:ann@example.org>")) << text.toStdString();
  EXPECT_FALSE(text.contains("javascript")) << text.toStdString();
  EXPECT_TRUE(text.contains("Name   | Qty\nApples | 3\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("see www.example.org <http://www.example.org> today"))
      << text.toStdString();
  const QJsonObject html = Parts(message)[1].toObject();
  EXPECT_EQ(html["xml_error"].toString(), "");
  const QString xhtml = html["text"].toString();
  EXPECT_TRUE(xhtml.contains("<b>Agenda</b>")) << xhtml.toStdString();
  EXPECT_TRUE(xhtml.contains("href=\"https://example.org/agenda?id=7&amp;v=2\""))
      << xhtml.toStdString();
  EXPECT_TRUE(xhtml.contains("href=\"mailto:ann@example.org\"")) << xhtml.toStdString();
  EXPECT_TRUE(xhtml.contains("href=\"http://www.example.org\"")) << xhtml.toStdString();
  EXPECT_EQ(xhtml.count("href="), 3) << xhtml.toStdString();
  // The inner list sits in the outer list's first item.
  const QString squeezed = QString(xhtml)
                               .remove(QRegularExpression("<span[^>]*>|</span>"))
                               .remove(QRegularExpression("\\s+"));
  EXPECT_TRUE(squeezed.contains("<ul><li>outer<ul><li>inner</li></ul></li><li>second</li></ul>"))
      << squeezed.toStdString();
  EXPECT_TRUE(
      squeezed.contains("<tr><td>Name</td><td>Qty</td></tr><tr><td>Apples</td><td>3</td></tr>"))
      << squeezed.toStdString();
}

// Typing in the middle of a mail whose last line ends with an address goes in where the
// caret is, in the editor and in both parts sent; the address stays as it was.
TEST_F(SendThroughAiosmtpdTest, TypingMidMailStaysAtTheCaret) {
  MessageWindow* window = NewMail("bob@example.net", "Mid mail");
  ASSERT_NE(window, nullptr);
  QTextEdit* edit = ControlOf<QTextEdit>(window, "bodyEdit");
  edit->setFocus();
  TypeText(edit, "First line here");
  QTest::keyClick(edit, Qt::Key_Return);
  TypeText(edit, "Second line: see www.example.org");
  QTest::keyClick(edit, Qt::Key_Space);  // links the address
  ASSERT_TRUE(window->IsFormatted());
  QTextCursor caret = edit->textCursor();
  caret.setPosition(5);  // after "First"
  edit->setTextCursor(caret);
  TypeText(edit, " X Y Z");
  const QString shown = QStringLiteral("First X Y Z line here\nSecond line: see www.example.org ");
  EXPECT_EQ(edit->toPlainText(), shown);
  EXPECT_EQ(edit->textCursor().position(), 11);
  SendAndWaitForClose(window);

  const QJsonObject message = ReceivedMessage();
  ASSERT_EQ(Parts(message).size(), 2);
  EXPECT_EQ(Text(message, 0).trimmed(),
            QStringLiteral("First X Y Z line here\nSecond line: see www.example.org "
                           "<http://www.example.org>"));
  const QString xhtml = Parts(message)[1].toObject()["text"].toString();
  const QString squeezed = QString(xhtml).remove(QRegularExpression("<span[^>]*>|</span>"));
  EXPECT_TRUE(squeezed.contains("First X Y Z line here")) << xhtml.toStdString();
  EXPECT_TRUE(
      squeezed.contains("see <a href=\"http://www.example.org\"><u>www.example.org</u></a>"))
      << xhtml.toStdString();
}

TEST_F(SendThroughAiosmtpdTest, TwoAttachmentsArriveByteForByte) {
  const QString binary = home_.path() + "/data.bin";
  const QString named =
      home_.path() + QString::fromUtf8("/Bericht M\xC3\xA4rz \xE6\x97\xA5\xE6\x9C\xAC.pdf");
  std::mt19937 engine(7);
  QByteArray bytes(3 * 1024 * 1024, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  const QByteArray pdf = "%PDF-1.4\n% a small document\n";
  for (const auto& [path, content] : {std::pair{binary, bytes}, std::pair{named, pdf}}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  MessageWindow* window = NewMail("bob@example.net", "Files");
  ASSERT_NE(window, nullptr);
  TypeParagraphs(*window, {kGerman});
  dialogs_->AnswerFiles({binary, named});
  ControlOf<QPushButton>(window, "attachButton")->click();
  SendAndWaitForClose(window);

  std::string data;
  const QJsonObject message = ReceivedMessage(&data);
  const QJsonArray parts = Parts(message);
  ASSERT_EQ(parts.size(), 3);
  EXPECT_EQ(Text(message, 0), kGerman + "\n");
  const auto sha = [](const QByteArray& content) {
    return QString::fromLatin1(
        QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
  };
  EXPECT_EQ(parts[1].toObject()["filename"].toString(), "data.bin");
  EXPECT_EQ(parts[1].toObject()["sha256"].toString(), sha(bytes));
  EXPECT_EQ(parts[2].toObject()["filename"].toString(),
            QString::fromUtf8("Bericht M\xC3\xA4rz \xE6\x97\xA5\xE6\x9C\xAC.pdf"));
  EXPECT_EQ(parts[2].toObject()["sha256"].toString(), sha(pdf));
  ExpectFiledAsReceived(data);
}

TEST_F(SendThroughAiosmtpdTest, AReplyAForwardAndARedirectOfAStoredMessage) {
  ASSERT_TRUE(SelectStoredA1());

  ControlOf<QToolButton>(Window(), "replyButton")->click();  // Reply
  MessageWindow* reply = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(reply, nullptr);
  TypeText(ControlOf<QTextEdit>(reply, "bodyEdit"), QString::fromUtf8("Danke sch\xC3\xB6n!"));
  QTest::keyClick(ControlOf<QTextEdit>(reply, "bodyEdit"), Qt::Key_Return);
  SendAndWaitForClose(reply);
  std::string data;
  QJsonObject message = ReceivedMessage(&data);
  EXPECT_EQ(Header(message, "subject"), "Re: Quarterly report");
  EXPECT_EQ(Header(message, "to"), "Ann Archer <ann@example.org>");
  EXPECT_EQ(Header(message, "in-reply-to"), "<a1@example.org>");
  EXPECT_EQ(Header(message, "references"), "<a1@example.org>");
  EXPECT_NE(Header(message, "message-id"), "<a1@example.org>");
  EXPECT_TRUE(Text(message, 0).startsWith(QString::fromUtf8("Danke sch\xC3\xB6n!\n> ")));
  ExpectFiledAsReceived(data);

  // The forward goes to the second server of this test: the first has its one message.
  AiosmtpdServer second;
  second.Start(true);
  UseServer(second.Port(), second.Password());
  ControlOf<QToolButton>(Window(), "forwardButton")->click();
  MessageWindow* forward = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(forward, nullptr);
  TypeText(ControlOf<QComboBox>(forward, "toBox")->lineEdit(), "carol@example.net");
  SendAndWaitForClose(forward);
  const auto received = second.ReceivedMessages();
  ASSERT_EQ(received.size(), 1u);
  message = Parse(received[0].Data);
  EXPECT_EQ(Header(message, "subject"), "Fwd: Quarterly report");
  const QString id = Header(message, "message-id");
  EXPECT_TRUE(id.endsWith("@example.org>")) << id.toStdString();
  EXPECT_NE(id, "<a1@example.org>");
  EXPECT_EQ(Header(message, "return-path"), "");
  EXPECT_EQ(Header(message, "from"), kName + " <joerg@example.org>");
  ExpectFiledAsReceived(received[0].Data);

  // The redirect goes out again as the same message, sent on by the account.
  AiosmtpdServer third;
  third.Start(true);
  UseServer(third.Port(), third.Password());
  ControlOf<QToolButton>(Window(), "redirectButton")->click();  // Redirect
  MessageWindow* redirect = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(redirect, nullptr);
  TypeText(ControlOf<QComboBox>(redirect, "toBox")->lineEdit(), "dave@example.net");
  SendAndWaitForClose(redirect);
  const auto redirected = third.ReceivedMessages();
  ASSERT_EQ(redirected.size(), 1u);
  message = Parse(redirected[0].Data);
  EXPECT_EQ(Header(message, "message-id"), "<a1@example.org>");
  EXPECT_EQ(Header(message, "from"), "Ann Archer <ann@example.org>");
  // The account sends it on: the envelope and Resent-From name the account, while the
  // message keeps its own author, subject and date.
  EXPECT_EQ(redirected[0].MailFrom, "joerg@example.org");
  EXPECT_EQ(Header(message, "resent-from"), "joerg@example.org");
  EXPECT_TRUE(Header(message, "resent-message-id").endsWith("@example.org>"));
  EXPECT_EQ(Header(message, "subject"), "Quarterly report");
  EXPECT_EQ(Header(message, "date"), "Mon, 04 Mar 2024 09:15:00 +0100");
  EXPECT_NE(Header(message, "resent-date"), Header(message, "date"));
  EXPECT_NE(Header(message, "resent-date"), "");
  ExpectFiledAsReceived(redirected[0].Data);
}

// A second server refuses a recipient, the password and the message text; each time the
// window stays open with its text and nothing is filed, and the good server then takes it.
TEST_F(SendThroughAiosmtpdTest, RefusalsAreNeverFiledAsSent) {
  AiosmtpdServer refusing;
  refusing.Start(true, {{"nobody@example.net"}, false});
  AiosmtpdServer refusing_data;
  refusing_data.Start(true, {{}, true});
  MessageWindow* window = NewMail("Bob <bob@example.net>, nobody@example.net", kGerman);
  ASSERT_NE(window, nullptr);
  TypeParagraphs(*window, {kGerman, kJapanese});
  const QString text = ControlOf<QTextEdit>(window, "bodyEdit")->toPlainText();
  const std::size_t records = RecordCount();

  struct Case {
    const char* name;
    AiosmtpdServer* server;
    std::string password;
    const char* shown;
  };
  const Case cases[] = {
      {"recipient", &refusing, refusing.Password(), "nobody@example.net"},
      {"password", &refusing, "wrong", "535"},
      {"data", &refusing_data, refusing_data.Password(), "554"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseServer(c.server->Port(), c.password);
    const QString shown = SendAndWaitForRefusal(window);
    EXPECT_TRUE(shown.contains(c.shown)) << shown.toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(ControlOf<QTextEdit>(window, "bodyEdit")->toPlainText(), text);
    EXPECT_TRUE(ControlOf<QPushButton>(window, "sendButton")->isEnabled());
    EXPECT_EQ(RecordCount(), records);
    EXPECT_TRUE(c.server->ReceivedMessages().empty());
  }
  // Nobody got the message the refused recipient would have missed.
  EXPECT_TRUE(refusing.ReceivedMessages().empty());

  UseServer(server_.Port(), server_.Password());
  SendAndWaitForClose(window);
  std::string data;
  const QJsonObject message = ReceivedMessage(&data);
  EXPECT_EQ(Header(message, "subject"), kGerman);
  EXPECT_EQ(RecordCount(), records + 1);
  ExpectFiledAsReceived(data);
}

// A server whose SASL list offers PLAIN alone (dovecot's default) is logged in to.
TEST_F(SendThroughAiosmtpdTest, APlainOnlyServerIsLoggedInTo) {
  AiosmtpdServer plain_only;
  plain_only.OnlyMechanism = "PLAIN";
  plain_only.Start(true);
  UseServer(plain_only.Port(), plain_only.Password());
  MessageWindow* window = NewMail("bob@example.net", "Plain login");
  ASSERT_NE(window, nullptr);
  TypeParagraphs(*window, {kGerman});
  SendAndWaitForClose(window);
  const auto received = plain_only.ReceivedMessages();
  ASSERT_EQ(received.size(), 1u) << plain_only.Log();
  EXPECT_EQ(Header(Parse(received[0].Data), "subject"), "Plain login");
  ExpectFiledAsReceived(received[0].Data);
}

// The window of a message stored as sent never sends it again: Ctrl+S says why and
// changes nothing.
TEST_F(SendThroughAiosmtpdTest, CtrlSInTheWindowOfASentMessageNeverSends) {
  MessageWindow* window = NewMail("bob@example.net", "Sent once");
  ASSERT_NE(window, nullptr);
  TypeParagraphs(*window, {"only once"});
  SendAndWaitForClose(window);
  ASSERT_EQ(server_.ReceivedMessages().size(), 1u);
  const std::string file = LastRecord().MessageFileName;

  SelectFolder(0, "OUT");
  const QStringList files = Shown(mcMessageFileName);
  const qsizetype position = files.indexOf(QString::fromStdString(file));
  ASSERT_GE(position, 0);
  Window().FolderView().SelectRowAtPosition(static_cast<int>(position));
  QApplication::processEvents();
  Window().OnMessageListDoubleClicked();
  MessageWindow* shown = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(shown, nullptr);
  const QByteArray index = ReadFile(IndexPath());
  QTest::keyClick(ControlOf<QTextEdit>(shown, "bodyEdit"), Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(shown->SendJobRunning());
  EXPECT_TRUE(ControlOf<QLabel>(shown, "statusTextLabel")->text().contains("sent already"))
      << ControlOf<QLabel>(shown, "statusTextLabel")->text().toStdString();
  ControlOf<QPushButton>(shown, "sendButton")->click();
  EXPECT_FALSE(shown->SendJobRunning());
  EXPECT_EQ(ReadFile(IndexPath()), index);
  EXPECT_EQ(server_.ReceivedMessages().size(), 1u);
  EXPECT_EQ(MessageWindowInSlot(Window(), 0), shown);
}

// A forward is a new message: none of the original's thread, list or filter lines go with
// it. A redirect sends the original on with the complete Resent- set, its sender taken
// apart by the address parser whatever the length and letters of the name.
TEST_F(SendThroughAiosmtpdTest, AForwardIsNewAndARedirectKeepsItsSender) {
  const QString sender = QString::fromUtf8(
      "J\xC3\xB6hn Quincy P\xC3\xBC"
      "blic");
  Rewrite(Base("A1") + ".hdr", [](QByteArray& header) {
    header.replace("MIME-Version: 1.0",
                   "MIME-Version: 1.0\r\nIn-Reply-To: <a0@example.org>\r\n"
                   "References: <a0@example.org>\r\nList-Id: Team <team.lists.example>\r\n"
                   "List-Unsubscribe: <mailto:leave@lists.example>\r\nPrecedence: list\r\n"
                   "X-Spam-Status: No, score=-1.0");
  });
  Rewrite(IndexPath(), [&](QByteArray& index) {
    index.replace("Ann Archer <ann@example.org>", (sender + " <jqp@example.net>").toUtf8());
  });
  SelectFolder(0, "IN");
  const QStringList files = Shown(mcMessageFileName);
  qsizetype a1 = -1;
  for (qsizetype position = 0; position < files.size(); ++position) {
    if (files[position].startsWith(Base("A1") + ".")) a1 = position;
  }
  ASSERT_GE(a1, 0);
  Window().FolderView().SelectRowAtPosition(static_cast<int>(a1));
  QApplication::processEvents();

  ControlOf<QToolButton>(Window(), "forwardButton")->click();
  MessageWindow* forward = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(forward, nullptr);
  TypeText(ControlOf<QComboBox>(forward, "toBox")->lineEdit(), "carol@example.net");
  SendAndWaitForClose(forward);
  std::string data;
  QJsonObject message = ReceivedMessage(&data);
  for (const char* name : {"in-reply-to", "references", "list-id", "list-unsubscribe", "precedence",
                           "x-spam-status", "resent-from", "resent-date"})
    EXPECT_EQ(Header(message, name), "") << name << "\n" << data;
  EXPECT_EQ(Header(message, "from"), kName + " <joerg@example.org>");

  AiosmtpdServer second;
  second.Start(true);
  UseServer(second.Port(), second.Password());
  ControlOf<QToolButton>(Window(), "redirectButton")->click();  // Redirect
  MessageWindow* redirect = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(redirect, nullptr);
  TypeText(ControlOf<QComboBox>(redirect, "toBox")->lineEdit(), "dave@example.net");
  SendAndWaitForClose(redirect);
  const auto redirected = second.ReceivedMessages();
  ASSERT_EQ(redirected.size(), 1u);
  EXPECT_EQ(redirected[0].MailFrom, "joerg@example.org");
  message = Parse(redirected[0].Data);
  EXPECT_EQ(Header(message, "from"), sender + " <jqp@example.net>");
  EXPECT_EQ(Header(message, "message-id"), "<a1@example.org>");
  EXPECT_EQ(Header(message, "resent-from"), "joerg@example.org");
  EXPECT_EQ(Header(message, "resent-to"), "dave@example.net");
  EXPECT_EQ(Header(message, "date"), "Mon, 04 Mar 2024 09:15:00 +0100");
  EXPECT_NE(Header(message, "resent-date"), Header(message, "date"));
  EXPECT_TRUE(Header(message, "resent-message-id").endsWith("@example.org>"));
  ExpectFiledAsReceived(redirected[0].Data);
}

// A failure while the message is prepared (an attached file deleted before Send) is shown
// and logged, files nothing and leaves the window usable; files whose names hold ";", ":"
// or "\" go out under their whole names.
TEST_F(SendThroughAiosmtpdTest, APreparationFailureIsShownAndAnyFileNameIsAttached) {
  const QString doomed = home_.path() + "/gone.txt";
  QFile(doomed).open(QIODevice::WriteOnly);
  MessageWindow* window = NewMail("bob@example.net", "Files");
  ASSERT_NE(window, nullptr);
  TypeParagraphs(*window, {"see the files"});
  dialogs_->AnswerFiles({doomed});
  ControlOf<QPushButton>(window, "attachButton")->click();
  ASSERT_TRUE(QFile::remove(doomed));
  const std::size_t records = RecordCount();
  const QStringList files_before = StoreFiles();
  const QString shown = SendAndExpectNotSent(window);
  EXPECT_TRUE(shown.contains("gone.txt")) << shown.toStdString();
  EXPECT_EQ(RecordCount(), records);
  EXPECT_EQ(StoreFiles(), files_before);
  EXPECT_NE(ReadFile(home_.path() + "/error.txt").indexOf("gone.txt"), -1);
  EXPECT_TRUE(server_.ReceivedMessages().empty());

  const QStringList names = {"a;b.txt", "Notiz 10:30 Uhr.txt", "back\\slash \"quoted\".txt"};
  QStringList paths;
  for (const QString& name : names) {
    paths.append(home_.path() + "/" + name);
    QFile file(paths.back());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(name.toUtf8());
  }
  ControlOf<QLineEdit>(window, "attachmentsEdit")->clear();
  dialogs_->AnswerFiles(paths);
  ControlOf<QPushButton>(window, "attachButton")->click();
  SendAndWaitForClose(window);
  std::string data;
  const QJsonObject message = ReceivedMessage(&data);
  const QJsonArray parts = Parts(message);
  ASSERT_EQ(parts.size(), 4) << data;
  for (int i = 0; i < names.size(); ++i)
    EXPECT_EQ(parts[i + 1].toObject()["filename"].toString(), names[i]) << data;
  ExpectFiledAsReceived(data);
}

// A body line equal to a boundary (the source of a message pasted in) ends nothing: the
// boundary is fresh for every message and never in its text.
TEST_F(SendThroughAiosmtpdTest, ABodyLineThatLooksLikeABoundaryKeepsTheAttachment) {
  const QString path = home_.path() + "/report.pdf";
  const QByteArray pdf = "%PDF-1.4\n% a small document\n";
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf);
  }
  const QStringList lines = {
      "Pasted:", "--=_NextPart_2rfktvmlsadvnqw3nerasdf",   "Content-Type: text/plain",
      "",        "--=_NextPart_2rfktvmlsadvnqw3nerasdf--", "end"};
  MessageWindow* window = NewMail("bob@example.net", "Source");
  ASSERT_NE(window, nullptr);
  ControlOf<QTextEdit>(window, "bodyEdit")->setPlainText(lines.join('\n'));
  dialogs_->AnswerFiles({path});
  ControlOf<QPushButton>(window, "attachButton")->click();
  SendAndWaitForClose(window);
  std::string data;
  const QJsonObject message = ReceivedMessage(&data);
  const QJsonArray parts = Parts(message);
  ASSERT_EQ(parts.size(), 2) << data;
  EXPECT_EQ(Text(message, 0), lines.join('\n') + "\n");
  EXPECT_EQ(parts[1].toObject()["filename"].toString(), "report.pdf");
  EXPECT_EQ(parts[1].toObject()["size"].toInt(), pdf.size());
  ExpectFiledAsReceived(data);
}

// A subject with a word no line can hold (a long URL) goes out folded as encoded words and
// arrives whole.
TEST_F(SendThroughAiosmtpdTest, ALongUrlInTheSubjectIsFolded) {
  QString url = "https://example.org/";
  while (url.size() < 1200) url += "segment/";
  MessageWindow* window = NewMail("bob@example.net", "See");
  ASSERT_NE(window, nullptr);
  ControlOf<QLineEdit>(window, "subjectEdit")->setText("See " + url + " " + kGerman);
  TypeParagraphs(*window, {"link"});
  SendAndWaitForClose(window);
  std::string data;
  const QJsonObject message = ReceivedMessage(&data);
  EXPECT_EQ(Header(message, "subject"), "See " + url + " " + kGerman);
  ExpectFiledAsReceived(data);
}

// Refusals before the envelope, a failed TLS handshake and a port nobody listens on: the
// message names the reason, nothing is filed, and Send works again.
TEST_F(SendThroughAiosmtpdTest, ConnectionFailuresNameTheReasonAndSendWorksAgain) {
  std::unique_ptr<torvane_test::TestCertificates> certificates;
  AiosmtpdServer tls_server;
  if (torvane_test::TestCertificates::MissingReason().empty()) {
    certificates = std::make_unique<torvane_test::TestCertificates>();
    tls_server.Start(true, {torvane_test::TlsPort::kImplicit, certificates->CertFile(),
                            certificates->KeyFile()});
  }
  MessageWindow* window = NewMail("bob@example.net", "Tries");
  ASSERT_NE(window, nullptr);
  TypeParagraphs(*window, {"try again"});
  const std::size_t records = RecordCount();
  const QStringList files = StoreFiles();

  struct Case {
    const char* name;
    std::vector<std::string> script;  // a scripted server's scenario; none: `port`
    int port;
    const char* security;
    const char* shown;
  };
  const Case cases[] = {
      {"greeting refused",
       {"S: 554 5.3.2 Closed for maintenance", "C: *"},
       0,
       "None",
       "554 5.3.2 Closed for maintenance"},
      {"ehlo and helo refused",
       {"S: 220 ready", "C: EHLO *", "S: 550 5.7.1 Not from your network", "C: HELO *",
        "S: 550 5.7.1 Not from your network", "C: *"},
       0,
       "None",
       "550 5.7.1 Not from your network"},
      {"no listener", {}, torvane_test::FreeLoopbackPort(), "None", "Connection refused"},
      {"tls not trusted", {}, certificates ? tls_server.Port() : 0, "TLS", "certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer scripted;
    int port = c.port;
    if (!c.script.empty()) {
      scripted.Script(c.script);
      scripted.Start();
      port = scripted.Port();
    }
    if (port == 0) continue;  // no certificates on this machine
    UseServer(port, server_.Password());
    Window().Settings().WriteString("MailUser/0/OutgoingSecurity", c.security);
    const QString shown = SendAndExpectNotSent(window);
    EXPECT_TRUE(shown.contains(c.shown, Qt::CaseInsensitive)) << shown.toStdString();
    EXPECT_TRUE(ControlOf<QLabel>(window, "statusTextLabel")
                    ->text()
                    .contains(c.shown, Qt::CaseInsensitive));
    EXPECT_EQ(RecordCount(), records);
    EXPECT_EQ(StoreFiles(), files);
  }
  Window().Settings().WriteString("MailUser/0/OutgoingSecurity", "None");
  UseServer(server_.Port(), server_.Password());
  SendAndWaitForClose(window);
  std::string data;
  ReceivedMessage(&data);
  EXPECT_EQ(RecordCount(), records + 1);
  ExpectFiledAsReceived(data);
}

// A domain in letters outside ASCII goes in its IDNA form, in the envelope and the header;
// a local part outside ASCII needs a server that offers SMTPUTF8: without it the send is
// refused with a clear message before anything is handed over, with it the message goes
// out as an SMTPUTF8 message with the address as it is.
TEST_F(SendThroughAiosmtpdTest, InternationalAddressesGoOutInAFormTheServerTakes) {
  AiosmtpdServer ascii_only;
  ascii_only.OfferSmtpUtf8 = false;
  ascii_only.Start(true);
  UseServer(ascii_only.Port(), ascii_only.Password());
  const QString to = QString::fromUtf8(
      "Bob <bob@B\xC3\xBC"
      "cher.example>");
  const QString local = QString::fromUtf8("j\xC3\xB6rg@example.net");
  MessageWindow* window = NewMail(to + ", " + local, "International");
  ASSERT_NE(window, nullptr);
  TypeParagraphs(*window, {"hello"});
  const std::size_t records = RecordCount();
  const QString shown = SendAndExpectNotSent(window);
  EXPECT_TRUE(shown.contains("SMTPUTF8")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(local)) << shown.toStdString();
  EXPECT_TRUE(ascii_only.ReceivedMessages().empty());
  EXPECT_EQ(RecordCount(), records);

  // The domain alone needs nothing of the server.
  ControlOf<QComboBox>(window, "toBox")->setEditText(to);
  SendAndWaitForClose(window);
  auto received = ascii_only.ReceivedMessages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Recipients, std::vector<std::string>{"bob@xn--bcher-kva.example"});
  EXPECT_EQ(Header(Parse(received[0].Data), "to"), "Bob <bob@xn--bcher-kva.example>");
  ExpectFiledAsReceived(received[0].Data);

  // A server with SMTPUTF8 takes the local part as it is, in the envelope and the header.
  UseServer(server_.Port(), server_.Password());
  window = NewMail(local, "International");
  ASSERT_NE(window, nullptr);
  TypeParagraphs(*window, {"hello"});
  SendAndWaitForClose(window);
  received = server_.ReceivedMessages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Recipients, std::vector<std::string>{local.toStdString()});
  EXPECT_NE(received[0].Data.find("\r\nTo: " + local.toStdString() + "\r\n"), std::string::npos)
      << received[0].Data;
  ExpectFiledAsReceived(received[0].Data);
}

// The mailboxes of an address field as Python's email package reads them: [name, address].
QList<QStringList> Mailboxes(const QJsonObject& message, const char* field) {
  QList<QStringList> list;
  for (const QJsonValue& entry : message["addresses"].toObject()[field].toArray()) {
    const QJsonArray pair = entry.toArray();
    list.append({pair[0].toString(), pair[1].toString()});
  }
  return list;
}

// A To and a Cc list too long for one line, with names and local parts in several scripts,
// fold between their mailboxes and inside names only: Python reads back exactly the list
// that was typed, and the envelope holds every address.
TEST_F(SendThroughAiosmtpdTest, AFoldedRecipientListInSeveralScriptsArrivesExactly) {
  const QList<QStringList> to = {
      {QString::fromUtf8("Zo\xC3\xAB M\xC3\xBCller-L\xC3\xBC"
                         "denscheid"),
       QString::fromUtf8("zo\xC3\xAB@example.net")},
      {QString::fromUtf8(
           "\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x99 \xE7\x8E\x8B\xE5\xA4\xA7\xE6\x98\x8E"),
       QString::fromUtf8("\xE6\x9D\x8E@example.cn")},
      {QString::fromUtf8("\xCE\x91\xCE\xBB\xCE\xAD\xCE\xBE\xCE\xB1\xCE\xBD\xCE\xB4\xCF\x81\xCE\xBF"
                         "\xCF\x82 \xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF"
                         "\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82"),
       QString::fromUtf8("\xCE\xB1\xCE\xBB\xCE\xAD\xCE\xBE\xCE\xB7\xCF\x82@example.gr")},
      {QString(), QString::fromUtf8("\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD@example.ru")},
      {QStringLiteral("Plain Name With Several Words"), QStringLiteral("plain.name@example.org")},
      {QString::fromUtf8("\xD8\xB9\xD9\x84\xD9\x8A \xD8\xA7\xD9\x84\xD8\xAD\xD8\xB3\xD9\x86"),
       QStringLiteral("ali@example.sa")},
  };
  const QList<QStringList> cc = {to[1], to[3], to[5]};
  const auto typed = [](const QList<QStringList>& list) {
    QStringList items;
    for (const QStringList& m : list)
      items.append(m[0].isEmpty() ? m[1] : m[0] + " <" + m[1] + ">");
    return items.join(", ");
  };
  MessageWindow* window = NewMail(typed(to), "Folded");
  ASSERT_NE(window, nullptr);
  ControlOf<QLineEdit>(window, "ccEdit")->setText(typed(cc));
  TypeParagraphs(*window, {"hello all"});
  SendAndWaitForClose(window);

  const auto received = server_.ReceivedMessages();
  ASSERT_EQ(received.size(), 1u);
  const std::string& data = received[0].Data;
  const QJsonObject message = Parse(data, true);
  EXPECT_EQ(Mailboxes(message, "to"), to) << data;
  EXPECT_EQ(Mailboxes(message, "cc"), cc) << data;
  std::vector<std::string> envelope;
  for (const QStringList& m : to + cc) envelope.push_back(m[1].toStdString());
  EXPECT_EQ(received[0].Recipients, envelope);
  // The lists did need folding.
  const std::size_t to_at = data.find("\r\nTo: ");
  ASSERT_NE(to_at, std::string::npos);
  EXPECT_EQ(data[data.find("\r\n", to_at + 2) + 2], ' ') << data;
  ExpectFiledAsReceived(data);
}

// Two accounts whose addresses hold one another each send through their own server; a
// From address no account has, or an account without a return address, sends nothing.
TEST_F(SendThroughAiosmtpdTest, TheFromAddressPicksItsOwnAccountAndNoOther) {
  AiosmtpdServer second;
  second.Start(true);
  SettingsStore& settings = Window().Settings();
  settings.WriteString("MailUser/1/ReturnAddress", "xjoerg@example.org");
  settings.WriteString("MailUser/1/RealName", "X Joerg");
  settings.WriteString("MailUser/1/UserName", "testuser");
  settings.WriteString("MailUser/1/OutGoingSmptServer", "127.0.0.1");
  settings.WriteInteger("MailUser/1/SmptPortNumber", second.Port());
  settings.WriteString("MailUser/1/PasswordName", QString::fromStdString(second.Password()));

  struct Case {
    int item;
    AiosmtpdServer* server;
    const char* address;
  };
  const Case cases[] = {{1, &second, "xjoerg@example.org"}, {0, &server_, "joerg@example.org"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    MessageWindow* window = NewMail("bob@example.net", "Which account");
    ASSERT_NE(window, nullptr);
    ControlOf<QComboBox>(window, "fromBox")->setCurrentIndex(c.item);
    TypeParagraphs(*window, {"hello"});
    SendAndWaitForClose(window);
    const auto received = c.server->ReceivedMessages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].MailFrom, c.address);
    EXPECT_TRUE(Header(Parse(received[0].Data), "from").endsWith(QString(c.address) + ">"));
  }
  EXPECT_EQ(server_.ReceivedMessages().size(), 1u);
  EXPECT_EQ(second.ReceivedMessages().size(), 1u);

  // An account without a return address catches nothing.
  settings.WriteString("MailUser/1/ReturnAddress", "");
  MessageWindow* window = NewMail("bob@example.net", "Nobody's");
  ASSERT_NE(window, nullptr);
  ControlOf<QComboBox>(window, "fromBox")->setEditText("Someone <someone@else.example>");
  TypeParagraphs(*window, {"hello"});
  const std::size_t records = RecordCount();
  const QString shown = SendAndExpectNotSent(window);
  EXPECT_TRUE(shown.contains("someone@else.example")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("Nothing was sent")) << shown.toStdString();
  EXPECT_EQ(server_.ReceivedMessages().size(), 1u);
  EXPECT_EQ(second.ReceivedMessages().size(), 1u);
  EXPECT_EQ(RecordCount(), records);
}

// A submission server that ties the sender to the login takes a redirect: the account is
// the envelope's sender and the Resent-From, while the message keeps its author (the Greek
// name in the encoded words it came in), subject and date, and none of the lines of its
// delivery to this mailbox.
TEST_F(SendThroughAiosmtpdTest, ARedirectPassesAServerThatRefusesForeignSenders) {
  const std::string greek_from =
      "From: =?UTF-8?B?zpHOu86tzr7Osc69zrTPgc6/z4IgzqA=?= "
      "=?UTF-8?B?zrHPgM6xzrTPjM+Azr/Phc67zr/Pgg==?= <ann@example.org>";
  Rewrite(Base("A1") + ".hdr", [&](QByteArray& header) {
    header.replace("From: Ann Archer <ann@example.org>",
                   QByteArray::fromStdString(greek_from) +
                       "\r\nDelivered-To: joerg@example.org\r\nX-Original-To: joerg@example.org");
  });
  AiosmtpdServer strict;
  strict.AllowedSenders = {"joerg@example.org"};
  strict.Start(true);
  UseServer(strict.Port(), strict.Password());
  ASSERT_TRUE(SelectStoredA1());
  ControlOf<QToolButton>(Window(), "redirectButton")->click();
  MessageWindow* redirect = MessageWindowInSlot(Window(), 0);
  ASSERT_NE(redirect, nullptr);
  EXPECT_EQ(ControlOf<QLineEdit>(redirect, "subjectEdit")->text(), "Quarterly report");
  TypeText(ControlOf<QComboBox>(redirect, "toBox")->lineEdit(), "dave@example.net");
  SendAndWaitForClose(redirect);
  const auto received = strict.ReceivedMessages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].MailFrom, "joerg@example.org");
  EXPECT_EQ(received[0].Recipients, std::vector<std::string>{"dave@example.net"});
  const std::string& data = received[0].Data;
  EXPECT_NE(data.find("\r\n" + greek_from + "\r\n"), std::string::npos) << data;
  const QJsonObject message = Parse(data);
  EXPECT_EQ(Header(message, "subject"), "Quarterly report");
  EXPECT_EQ(Header(message, "date"), "Mon, 04 Mar 2024 09:15:00 +0100");
  EXPECT_EQ(Header(message, "to"), "me@example.org");
  EXPECT_EQ(Header(message, "resent-from"), "joerg@example.org");
  EXPECT_EQ(Header(message, "resent-to"), "dave@example.net");
  for (const char* name : {"delivered-to", "x-original-to", "return-path"})
    EXPECT_EQ(Header(message, name), "") << name << "\n" << data;
  ExpectFiledAsReceived(data);

  // The same server refuses anyone else as the sender, and the window says so.
  Window().Settings().WriteString("MailUser/1/OutGoingSmptServer", "127.0.0.1");
  Window().Settings().WriteString("MailUser/1/UserName", "testuser");
  Window().Settings().WriteInteger("MailUser/1/SmptPortNumber", strict.Port());
  Window().Settings().WriteString("MailUser/1/PasswordName",
                                  QString::fromStdString(strict.Password()));
  MessageWindow* other = NewMail("dave@example.net", "From home");
  ASSERT_NE(other, nullptr);
  ControlOf<QComboBox>(other, "fromBox")->setCurrentIndex(1);
  TypeParagraphs(*other, {"hello"});
  const QString shown = SendAndExpectNotSent(other);
  EXPECT_TRUE(shown.contains("553")) << shown.toStdString();
  EXPECT_EQ(strict.ReceivedMessages().size(), 1u);
}

// A server that states a SIZE smaller than the message gets no MAIL FROM and no text: the
// send stops with the limit in its message. Within the limit, a real server takes the
// SIZE the client declares.
TEST_F(SendThroughAiosmtpdTest, AMessageOverTheServersSizeIsRefusedBeforeUpload) {
  const QString big = home_.path() + "/big.bin";
  {
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(60000, 'x'));
  }
  ScriptedServer small;
  small.Script({"S: 220 smtp.test ready", "C: EHLO *", "S: 250-smtp.test", "S: 250-SIZE 20000",
                "S: 250 AUTH LOGIN", "C: QUIT"});
  small.Start();
  UseServer(small.Port(), "pw");
  MessageWindow* window = NewMail("bob@example.net", "Too big");
  ASSERT_NE(window, nullptr);
  TypeParagraphs(*window, {"see the file"});
  ControlOf<QLineEdit>(window, "attachmentsEdit")->setText(big);
  const std::size_t records = RecordCount();
  const QString shown = SendAndExpectNotSent(window);
  EXPECT_TRUE(shown.contains("20000 bytes")) << shown.toStdString();
  EXPECT_EQ(small.Finish(), "");
  EXPECT_EQ(RecordCount(), records);

  AiosmtpdServer roomy;
  roomy.SizeLimit = 200000;
  roomy.Start(true);
  UseServer(roomy.Port(), roomy.Password());
  SendAndWaitForClose(window);
  ASSERT_EQ(roomy.ReceivedMessages().size(), 1u);
  ExpectFiledAsReceived(roomy.ReceivedMessages()[0].Data);
}

// A server that lists CRAM-MD5 but cannot use it for this login (504) gets the next
// mechanism it lists, and the message goes out.
TEST_F(SendThroughAiosmtpdTest, ALoginMechanismRefusedWith504GivesWayToTheNext) {
  ScriptedServer server;
  server.Script({"S: 220 smtp.test ready",
                 "C: EHLO *",
                 "S: 250-smtp.test",
                 "S: 250 AUTH CRAM-MD5 LOGIN",
                 "C: RSET",
                 "S: 250 OK",
                 "C: AUTH CRAM-MD5",
                 "S: 504 5.5.4 CRAM-MD5 is not available for this user",
                 "C: AUTH LOGIN",
                 "S: 334 VXNlcm5hbWU6",
                 "C: dGVzdHVzZXI=",
                 "S: 334 UGFzc3dvcmQ6",
                 "C: cHc=",
                 "S: 235 ok",
                 "C: MAIL FROM:<joerg@example.org>",
                 "S: 250 OK",
                 "C: RCPT TO:<bob@example.net>",
                 "S: 250 OK",
                 "C: DATA",
                 "S: 354 go ahead"});
  server.ExpectBlock(".");
  server.Reply("250 queued");
  server.Expect("QUIT");
  server.Start();
  UseServer(server.Port(), "pw");
  MessageWindow* window = NewMail("bob@example.net", "Login");
  ASSERT_NE(window, nullptr);
  TypeParagraphs(*window, {"hello"});
  SendAndWaitForClose(window);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(LastRecord().Read, "3");
}

}  // namespace
