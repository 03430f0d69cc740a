// The command and reply layer: parsing replies, checking codes, dot-terminated blocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mail/mx_memory_io.h"
#include "mail/mx_tcp_connection.h"

namespace {

// One expected parse. An empty left_over means the reply uses up all of input, so the next line
// read must be the "NEXT" the test appends.
struct ReplyCase {
  const char* name;
  std::string input;
  int numeric;
  std::string text_code;
  std::vector<std::string> text;
  std::string left_over;  // the next line after the reply
};

class ReplyParsing : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyParsing, ReadsOneReplyIntoLastCmdResult) {
  const ReplyCase& c = GetParam();
  TMxTCPConnection connection;
  // "NEXT\r\n" after the reply is what shows whether parsing stopped exactly at the reply's last
  // line.
  connection.SetIOHandler(std::make_unique<MxMemoryIO>(c.input + "NEXT\r\n", 3));
  // Stale text set beforehand shows that GetInternalResponse replaces Text rather than appending
  // to it.
  connection.LastCmdResult.Text = {"stale"};
  connection.GetInternalResponse();
  EXPECT_EQ(connection.LastCmdResult.NumericCode(), c.numeric);
  EXPECT_EQ(connection.LastCmdResult.TextCode(), c.text_code);
  EXPECT_EQ(connection.LastCmdResult.Text, c.text);
  EXPECT_EQ(connection.ReadLn(), c.left_over.empty() ? "NEXT" : c.left_over);
}

// Each row is read on its own. Codes with no number, such as "+OK" or "-ERR", give a numeric code
// of 0. Blanks and control characters around a line are trimmed, and empty lines are skipped both
// before and inside a reply. A multi-line reply ends at a line with the code and a space, or at a
// line too short to carry a hyphen. In multi_ends_on_short_line, "25" ends the reply and leaves
// "NOT PART" for the next read.
const ReplyCase kReplies[] = {
    {"single", "250 OK\r\n", 250, "250", {"OK"}, ""},
    {"multi",
     "250-first\r\n250-AUTH LOGIN\r\n250 HELP\r\n",
     250,
     "250",
     {"first", "AUTH LOGIN", "HELP"},
     ""},
    {"pop_ok", "+OK 2 320\r\n", 0, "+OK", {"2 320"}, ""},
    {"pop_err", "-ERR no such message\r\n", 0, "-ERR", {" no such message"}, ""},
    {"empty_lines_skipped",
     "\r\n  \r\n\t\r\n354 Start mail input\r\n",
     354,
     "354",
     {"Start mail input"},
     ""},
    {"blanks_trimmed", "  220 ready  \r\n", 220, "220", {"ready"}, ""},
    {"control_chars_trimmed",
     std::string("\x01\x1f"
                 "220 x\x00\r\n",
                 10),
     220,
     "220",
     {"x"},
     ""},
    {"short_line", "2\r\n", 2, "2", {""}, ""},
    {"code_only", "250\r\n", 250, "250", {""}, ""},
    {"lf_only", "250-a\n250 b\n", 250, "250", {"a", "b"}, ""},
    {"multi_ends_on_short_line", "250-a\r\n25\r\nNOT PART\r\n", 250, "250", {"a", ""}, "NOT PART"},
    {"multi_other_codes_collected",
     "250-a\r\n550 odd\r\n250 end\r\n",
     250,
     "250",
     {"a", "odd", "end"},
     ""},
    {"multi_terminator_ignores_case", "abc-x\r\nABC y\r\n", 0, "abc", {"x", "y"}, ""},
    {"multi_empty_lines_inside_skipped", "250-a\r\n\r\n250 b\r\n", 250, "250", {"a", "b"}, ""},
    {"multi_hyphen_continuation_lines",
     "250-a\r\n250-b\r\n250-c\r\n250 d\r\n",
     250,
     "250",
     {"a", "b", "c", "d"},
     ""},
    {"garbage", "hello world\r\n", 0, "hell", {"o world"}, ""},
    {"signed_code", "-12 x\r\n", -12, "-12", {"x"}, ""},
};

// The row name becomes the test name, so each name must be unique and made only of letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyParsing, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

