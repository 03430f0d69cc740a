// Line reading and writing, the write buffer and progress notifications of the connection,
// over an in-memory stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mail/mx_memory_io.h"
#include "mail/mx_tcp_connection.h"

namespace {

// A connection over memory input; `chunk` limits each read so lines straddle reads.
class ConnectionOverMemory : public ::testing::Test {
 protected:
  // The connection takes ownership of the memory stream. The raw pointer for inspecting Output and
  // Consumed is valid only while the connection keeps this handler.
  MxMemoryIO* Use(const std::string& input, std::size_t chunk = 0) {
    auto io = std::make_unique<MxMemoryIO>(input, chunk);
    MxMemoryIO* raw = io.get();
    connection.SetIOHandler(std::move(io));
    return raw;
  }
  std::vector<std::string> ReadAll(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) lines.push_back(connection.ReadLn());
    return lines;
  }
  TMxTCPConnection connection;
};

struct LineCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};

class ReadLnCases : public ::testing::TestWithParam<std::tuple<LineCase, std::size_t>> {};

TEST_P(ReadLnCases, GivesTheLinesWhateverTheReadSize) {
  const auto& [c, chunk] = GetParam();
  TMxTCPConnection connection;
  connection.SetIOHandler(std::make_unique<MxMemoryIO>(c.input, chunk));
  // Each expected line must come out whole, however small the reads that deliver it.
  for (const std::string& expected : c.lines) EXPECT_EQ(connection.ReadLn(), expected);
  // The input is used up: the next read finds the peer gone.
  EXPECT_THROW(connection.ReadLn(), EMxConnClosedGracefully);
  // Running out of input counts as a graceful close and also disconnects.
  EXPECT_FALSE(connection.Connected());
}

