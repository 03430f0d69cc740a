// The POP3 and SMTP clients against servers written to misbehave: a message body, a base64
// attachment, a unique-id listing or continuation lines that never end. Each case runs the
// client in a child process, so its peak resident memory (peak_rss_MiB) is its own; the
// memory the child started with is given as start_rss_MiB. The time is until the client
// gave up with its error; a case whose client took everything would never end.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "bench/child_run.h"
#include "mail/mx_message.h"
#include "mail/mx_pop3.h"
#include "mail/mx_smtp.h"
#include "tests/support/sample_message.h"
#include "tests/support/scripted_server.h"

namespace {

// A complete base64 line of 76 characters with CRLF. It is flooded as attachment content, so the
// decoder sees data that is well formed but never ends.
constexpr char kBase64Line[] =
    "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r\n";

// Runs `client` in a child against the scripted `server`; exit code 0 when the client ended
// with the error it should, 1 when it took it all, 2 on another error.
void RunCase(benchmark::State& state, ScriptedServer& server,
             const std::function<void(int port)>& client) {
  // Each case registers Iterations(1), so this body runs once, and each case gets one child
  // process, one measurement and one report.
  for (auto _ : state) {
    const bench::ChildRun run = bench::RunChildAgainst(
        server,
        [&] {
          // The code stays 1 if the client call returns normally, meaning it accepted the endless
          // data. The two expected errors are caught before the std::exception handler, so they
          // give 0 rather than 2.
          int code = 1;
          try {
            client(server.Port());
          } catch (const EMxReplyTooLarge&) {
            code = 0;
          } catch (const EMxReadTimeout&) {
            code = 0;
          } catch (const std::exception&) {
            code = 2;
          }
          return code;
        },
        2000);
    bench::ReportChildRun(state, run, "no bounded error");
  }
}

void Pop3Session(ScriptedServer& server) {
  // The login matches ConnectPop3's user and password. Each case adds its own Expect after these
  // lines, so the server sees greeting, USER, PASS, then the command under test.
  server.Script({"S: +OK ready", "C: USER bob", "S: +OK", "C: PASS secret", "S: +OK"});
}

void ConnectPop3(TMxPOP3& pop3, int port) {
  pop3.Host = "127.0.0.1";
  pop3.Port = port;
  pop3.Username = "bob";
  pop3.Password = "secret";
  // These are the same line settings as the throughput benchmark, so the hostile cases differ from
  // it only in what the server sends.
  pop3.ReplyTimeoutFromConnect = true;
  pop3.MaxLineAction = maSplit;
  pop3.MaxLineLength = 65536;
  pop3.Connect(30000);
}

void BM_EndlessBodyOfAListed1MBMessage(benchmark::State& state) {
  ScriptedServer server;
  Pop3Session(server);
  // Only the header and the blank line are sent with the reply. The flood that follows never
  // includes the terminating ".", so the body has no end.
  server.Expect("RETR 1").SendRaw("+OK\r\nSubject: endless\r\n\r\n");
  server.Flood("The quick brown fox jumps over the lazy dog, and again, and again.\r\n");
  RunCase(state, server, [](int port) {
    TMxPOP3 pop3;
    ConnectPop3(pop3, port);
    TMxMessage message;
    // The third argument gives the size the message is listed with. BM_EndlessBodyOfUnknownSize
    // sends the same flood without it.
    pop3.Retrieve(1, message, 1024 * 1024);
  });
}
BENCHMARK(BM_EndlessBodyOfAListed1MBMessage)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_EndlessBase64AttachmentOfAListed20MBMessage(benchmark::State& state) {
  ScriptedServer server;
  Pop3Session(server);
  // OpenCrLfText leaves the attachment part without its closing boundary, so the flooded base64
  // lines all belong to that part.
  server.Expect("RETR 1").SendRaw("+OK\r\n" + torvane_test::SampleMessage()
                                                  .Body("see the file\n")
                                                  .Attach({.FileName = "a.bin"})
                                                  .Boundary("B")
                                                  .OpenCrLfText());
  server.Flood(kBase64Line);
  RunCase(state, server, [](int port) {
    TMxPOP3 pop3;
    ConnectPop3(pop3, port);
    TMxMessage message;
    pop3.Retrieve(1, message, 20 * 1024 * 1024);
  });
}
BENCHMARK(BM_EndlessBase64AttachmentOfAListed20MBMessage)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_EndlessBodyOfUnknownSize(benchmark::State& state) {
  ScriptedServer server;
  Pop3Session(server);
  server.Expect("RETR 1").SendRaw("+OK\r\nSubject: endless\r\n\r\n");
  server.Flood("The quick brown fox jumps over the lazy dog, and again, and again.\r\n");
  RunCase(state, server, [](int port) {
    TMxPOP3 pop3;
    ConnectPop3(pop3, port);
    TMxMessage message;
    // No size is passed here, so this case leaves the client no listed size to compare the
    // incoming body against.
    pop3.Retrieve(1, message);
  });
}
BENCHMARK(BM_EndlessBodyOfUnknownSize)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_EndlessUidListing(benchmark::State& state) {
  ScriptedServer server;
  Pop3Session(server);
  // The UIDL listing starts with "+OK" and continues with identical id lines, never reaching the
  // closing ".".
  server.Expect("UIDL").SendRaw("+OK\r\n");
  server.Flood("1234567 000000016b1d908b\r\n");
  RunCase(state, server, [](int port) {
    TMxPOP3 pop3;
    ConnectPop3(pop3, port);
    TStringList lines;
    pop3.UIDL(lines);
  });
}
BENCHMARK(BM_EndlessUidListing)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EndlessContinuationLinesPop3(benchmark::State& state) {
  ScriptedServer server;
  Pop3Session(server);
  // The STAT reply and every flooded line share the "+OK-" form, so no line of the reply stands
  // out as its last.
  server.Expect("STAT").SendRaw("+OK-\r\n");
  server.Flood("+OK-more and more\r\n");
  RunCase(state, server, [](int port) {
    TMxPOP3 pop3;
    ConnectPop3(pop3, port);
    pop3.CheckMessages();
  });
}
BENCHMARK(BM_EndlessContinuationLinesPop3)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_EndlessEhloReplySmtp(benchmark::State& state) {
  ScriptedServer server;
  server.Script({"S: 220 smtp.example ESMTP", "C: EHLO client.example"});
  // In SMTP a hyphen after the code marks a continued reply line. An endless run of "250-" lines
  // therefore never finishes the EHLO reply that Connect waits for.
  server.Flood("250-PIPELINING\r\n");
  RunCase(state, server, [](int port) {
    TMxSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = port;
    smtp.HeloName = "client.example";
    smtp.ReplyTimeoutFromConnect = true;
    smtp.Connect(30000);
  });
}
BENCHMARK(BM_EndlessEhloReplySmtp)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TrickledStatusLine(benchmark::State& state) {
  ScriptedServer server;
  Pop3Session(server);
  server.Expect("STAT").Trickle("+OK 1 2", 100);
  RunCase(state, server, [](int port) {
    TMxPOP3 pop3;
    ConnectPop3(pop3, port);
    // Unlike the other cases, the timeout here is not counted from the connect, and ReadTimeout is
    // 2000. The status line arrives slowly in pieces, so this case tests whether a trickled line
    // still ends with an error RunCase accepts.
    pop3.ReadTimeout = 2000;
    pop3.ReplyTimeoutFromConnect = false;
    pop3.CheckMessages();
  });
}
BENCHMARK(BM_TrickledStatusLine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