class ReplyLayer : public ::testing::Test {
 protected:
  // The returned pointer lets a test read what the client wrote. It stays valid only while
  // connection owns the handler, which lasts until the next Use.
  MxMemoryIO* Use(const std::string& input) {
    auto io = std::make_unique<MxMemoryIO>(input);
    MxMemoryIO* raw = io.get();
    connection.SetIOHandler(std::move(io));
    return raw;
  }
  TMxTCPConnection connection;
};

TEST_F(ReplyLayer, SendCmdWritesTheLineAndReturnsAnAllowedCode) {
  MxMemoryIO* io = Use("354 Start mail input\r\n");
  // The second argument is the code allowed, and the return value is the numeric code of the reply
  // read.
  EXPECT_EQ(connection.SendCmd("DATA", 354), 354);
  EXPECT_EQ(io->Output(), "DATA\r\n");
}

// A refused code throws with the reply text, each line ending in CRLF, and the code. The whole
// reply is still consumed, so the next command reads "250 OK" rather than leftovers.
TEST_F(ReplyLayer, RefusedCodeRaisesWithTheTextAndStaysInStep) {
  Use("354 Start mail input\r\n250 OK\r\n");
  try {
    connection.SendCmd("DATA", 250);
    FAIL() << "354 was accepted where only 250 is";
  } catch (const EMxProtocolReplyError& e) {
    EXPECT_EQ(e.Message(), "Start mail input\r\n");
    EXPECT_EQ(e.ReplyCode, 354);
  }
  EXPECT_EQ(connection.LastCmdResult.NumericCode(), 354);
  EXPECT_TRUE(connection.Connected());
  EXPECT_EQ(connection.SendCmd("NOOP", 250), 250);
}

// Leaving out the allowed codes, passing an empty list, or putting -1 in the list each accept
// whatever code comes back.
TEST_F(ReplyLayer, AnyCodeIsAcceptedWithMinusOneOrAnEmptyList) {
  Use("550 no\r\n551 no\r\n552 no\r\n");
  EXPECT_EQ(connection.SendCmd("A"), 550);
  EXPECT_EQ(connection.SendCmd("B", std::vector<int16_t>{}), 551);
  EXPECT_EQ(connection.SendCmd("C", std::vector<int16_t>{250, -1}), 552);
}

TEST_F(ReplyLayer, ListOfAllowedCodes) {
  Use("251 will forward\r\n550 No such user\r\n");
  EXPECT_EQ(connection.SendCmd("RCPT TO:<a@b>", std::vector<int16_t>{250, 251}), 251);
  try {
    connection.SendCmd("RCPT TO:<c@d>", std::vector<int16_t>{250, 251});
    FAIL();
  } catch (const EMxProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyCode, 550);
    EXPECT_EQ(e.Message(), "No such user\r\n");
  }
}

// The message joins every text line of the reply, each followed by CRLF, so "554-one" and "554
// two" give "one\r\ntwo\r\n".
TEST_F(ReplyLayer, MultiLineRefusalJoinsEveryTextLine) {
  Use("554-one\r\n554 two\r\n");
  try {
    connection.GetResponse(220);
    FAIL();
  } catch (const EMxProtocolReplyError& e) {
    EXPECT_EQ(e.Message(), "one\r\ntwo\r\n");
    EXPECT_EQ(e.ReplyCode, 554);
  }
}

// GetResponse only reads. Nothing is written, which is how a server greeting is taken.
TEST_F(ReplyLayer, GreetingIsReadWithGetResponseAlone) {
  MxMemoryIO* io = Use("220 mail.example ESMTP\r\n");
  EXPECT_EQ(connection.GetResponse(220), 220);
  EXPECT_EQ(io->Output(), "");
}

// A reply cut off by a close raises the transport's own error, not a reply error, and the
// connection then reports that it is disconnected.
TEST_F(ReplyLayer, ReplyCutByClosedConnectionRaisesTheTransportError) {
  Use("250-first\r\n250-sec");
  EXPECT_THROW(connection.GetResponse(250), EMxConnClosedGracefully);
  EXPECT_FALSE(connection.Connected());
}

