// The check job's peak resident memory (peak_rss_MiB) while one very large message
// arrives: a server that lists a message of 300 MB and then sends without end (the job
// gives it up at the absolute bound of 256 MiB), and allowed messages of 40 MB that are
// stored: one of plain text, one with a base64 attachment, one of nested parts (a Latin-1
// quoted-printable text beside its HTML alternative, with an attachment), and one that is
// a single UTF-16 text part in base64. Each case runs the job in a child process, so its
// peak is its own; the memory the parent held when it forked the child (the server's copy
// of the message among it) is start_rss_MiB. Goal: under 64 MiB for the first; storing
// holds a bounded part of a message of any size and shape, the UTF-16 text within 10% of
// the peak of the UTF-8 one.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "accounts/check_job.h"
#include "bench/child_run.h"
#include "bench/quiet_check_window.h"
#include "mail/mx_coders.h"
#include "store/index_lock.h"
#include "tests/support/sample_message.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_folder.h"

namespace {

// `line` (ending with LF) as many times as 40 MB of it with CR LF line ends take.
std::string Repeated(const std::string& line) {
  const std::size_t lines = 40u * 1024 * 1024 / (line.size() + 1);
  std::string text;
  text.reserve(lines * line.size());
  for (std::size_t k = 0; k < lines; ++k) text += line;
  return text;
}

// Login, LIST, STAT, UIDL and the STATs before a walk of one message of `size` octets.
void Opening(ScriptedServer& server, long long size) {
  const std::string count = "1 " + std::to_string(size);
  server.Script({"S: +OK ready", "C: USER bob", "S: +OK", "C: PASS secret", "S: +OK", "C: LIST",
                 "S: +OK", "S: " + count, "S: .", "C: STAT", "S: +OK " + count, "C: UIDL", "S: +OK",
                 "S: 1 uid-big", "S: .", "C: STAT", "S: +OK " + count, "C: STAT",
                 "S: +OK " + count});
}

// Runs one check in a child against `server`; the child exits 0 when `expect_stored`
// records were stored.
void RunCase(benchmark::State& state, ScriptedServer& server, int expect_stored) {
  for (auto _ : state) {
    const bench::ChildRun run = bench::RunChildAgainst(
        server,
        [&] {
          int code = 2;
          try {
            TempFolder home;
            bench::QuietCheckWindow window;
            window.Settings.ServerName = "127.0.0.1";
            window.Settings.PortNumber = server.Port();
            window.Settings.UserName = "bob";
            window.Settings.PasswordName = "secret";
            window.Settings.AccountName = "work";
            window.Settings.TimeoutInterVal = 60;
            IndexLock busy;
            TCheckJob job(window, busy, home.Path() + "/");
            job.RunCheck();
            code = window.stored == expect_stored ? 0 : 1;
          } catch (const std::exception&) {
          }
          return code;
        },
        5000);
    bench::ReportChildRun(state, run, "unexpected end");
  }
}

// Runs one check of a server that sends `body` (the RETR answer, ending in its final dot)
// whole; the message is to be stored.
void RunWholeMessageCase(benchmark::State& state, const std::shared_ptr<const std::string>& body) {
  ScriptedServer server;
  Opening(server, static_cast<long long>(body->size()));
  server.Expect("RETR 1").SendRaw(body);
  server.Expect("LIST").Reply("+OK").Reply("1 " + std::to_string(body->size())).Reply(".");
  server.Expect("QUIT");
  RunCase(state, server, 1);
}

void BM_CheckWhileA300MBMessageArrivesWithoutEnd(benchmark::State& state) {
  ScriptedServer server;
  Opening(server, 300LL * 1024 * 1024);
  server.Expect("RETR 1").SendRaw("+OK\r\n" + torvane_test::SampleMessage()
                                                  .From("Ann <ann@example.com>")
                                                  .Subject("endless")
                                                  .MessageId("<big@x>")
                                                  .CrLfText());
  server.Flood("The quick brown fox jumps over the lazy dog, and again, and again.\r\n");
  RunCase(state, server, 0);
}
BENCHMARK(BM_CheckWhileA300MBMessageArrivesWithoutEnd)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_CheckStoringA40MBTextMessage(benchmark::State& state) {
  const auto body = std::make_shared<const std::string>(
      "+OK\r\n" +
      torvane_test::SampleMessage()
          .From("Ann <ann@example.com>")
          .Subject("large")
          .MessageId("<large@x>")
          .Body(Repeated("The quick brown fox jumps over the lazy dog, and again, and again.\n"))
          .CrLfText() +
      ".\r\n");
  RunWholeMessageCase(state, body);
}
BENCHMARK(BM_CheckStoringA40MBTextMessage)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_CheckStoringA40MBMessageWithAnAttachment(benchmark::State& state) {
  const auto body = std::make_shared<const std::string>(
      "+OK\r\n" +
      torvane_test::SampleMessage()
          .From("Ann <ann@example.com>")
          .Subject("file")
          .MessageId("<file@x>")
          .Body("see the file\n")
          .Attach({.FileName = "a.bin",
                   .Data = Repeated("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdH"
                                    "V2d3h5ejAxMjM0\n")})
          .Boundary("B")
          .CrLfText() +
      ".\r\n");
  RunWholeMessageCase(state, body);
}
BENCHMARK(BM_CheckStoringA40MBMessageWithAnAttachment)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_CheckStoringA40MBNestedMessage(benchmark::State& state) {
  auto body = std::make_shared<std::string>();
  const std::size_t lines = 20u * 1024 * 1024 / 48;
  body->reserve(42u * 1024 * 1024);
  *body +=
      "+OK\r\nFrom: Ann <ann@example.com>\r\nSubject: nested\r\nMessage-ID: <nested@x>\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
      "--m\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
      "--a\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  for (std::size_t k = 0; k < lines; ++k)
    *body += "Gr=FC=DFe aus K=F6ln, und noch einmal Gr=FC=DFe\r\n";
  *body += "--a\r\nContent-Type: text/html; charset=ISO-8859-1\r\n\r\n<html><body>\r\n";
  for (std::size_t k = 0; k < lines; ++k)
    *body +=
        "<p>Gr\xFC\xDF"
        "e aus K\xF6ln, und noch einmal</p>\r\n";
  *body +=
      "</body></html>\r\n--a--\r\n--m\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n--m--\r\n.\r\n";
  RunWholeMessageCase(state, body);
}
BENCHMARK(BM_CheckStoringA40MBNestedMessage)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_CheckStoringA40MBUtf16TextMessage(benchmark::State& state) {
  // A message that is one text part in UTF-16 (with its mark), sent in base64 as mail
  // writers send it: 40 MB on the wire, the same text as the UTF-8 case above.
  const std::string line = "The quick brown fox jumps over the lazy dog, and again, and again.\r\n";
  const std::size_t lines = 40u * 1024 * 1024 / 4 * 3 / 2 / line.size();
  std::string wide = "\xFF\xFE";
  wide.reserve(lines * line.size() * 2 + 2);
  for (std::size_t k = 0; k < lines; ++k) {
    for (const char c : line) {
      wide.push_back(c);
      wide.push_back('\0');
    }
  }
  auto body = std::make_shared<std::string>();
  body->reserve(wide.size() / 3 * 4 + wide.size() / 57 * 2 + 1024);
  *body +=
      "+OK\r\nFrom: Ann <ann@example.com>\r\nSubject: wide\r\nMessage-ID: <wide@x>\r\n"
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-16\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  TMxEncoderMIME encoder;
  for (std::size_t at = 0; at < wide.size(); at += 57) {
    *body += encoder.Encode(std::string_view(wide).substr(at, 57));
    *body += "\r\n";
  }
  *body += ".\r\n";
  std::string().swap(wide);
  RunWholeMessageCase(state, body);
}
BENCHMARK(BM_CheckStoringA40MBUtf16TextMessage)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
