// The send job with one large attachment to an SMTP sink on loopback, side by side in the
// same run with curl (when installed) sending the same message text to the same sink.
// Usage: send_attachment [MB [ROUNDS]] (100 MB, 5 rounds). Not a Google Benchmark loop: each
// figure is one whole send, the two taking turns. Figures: the wall time of each (median
// and best), their ratio, and the peak memory (maximum resident set) of each process: the
// job runs in a forked process of its own, curl is its own. The job does everything a
// message window's Send does: it builds and writes the message's files, sends the text and
// takes its digest, and files the record.
// The sink (the tests' scripted server) reads the data in large blocks and throws it away,
// so that it is not what is measured.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "compose/send_job.h"
#include "mail/mx_message.h"
#include "store/index_lock.h"
#include "store/settings_store.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One SMTP session of the sink: it takes the message and keeps none of it, reading the data
// in large blocks; the send job resets the session before its envelope, curl does not.
constexpr std::size_t kJobSessionLines = 6;   // EHLO, RSET, MAIL, RCPT, DATA, QUIT
constexpr std::size_t kCurlSessionLines = 5;  // the same without RSET
void SinkSession(ScriptedServer& sink, bool reset_first) {
  sink.Script({"S: 220 sink ready", "C: EHLO *", "S: 250-sink", "S: 250 8BITMIME"});
  if (reset_first) sink.Script({"C: RSET", "S: 250 ok"});
  sink.Script({"C: MAIL FROM:*", "S: 250 ok", "C: RCPT TO:*", "S: 250 ok", "C: DATA",
               "S: 354 go ahead"})
      .Discard()
      .Script({"S: 250 taken", "C: QUIT", "S: 221 bye"})
      .Close();
}

// Waits until the sink has taken `lines` command lines in all: it then waits for the next
// connection and allocates nothing, so a process forked now does not inherit a lock its
// thread held (a client may leave before the sink has taken its QUIT).
void SinkIdle(const ScriptedServer& sink, std::size_t lines) {
  torvane_test::WaitUntil([&] { return sink.Received().size() >= lines; });
}

struct Run {
  double seconds = 0;
  long peak_kb = 0;
  int status = 0;
};

// Runs `child` in a forked process and measures its wall time and peak memory.
template <typename Fn>
Run Measure(Fn child) {
  // The child must not write out what this process has buffered.
  std::fflush(stdout);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) _exit(child());
  Run run;
  rusage usage{};
  ::wait4(pid, &run.status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peak_kb = usage.ru_maxrss;
  return run;
}