// A line ends at LF, and exactly one CR directly before it is dropped: "a\r\r\n" gives "a\r". A CR
// elsewhere, NUL bytes and bytes above 0x7F stay in the line.
const LineCase kLineCases[] = {
    {"crlf", "one\r\ntwo\r\n", {"one", "two"}},
    {"bare_lf", "one\ntwo\n", {"one", "two"}},
    {"empty_lines", "\r\n\n\r\nx\r\n", {"", "", "", "x"}},
    {"cr_inside_stays", "a\rb\r\n", {"a\rb"}},
    {"only_last_cr_dropped", "a\r\r\n", {"a\r"}},
    {"nul_bytes_kept", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
    {"high_bytes", "\xc3\xa4\xff\r\n", {"\xc3\xa4\xff"}},
};

// Each line case runs with chunks 0 to 3, so a CR and its LF can fall into different reads; the
// generated test names read like crlf_chunk2.
INSTANTIATE_TEST_SUITE_P(Lines, ReadLnCases,
                         ::testing::Combine(::testing::ValuesIn(kLineCases),
                                            ::testing::Values(0, 1, 2, 3)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_chunk" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The unterminated "partial" is not returned as a line; the read reports the close instead.
TEST_F(ConnectionOverMemory, UnterminatedLastLineIsNotALine) {
  Use("done\r\npartial");
  EXPECT_EQ(connection.ReadLn(), "done");
  EXPECT_THROW(connection.ReadLn(), EMxConnClosedGracefully);
  // Closed and without stale input: a read now says so instead of returning old bytes.
  EXPECT_THROW(connection.ReadLn(), EMxNotConnected);
}

TEST_F(ConnectionOverMemory, ReadWithoutStreamIsNotConnected) {
  // With no stream installed, reads and writes both report that they are not connected.
  EXPECT_THROW(connection.ReadLn(), EMxNotConnected);
  EXPECT_THROW(connection.WriteLn("x"), EMxNotConnected);
}

// Lines around the maximum length, for both actions.
struct MaxLineCase {
  const char* name;
  std::size_t length;  // characters before the line end
  const char* line_end;
  bool too_long;
};

class MaxLineLength : public ::testing::TestWithParam<std::tuple<MaxLineCase, std::size_t>> {};

TEST_P(MaxLineLength, SplitsOrRaisesOnlyAboveTheLimit) {
  const auto& [c, chunk] = GetParam();
  const std::size_t limit = 10;
  // Repeating a to z gives each position its own letter, so a dropped, doubled or reordered piece
  // makes the joined text differ.
  std::string text(c.length, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::string input = text + c.line_end + "next\r\n";

  TMxTCPConnection split;
  split.MaxLineLength = limit;
  split.MaxLineAction = maSplit;
  split.SetIOHandler(std::make_unique<MxMemoryIO>(input, chunk));
  std::string joined;
  std::string line = split.ReadLn();
  if (c.too_long) {
    EXPECT_EQ(line, text.substr(0, limit));
    // Keeps reading pieces until they cover the text. With limit 10 and 21 characters, the pieces
    // are 10, 10 and 1.
    while (joined.size() + line.size() < text.size()) {
      EXPECT_LE(line.size(), limit);
      joined += line;
      line = split.ReadLn();
    }
  }
  joined += line;
  EXPECT_EQ(joined, text);
  // "next" must follow directly, which shows the line end was taken once and produced no empty
  // extra line.
  EXPECT_EQ(split.ReadLn(), "next");

  TMxTCPConnection strict;
  strict.MaxLineLength = limit;
  strict.MaxLineAction = maException;
  strict.SetIOHandler(std::make_unique<MxMemoryIO>(input, chunk));
  if (c.too_long) {
    try {
      strict.ReadLn();
      FAIL() << "an over-long line was accepted";
    } catch (const EMxReadLnMaxLineLengthExceeded& e) {
      EXPECT_STREQ(e.what(), "Max line length exceeded.");
    }
  } else {
    // A line at or under the limit passes strict mode unchanged.
    EXPECT_EQ(strict.ReadLn(), text);
    EXPECT_EQ(strict.ReadLn(), "next");
  }
}

// Nine and ten characters fit the limit of 10, and eleven is one over. The bare-LF cases show the
// line end does not count towards the length. 95 characters give ten pieces.
const MaxLineCase kMaxLineCases[] = {
    {"shorter_crlf", 9, "\r\n", false}, {"exact_crlf", 10, "\r\n", false},
    {"exact_lf", 10, "\n", false},      {"one_over_crlf", 11, "\r\n", true},
    {"one_over_lf", 11, "\n", true},    {"twice_plus_one", 21, "\r\n", true},
    {"many_times", 95, "\r\n", true},
};

INSTANTIATE_TEST_SUITE_P(Limits, MaxLineLength,
                         ::testing::Combine(::testing::ValuesIn(kMaxLineCases),
                                            ::testing::Values(0, 1, 7)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_chunk" +
                                  std::to_string(std::get<1>(info.param));
                         });

// A peer that never sends a line end must not make the connection hold its whole output.
TEST_F(ConnectionOverMemory, EndlessLineIsRefusedAfterReadingLittleMoreThanTheLimit) {
  // 8 MiB without a line end, against a limit of 1000 characters.
  MxMemoryIO* io = Use(std::string(8 << 20, 'z'));
  connection.MaxLineLength = 1000;
  EXPECT_THROW(connection.ReadLn(), EMxReadLnMaxLineLengthExceeded);
  // The read must stop soon after the limit: the bound allows the limit, a two-byte line end and
  // 65536 further bytes.
  EXPECT_LE(io->Consumed(), 1000u + 2 + 65536);
}

TEST_F(ConnectionOverMemory, SplitEndlessLineComesInPiecesOfTheLimit) {
  Use(std::string(5000, 'z') + "\r\n");
  connection.MaxLineLength = 1000;
  connection.MaxLineAction = maSplit;
  // 5000 characters with a limit of 1000 give exactly five pieces, and the line end yields no
  // sixth, empty line.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(connection.ReadLn(), std::string(1000, 'z'));
  EXPECT_THROW(connection.ReadLn(), EMxConnClosedGracefully);
}

TEST_F(ConnectionOverMemory, LimitCanBeRaisedBetweenLines) {
  Use(std::string(20000, 'a') + "\r\n" + std::string(70000, 'b') + "\r\n");
  // 20000 characters exceed the default limit. The line is not lost: after the limit is raised the
  // next read returns it whole.
  EXPECT_THROW(connection.ReadLn(), EMxReadLnMaxLineLengthExceeded);
  connection.MaxLineLength = 65536;
  EXPECT_EQ(connection.ReadLn(), std::string(20000, 'a'));
  connection.MaxLineAction = maSplit;
  EXPECT_EQ(connection.ReadLn(), std::string(65536, 'b'));
  // 70000 characters, split at 65536, leave a second piece of 4464.
  EXPECT_EQ(connection.ReadLn(), std::string(70000 - 65536, 'b'));
}

TEST_F(ConnectionOverMemory, WritesLinesAndText) {
  MxMemoryIO* io = Use("");
  connection.WriteLn("USER bob");
  connection.Write("raw");
  connection.WriteStrings({"a", "", "b"});
  connection.WriteLn("");
  // WriteLn appends CR LF, Write adds nothing, and WriteStrings ends each string with CR LF, so
  // the empty string becomes a bare line end.
  EXPECT_EQ(io->Output(), "USER bob\r\nrawa\r\n\r\nb\r\n\r\n");
}

TEST_F(ConnectionOverMemory, WriteBufferHoldsUntilThresholdOrClose) {
  MxMemoryIO* io = Use("");
  // With a threshold of 10, output is held until 10 bytes have gathered. Flush sends without
  // ending buffering, Close sends the rest and turns buffering off, and Cancel drops what is held.
  connection.OpenWriteBuffer(10);
  connection.Write("12345");
  EXPECT_EQ(io->Output(), "");
  connection.Write("67890");  // reaches the threshold
  EXPECT_EQ(io->Output(), "1234567890");
  connection.Write("abc");
  connection.FlushWriteBuffer();
  EXPECT_EQ(io->Output(), "1234567890abc");
  connection.Write("def");
  connection.CloseWriteBuffer();
  EXPECT_EQ(io->Output(), "1234567890abcdef");
  connection.Write("g");  // unbuffered again
  EXPECT_EQ(io->Output(), "1234567890abcdefg");

  connection.OpenWriteBuffer();
  connection.Write("dropped");
  connection.CancelWriteBuffer();
  connection.Write("h");
  EXPECT_EQ(io->Output(), "1234567890abcdefgh");
}

TEST_F(ConnectionOverMemory, ReadThatWaitsSendsBufferedWritesFirst) {
  MxMemoryIO* io = Use("250 ok\r\n");
  connection.OpenWriteBuffer();
  connection.WriteLn("NOOP");
  EXPECT_EQ(io->Output(), "");
  // A read that needs input first sends the buffered command, so the peer can answer it.
  EXPECT_EQ(connection.GetResponse(250), 250);
  EXPECT_EQ(io->Output(), "NOOP\r\n");
  connection.WriteLn("still buffered");
  // The buffer stays open after that flush, so later writes are held again.
  EXPECT_EQ(io->Output(), "NOOP\r\n");
  connection.CloseWriteBuffer();
  EXPECT_EQ(io->Output(), "NOOP\r\nstill buffered\r\n");
}

TEST_F(ConnectionOverMemory, DisconnectForgetsBufferedInput) {
  MxMemoryIO* io = Use("one\r\ntwo\r\n");
  EXPECT_EQ(connection.ReadLn(), "one");
  connection.DisconnectSocket();
  EXPECT_FALSE(connection.Connected());
  // The disconnect dropped the buffered "two", so the read after Reopen gets "three" and no stale
  // input. The handler itself is kept.
  io->Reopen("three\r\n");
  EXPECT_EQ(connection.ReadLn(), "three");
}

TEST_F(ConnectionOverMemory, AbortStopsReadsAndWritesUntilReset) {
  Use("one\r\ntwo\r\n");
  EXPECT_EQ(connection.ReadLn(), "one");
  connection.Abort();
  EXPECT_TRUE(connection.Aborted());
  // The stop wins over the line still buffered, and it also disconnects.
  EXPECT_THROW(connection.ReadLn(), EMxConnectionAborted);  // even with a line buffered
  EXPECT_THROW(connection.WriteLn("QUIT"), EMxConnectionAborted);
  EXPECT_FALSE(connection.Connected());
  connection.ResetAbort();
  EXPECT_FALSE(connection.Aborted());
  // A fresh stream works again.
  Use("fresh\r\n");
  EXPECT_EQ(connection.ReadLn(), "fresh");
}

// Records every notification as text.
struct WorkLog {
  std::vector<std::string> events;
  // The callbacks capture this, so the log must outlive any work the connection reports through
  // them.
  void Attach(TMxTCPConnection& c) {
    c.OnWorkBegin = [this](TWorkMode m, int64_t size) {
      events.push_back(std::string(m == wmRead ? "R" : "W") + "begin " + std::to_string(size));
    };
    c.OnWork = [this](TWorkMode m, int64_t count) {
      events.push_back(std::string(m == wmRead ? "R" : "W") + std::to_string(count));
    };
    c.OnWorkEnd = [this](TWorkMode m) {
      events.push_back(std::string(m == wmRead ? "R" : "W") + "end");
    };
  }
};

TEST_F(ConnectionOverMemory, ReadWorkCountsLinesWithTheirEndsSinceOutermostBegin) {
  Use("ab\r\nc\nxyz\r\n");
  WorkLog log;
  log.Attach(connection);
  connection.ReadLn();  // outside a session: not counted
  connection.BeginWork(wmRead, 100);
  connection.BeginWork(wmRead, 5);  // nested: no second begin, count goes on
  connection.ReadLn();
  connection.EndWork(wmRead);
  connection.ReadLn();
  connection.EndWork(wmRead);
  // The first line lies outside any session. The outer begin reports 100, and the nested begin
  // reports nothing. "c\n" counts 2 bytes, and "xyz\r\n" brings the running total to 7. Only the
  // outer EndWork reports the end.
  EXPECT_EQ(log.events, (std::vector<std::string>{"Rbegin 100", "R2", "R7", "Rend"}));
}

TEST_F(ConnectionOverMemory, WriteWorkReportsBlocksSentWithRunningTotal) {
  MxMemoryIO* io = Use("");
  WorkLog log;
  log.Attach(connection);
  connection.WriteLn("header");  // before the session: not counted
  connection.BeginWork(wmWrite);
  connection.WriteLn("abc");
  connection.OpenWriteBuffer(8);
  connection.Write("1234");
  connection.Write("5678");  // threshold: one block of 8
  connection.Write("9");
  connection.EndWork(wmWrite);  // the byte still buffered is counted at the end
  connection.CloseWriteBuffer();
  connection.WriteLn(".");
  // BeginWork without a size reports 0. "abc\r\n" is 5 bytes. The eight buffered bytes go out as
  // one block at the threshold, making 13. EndWork counts the held "9" as 14 before its end event,
  // and the later writes lie outside the session.
  EXPECT_EQ(log.events, (std::vector<std::string>{"Wbegin 0", "W5", "W13", "W14", "Wend"}));
  EXPECT_EQ(io->Output(), "header\r\nabc\r\n123456789.\r\n");
}

TEST_F(ConnectionOverMemory, EndWorkWithoutBeginIsHarmless) {
  Use("");
  WorkLog log;
  log.Attach(connection);
  // An EndWork with no open session sends no notification.
  connection.EndWork(wmRead);
  EXPECT_TRUE(log.events.empty());
}

}  // namespace
