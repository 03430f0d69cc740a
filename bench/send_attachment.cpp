// The send job with one large attachment to an SMTP sink on loopback, side by side in the
// same run with curl (when installed) sending the same message text to the same sink.
// Usage: send_attachment [MB [ROUNDS]] (100 MB, 5 rounds). Not a Google Benchmark loop: each
// figure is one whole send, the two taking turns. Figures: the wall time of each (median
// and best), their ratio, and the peak memory (maximum resident set) of each process: the
// job runs in a forked process of its own, curl is its own. The job does everything a
// message window's Send does: it builds and writes the message's files, sends the text and
// takes its digest, and files the record.
// The sink reads the data in large blocks and throws it away, so that it is not what is
// measured.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compose/send_job.h"
#include "mail/mx_message.h"
#include "store/index_lock.h"
#include "store/settings_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An SMTP server that takes every message and keeps none: one connection at a time.
class SmtpSink {
 public:
  SmtpSink() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 4) != 0) {
      std::perror("sink");
      std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~SmtpSink() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    thread_.join();
  }
  int Port() const { return port_; }
  std::uint64_t DataBytes() const { return data_bytes_.load(); }

 private:
  void Run() {
    while (!stop_) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      Serve(fd);
      ::close(fd);
    }
  }
  static void Say(int fd, const char* text) {
    const std::size_t size = std::strlen(text);
    if (::write(fd, text, size) != static_cast<ssize_t>(size)) return;
  }
  void Serve(int fd) {
    Say(fd, "220 sink ready\r\n");
    std::vector<char> buffer(1 << 20);
    std::string pending;
    bool in_data = false;
    std::string tail;  // the last bytes of the data, to find the end line across reads
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got <= 0) return;
      if (in_data) {
        data_bytes_ += static_cast<std::uint64_t>(got);
        tail.append(buffer.data(), static_cast<std::size_t>(got));
        if (tail.size() > 5) tail.erase(0, tail.size() - 5);
        if (tail == "\r\n.\r\n") {
          in_data = false;
          tail.clear();
          Say(fd, "250 taken\r\n");
        }
        continue;
      }
      pending.append(buffer.data(), static_cast<std::size_t>(got));
      std::size_t end;
      while (!in_data && (end = pending.find("\r\n")) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        const std::string verb = line.substr(0, 4);
        if (verb == "EHLO") {
          Say(fd, "250-sink\r\n250 8BITMIME\r\n");
        } else if (verb == "DATA") {
          Say(fd, "354 go ahead\r\n");
          in_data = true;
          tail = "\r\n";
          // What came with the command is data already.
          data_bytes_ += pending.size();
          tail.append(pending);
          if (tail.size() > 5) tail.erase(0, tail.size() - 5);
          pending.clear();
        } else if (verb == "QUIT") {
          Say(fd, "221 bye\r\n");
          return;
        } else {
          Say(fd, "250 ok\r\n");
        }
      }
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> data_bytes_{0};
};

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
  SmtpSink sink;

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
  const bool have_curl = std::system("curl --version >/dev/null 2>&1") == 0;
  if (!have_curl) std::printf("  curl is not installed: no comparison\n");
  const std::string port = std::to_string(sink.Port());
  std::vector<double> job_times;
  std::vector<double> curl_times;
  long job_peak = 0;
  long curl_peak = 0;
  bool failed = false;
  // The two take turns, so that a machine busy with other work weighs on both alike.
  for (int round = 0; round < rounds; ++round) {
    const std::uint64_t before = sink.DataBytes();
    const Run job =
        Measure([&]() { return SendWithTheJob(folder, attachment, sink.Port(), argc, argv); });
    const std::uint64_t job_bytes = sink.DataBytes() - before;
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
  if (failed) std::printf("  a send FAILED\n");
  std::error_code error;
  fs::remove_all(root, error);
  return failed ? 1 : 0;
}