// The send job as a message window runs it, on this process's main thread.
int SendWithTheJob(const std::string& folder, const std::string& attachment, int port, int argc,
                   char** argv) {
  QCoreApplication app(argc, argv);
  SettingsStore settings(QString::fromStdString(folder + "Torvane.cfg"));
  settings.WriteInteger("MailUserCount", 1);
  settings.WriteString("MailUser/0/AccountName", "bench");
  settings.WriteString("MailUser/0/RealName", "Bench Sender");
  settings.WriteString("MailUser/0/ReturnAddress", "sender@bench.test");
  settings.WriteString("MailUser/0/OutGoingSmptServer", "127.0.0.1");
  settings.WriteInteger("MailUser/0/SmptPortNumber", port);
  settings.WriteString("MailUser/0/OutgoingSecurity", "None");
  settings.WriteString("MailUser/0/PasswordName", "unused");
  IndexLock busy;
  TSendEnvironment env;
  env.Settings = &settings;
  env.Busy = &busy;
  env.ProgramFolder = folder;
  env.ReadFields = [&]() {
    TComposeFields fields;
    fields.From = "Bench Sender <sender@bench.test>";
    fields.To = "receiver@bench.test";
    fields.Subject = "A large attachment";
    fields.PlainText = "The file is attached.";
    fields.AttachedFiles = attachment;
    return fields;
  };
  TMessageSender sender;
  const TSendOutcome outcome = sender.RunSendJob(env);
  if (outcome != TSendOutcome::Sent) {
    std::fprintf(stderr, "send job: %s\n", sender.LastError.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path root =
      fs::temp_directory_path() / ("send_attachment." + std::to_string(::getpid()));
  fs::create_directories(root);
  const std::string folder = root.string() + "/";
  const std::string attachment = folder + "data.bin";
  const bool have_curl = std::system("curl --version >/dev/null 2>&1") == 0;
  // The job and curl take turns, each on a connection of its own. The sink's thread starts
  // long before the first fork.
  ScriptedServer sink;
  for (int round = 0; round < rounds; ++round) {
    SinkSession(sink, true);
    if (have_curl) SinkSession(sink, false);
  }
  sink.Start();
  std::size_t sink_lines = 0;  // the command lines the sink has taken when it is idle
  {
    std::ofstream out(attachment, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);
    for (long written = 0; written < megabytes * (1 << 20);
         written += static_cast<long>(block.size() * sizeof(std::uint64_t))) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
    }
  }

  // The message text curl sends: the writer's text of the same message, without the
  // closing "." line (curl adds its own).
  const std::string eml = folder + "message.eml";
  {
    TMxMessage message;
    message.TransferEncoded = true;
    message.From.Name = "Bench Sender";
    message.From.Address = "sender@bench.test";
    message.Recipients.SetEMailAddresses("receiver@bench.test");
    message.Subject = "A large attachment";
    message.ContentType = "text/plain";
    message.Body = {"The file is attached."};
    message.MessageParts.NewAttachment(attachment);
    message.SaveToFile(eml);
    fs::resize_file(eml, fs::file_size(eml) - 3);
  }

  std::printf("send_attachment: %ld MB attachment, message text %.1f MB, %d rounds\n", megabytes,
              static_cast<double>(fs::file_size(eml)) / (1 << 20), rounds);
  std::fflush(stdout);
  if (!have_curl) std::printf("  curl is not installed: no comparison\n");
  const std::string port = std::to_string(sink.Port());
  std::vector<double> job_times;
  std::vector<double> curl_times;
  long job_peak = 0;
  long curl_peak = 0;
  bool failed = false;
  // The two take turns, so that a machine busy with other work weighs on both alike.
  for (int round = 0; round < rounds; ++round) {
    const std::uint64_t before = sink.DiscardedBytes();
    const Run job =
        Measure([&]() { return SendWithTheJob(folder, attachment, sink.Port(), argc, argv); });
    SinkIdle(sink, sink_lines += kJobSessionLines);
    const std::uint64_t job_bytes = sink.DiscardedBytes() - before;
    failed = failed || job.status != 0;
    job_times.push_back(job.seconds);
    job_peak = std::max(job_peak, job.peak_kb);
    std::printf("  round %d: send job %6.3f s, peak %6.1f MB, %.1f MB sent", round + 1, job.seconds,
                job.peak_kb / 1024.0, job_bytes / 1048576.0);
    if (have_curl) {
      const Run curl = Measure([&]() {
        std::fclose(stdout);
        ::execlp("curl", "curl", "-s", "-S", ("smtp://127.0.0.1:" + port).c_str(), "--mail-from",
                 "sender@bench.test", "--mail-rcpt", "receiver@bench.test", "--upload-file",
                 eml.c_str(), static_cast<char*>(nullptr));
        return 127;
      });
      SinkIdle(sink, sink_lines += kCurlSessionLines);
      failed = failed || curl.status != 0;
      curl_times.push_back(curl.seconds);
      curl_peak = std::max(curl_peak, curl.peak_kb);
      std::printf("; curl %6.3f s, peak %6.1f MB", curl.seconds, curl.peak_kb / 1024.0);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  const auto median = [](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  const auto best = [](const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
  };
  std::printf("  send job: median %.3f s, best %.3f s, peak %.1f MB (goal < 64 MB)\n",
              median(job_times), best(job_times), job_peak / 1024.0);
  if (have_curl) {
    std::printf("  curl:     median %.3f s, best %.3f s, peak %.1f MB\n", median(curl_times),
                best(curl_times), curl_peak / 1024.0);
    std::printf("  job/curl: %.2f by medians, %.2f by best times (goal <= 1.5)\n",
                median(job_times) / median(curl_times), best(job_times) / best(curl_times));
  }
  const std::string sink_failure = sink.Finish(5000);
  if (!sink_failure.empty()) std::printf("  the sink: %s\n", sink_failure.c_str());
  failed = failed || !sink_failure.empty();
  if (failed) std::printf("  a send FAILED\n");
  std::error_code error;
  fs::remove_all(root, error);
  return failed ? 1 : 0;
}