// Setting the text code parses it into the numeric code, and text that is not an int, including
// the empty string and a value too large for int, gives 0. Setting a nonzero numeric code rewrites
// the text code, while 0 leaves it unchanged.
TEST(RFCReply, CodesFollowEachOther) {
  TMxRFCReply reply;
  reply.SetTextCode("354");
  EXPECT_EQ(reply.NumericCode(), 354);
  reply.SetTextCode("+OK");
  EXPECT_EQ(reply.NumericCode(), 0);
  EXPECT_EQ(reply.TextCode(), "+OK");
  reply.SetNumericCode(1);
  EXPECT_EQ(reply.TextCode(), "1");
  reply.SetNumericCode(0);
  EXPECT_EQ(reply.TextCode(), "1");  // 0 leaves the text code alone
  reply.SetTextCode("");
  EXPECT_EQ(reply.NumericCode(), 0);
  reply.SetTextCode("99999999999");  // not an int: 0
  EXPECT_EQ(reply.NumericCode(), 0);
  reply.Text = {"a"};
  reply.Clear();
  EXPECT_EQ(reply.NumericCode(), 0);
  EXPECT_EQ(reply.TextCode(), "");
  EXPECT_TRUE(reply.Text.empty());
}

// Lines are appended after what the list already holds. Only a leading ".." loses one dot: "..x"
// becomes ".x" and "..." becomes "..", while ".x" and " ." are kept as they are. Reading stops at
// the bare "." and leaves "after" unread.
TEST_F(ReplyLayer, CaptureUnstuffsAndEndsAtTheDelimiter) {
  Use("..x\r\n.x\r\n\r\n .\r\n...\r\n.\r\nafter\r\n");
  TStringList lines = {"kept"};
  connection.Capture(lines);
  EXPECT_EQ(lines, (TStringList{"kept", ".x", ".x", "", " .", ".."}));
  EXPECT_EQ(connection.ReadLn(), "after");
}

// With unstuffing off, lines are kept as sent, and "." is plain data when the delimiter is "END".
TEST_F(ReplyLayer, CaptureWithoutUnstuffingAndOtherDelimiter) {
  Use("..x\r\n.\r\nEND\r\n");
  TStringList lines;
  connection.Capture(lines, "END", false);
  EXPECT_EQ(lines, (TStringList{"..x", "."}));
}

// The stream closes before any delimiter arrives. One read begin is still matched by one read end,
// and the lines read before the close stay in the list.
TEST_F(ReplyLayer, CaptureGivesEndWorkAlsoWhenTheReadFails) {
  Use("a\r\nb\r\n");
  int begins = 0;
  int ends = 0;
  connection.OnWorkBegin = [&](TWorkMode mode, int64_t) { begins += mode == wmRead; };
  connection.OnWorkEnd = [&](TWorkMode mode) { ends += mode == wmRead; };
  TStringList lines;
  EXPECT_THROW(connection.Capture(lines), EMxConnClosedGracefully);
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(lines, (TStringList{"a", "b"}));
}

// The replacement of GetResponse by a client whose replies carry no number.
class TextCodeClient : public TMxTCPConnection {
 public:
  // "+OK" maps to 1 and any other text code maps to 2, and CheckResponse then accepts or throws
  // against allowed.
  int GetResponse(const std::vector<int16_t>& allowed) override {
    GetInternalResponse();
    return CheckResponse(LastCmdResult.TextCode() == "+OK" ? 1 : 2, allowed);
  }
};

// SendCmd reaches the overridden GetResponse, so the mapped code decides the outcome. "-ERR bad"
// maps to 2 and is refused, with " bad" as its text.
TEST(ReplyLayerOverride, SendCmdGoesThroughTheVirtualGetResponse) {
  TextCodeClient client;
  client.SetIOHandler(std::make_unique<MxMemoryIO>("+OK\r\n-ERR bad\r\n"));
  EXPECT_EQ(client.SendCmd("NOOP", 1), 1);
  try {
    client.SendCmd("NOOP", 1);
    FAIL();
  } catch (const EMxProtocolReplyError& e) {
    EXPECT_EQ(e.Message(), " bad\r\n");
  }
}

}  // namespace
