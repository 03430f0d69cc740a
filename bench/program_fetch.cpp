// The whole program against a real dovecot on loopback, side by side with mpop delivering
// to an mbox. The real Torvane executable is started on a program folder that holds only a
// settings file with one account; the figure is the wall time from its start until the
// account's index holds a record for every message (SIGTERM then ends it). mpop fetches the
// same mailbox into a fresh mbox. The two run in turn (mpop, program, mpop, ...), one pair
// for warming up and then PAIRS counted pairs; the figures are the medians and the median of
// the pair ratios. Both leave the mail on the server. Figures:
//   fetch N SIZE [PAIRS]   N generated messages of SIZE bytes (default 1000 x 20 KB, 5 pairs)
//   mix N [PAIRS]          N real-world messages (default 3,000, 5 pairs): the mail fixtures
//                          of tests/data, the sample mail of the Python test suite when its
//                          Debian package is installed (libpython3.*-testsuite), and shapes
//                          made here from both: HTML alone and beside text, attachments,
//                          nested multiparts, several charsets, sizes from 1 KB to 300 KB
//   (no arguments)         both defaults
// TORVANE_BENCH_WRAPPER="/usr/bin/valgrind --tool=callgrind" (a full path) runs the program
// under that command, to see where its time goes; TORVANE_BENCH_PROGRAM names another
// build's executable (an older one, to compare).
// Besides the wall times it gives the time until the program's check logged out at the
// server (mpop's time includes its log-out) and the program's CPU time at the end.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/mpop_run.h"
#include "store/message_store.h"
#include "store/settings_store.h"
#include "tests/support/program_mailbox.h"
#include "tests/support/real_servers.h"
#include "tests/support/sample_message.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- the mailboxes ----

// A message text with its own Message-ID (the one it had, if any, taken out), so that every
// copy of a sample is a message of its own.
std::string WithMessageId(const std::string& text, int k) {
  std::string lf;
  lf.reserve(text.size());
  for (char c : text) {
    if (c != '\r') lf.push_back(c);
  }
  std::size_t header_end = lf.find("\n\n");
  if (header_end == std::string::npos) header_end = lf.size();
  std::string header = lf.substr(0, header_end);
  const std::string rest = lf.substr(header_end);
  std::string kept;
  std::istringstream lines(header);
  std::string line;
  bool skipping = false;
  while (std::getline(lines, line)) {
    const bool continued = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!continued) {
      skipping = line.size() >= 11 && (line.compare(0, 11, "Message-ID:") == 0 ||
                                       line.compare(0, 11, "Message-Id:") == 0 ||
                                       line.compare(0, 11, "message-id:") == 0);
    }
    if (!skipping) kept += line + "\n";
  }
  // mbox-style "From " lines of the samples are not header fields.
  if (kept.compare(0, 5, "From ") == 0) kept.erase(0, kept.find('\n') + 1);
  return kept + "Message-ID: <mix" + std::to_string(k) + "@bench.test>" + rest +
         (rest.empty() || rest.back() != '\n' ? "\n" : "");
}

std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t line = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned a = static_cast<unsigned char>(bytes[i]);
    const unsigned b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const unsigned v = (a << 16) | (b << 8) | c;
    out.push_back(kDigits[(v >> 18) & 63]);
    out.push_back(kDigits[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kDigits[v & 63] : '=');
    line += 4;
    if (line == 76) {
      out.push_back('\n');
      line = 0;
    }
  }
  if (line != 0) out.push_back('\n');
  return out;
}

// Prose of about `size` bytes in lines of ordinary length.
std::string Prose(std::mt19937& random, std::size_t size) {
  static const char* const kWords[] = {
      "the",     "package", "upload",     "release", "fixed",  "bug",   "report", "please",
      "thanks",  "patch",   "attached",   "version", "build",  "fails", "with",   "error",
      "changes", "debian",  "maintainer", "review",  "should", "work",  "again",  "now"};
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kWords)) - 1);
  std::string text;
  std::size_t column = 0;
  while (text.size() < size) {
    const std::string word = kWords[pick(random)];
    if (column + word.size() > 72) {
      text += "\n";
      column = 0;
    }
    text += word + " ";
    column += word.size() + 1;
  }
  return text + "\n";
}

std::string HtmlOf(const std::string& prose) {
  std::string html = "<html><head><meta charset=\"utf-8\"></head><body><p>";
  for (char c : prose) {
    if (c == '\n') {
      html += "<br>\n";
    } else if (c == '<') {
      html += "&lt;";
    } else {
      html.push_back(c);
    }
  }
  return html + "</p><table><tr><td><b>Total</b></td><td>42</td></tr></table></body></html>\n";
}

std::vector<std::string> SampleFiles(const fs::path& folder, const std::string& extension) {
  std::vector<std::string> texts;
  std::error_code error;
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == extension) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) texts.push_back(ReadFile(path));
  return texts;
}

// The sample mail of the Python test suite's Debian package, when installed.
fs::path PythonSampleFolder() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/lib", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("python3", 0) != 0) continue;
    const fs::path data = entry.path() / "test/test_email/data";
    if (fs::exists(data / "msg_01.txt")) return data;
  }
  return {};
}

struct MixFigures {
  int samples = 0;
  int html = 0;
  int attachments = 0;
  std::size_t bytes = 0;
};

std::vector<std::string> Mix(int count, MixFigures& figures) {
  std::vector<std::string> samples = SampleFiles(TORVANE_TEST_DATA "/mail", ".eml");
  const fs::path python = PythonSampleFolder();
  std::string image;
  if (!python.empty()) {
    for (std::string& text : SampleFiles(python, ".txt")) samples.push_back(std::move(text));
    image = ReadFile(python / "python.png");
  }
  if (image.empty()) {
    std::mt19937 bytes(7);
    for (int i = 0; i < 6000; ++i) image.push_back(static_cast<char>(bytes() & 0xFF));
  }
  const std::vector<std::string> pages = SampleFiles(TORVANE_TEST_DATA "/html", ".htm");
  figures.samples = static_cast<int>(samples.size());

  std::mt19937 random(2026);
  // Sizes as mail has them: most a few kilobytes, some tens, a few hundreds.
  std::lognormal_distribution<double> body_size(8.3, 0.9);
  std::uniform_int_distribution<int> shape(0, 99);
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const std::string head = "From: Dev " + std::to_string(k % 37) + " <dev" +
                             std::to_string(k % 37) +
                             "@lists.bench.test>\nTo: user@bench.test\nDate: Mon, 7 Dec 2026 "
                             "10:30:00 +0000\nMIME-Version: 1.0\n";
    const std::size_t size =
        std::min<std::size_t>(200000, static_cast<std::size_t>(std::max(300.0, body_size(random))));
    const int roll = shape(random);
    std::string text;
    if (roll < 30) {
      // A real sample as it is.
      text = samples[static_cast<std::size_t>(k) % samples.size()];
    } else if (roll < 50) {
      text = head + "Subject: plain " + std::to_string(k) +
             "\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
             "Grüße aus Köln, €\n" +
             Prose(random, size);
    } else if (roll < 58) {
      text = head + "Subject: =?ISO-8859-1?Q?R=E9sum=E9?= " + std::to_string(k) +
             "\nContent-Type: text/plain; charset=iso-8859-1\n"
             "Content-Transfer-Encoding: quoted-printable\n\nR=E9sum=E9 du jour=\n\n" +
             Prose(random, size);
    } else if (roll < 64) {
      ++figures.html;
      text = head + "Subject: newsletter " + std::to_string(k) +
             "\nContent-Type: text/html; charset=utf-8\n\n" +
             pages[static_cast<std::size_t>(k) % pages.size()] + HtmlOf(Prose(random, size));
    } else if (roll < 74) {
      ++figures.html;
      const std::string prose = Prose(random, size / 2);
      text = head + "Subject: alternative " + std::to_string(k) +
             "\nContent-Type: multipart/alternative; boundary=\"alt-" + std::to_string(k) +
             "\"\n\n--alt-" + std::to_string(k) + "\nContent-Type: text/plain; charset=utf-8\n\n" +
             prose + "--alt-" + std::to_string(k) + "\nContent-Type: text/html; charset=utf-8\n\n" +
             HtmlOf(prose) + "--alt-" + std::to_string(k) + "--\n";
    } else if (roll < 95) {
      ++figures.attachments;
      // An attachment of a few to a few hundred kilobytes, or a picture.
      std::string data;
      if (roll < 88) {
        data = image;
      } else {
        data = Prose(random, size * 3);
      }
      text = head + "Subject: attachment " + std::to_string(k) +
             "\nContent-Type: multipart/mixed; boundary=\"mix-" + std::to_string(k) +
             "\"\n\n--mix-" + std::to_string(k) + "\nContent-Type: text/plain; charset=utf-8\n\n" +
             Prose(random, size / 4) + "--mix-" + std::to_string(k) +
             (roll < 88 ? "\nContent-Type: image/png; name=\"picture.png\"\n"
                          "Content-Disposition: attachment; filename=\"picture.png\"\n"
                        : "\nContent-Type: application/octet-stream; name=\"log.txt\"\n"
                          "Content-Disposition: attachment; filename=\"build log.txt\"\n") +
             "Content-Transfer-Encoding: base64\n\n" + Base64(data) + "--mix-" + std::to_string(k) +
             "--\n";
    } else {
      ++figures.html;
      ++figures.attachments;
      // Nested: mixed( alternative( text, related( html, inline picture ) ), attachment ).
      const std::string b = std::to_string(k);
      const std::string prose = Prose(random, size / 2);
      text = head + "Subject: =?UTF-8?B?0J/RgNC40LLQtdGC?= " + b +
             "\nContent-Type: multipart/mixed; boundary=\"out-" + b + "\"\n\n--out-" + b +
             "\nContent-Type: multipart/alternative; boundary=\"alt-" + b + "\"\n\n--alt-" + b +
             "\nContent-Type: text/plain; charset=windows-1251\n\n\xcf\xf0\xe8\xe2\xe5\xf2\n" +
             prose + "--alt-" + b + "\nContent-Type: multipart/related; boundary=\"rel-" + b +
             "\"\n\n--rel-" + b + "\nContent-Type: text/html; charset=utf-8\n\n" + HtmlOf(prose) +
             "--rel-" + b + "\nContent-Type: image/png\nContent-ID: <pic" + b +
             ">\nContent-Transfer-Encoding: base64\n\n" + Base64(image) + "--rel-" + b +
             "--\n--alt-" + b + "--\n--out-" + b +
             "\nContent-Type: application/pdf; name*=UTF-8''R%C3%A9sum%C3%A9.pdf\n"
             "Content-Disposition: attachment; filename*=UTF-8''R%C3%A9sum%C3%A9.pdf\n"
             "Content-Transfer-Encoding: base64\n\n" +
             Base64(Prose(random, size)) + "--out-" + b + "--\n";
    }
    texts.push_back(WithMessageId(text, k));
    figures.bytes += texts.back().size();
  }
  return texts;
}

// ---- the two runs ----

// mpop fetching every message into a fresh mbox, keeping them on the server.
double MpopFetch(const torvane_test::DovecotPop3Server& server, const fs::path& dir) {
  return bench::RunMpop(server, dir, "mbox " + (dir / "mbox").string());
}

// Counts the records of an index file as it grows: only the bytes added since the last
// look are read, and a file replaced by another (a rewrite) is read afresh.
class IndexWatch {
 public:
  explicit IndexWatch(std::string path) : path_(std::move(path)) {}
  std::size_t Records() {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) return 0;
    if (info.st_ino != inode_ || info.st_size < offset_) {
      inode_ = info.st_ino;
      offset_ = 0;
      records_ = 0;
    }
    if (info.st_size == offset_) return records_;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(offset_);
    std::string added(static_cast<std::size_t>(info.st_size - offset_), '\0');
    in.read(added.data(), static_cast<std::streamsize>(added.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    // Only whole lines count; a line being written is read again next time.
    const std::size_t last = added.find_last_of('\n', got == 0 ? 0 : got - 1);
    if (got == 0 || last == std::string::npos) return records_;
    records_ += static_cast<std::size_t>(std::count(added.begin(), added.begin() + last + 1, '\n'));
    offset_ += static_cast<off_t>(last + 1);
    return records_;
  }

 private:
  std::string path_;
  ino_t inode_ = 0;
  off_t offset_ = 0;
  std::size_t records_ = 0;
};

std::size_t LogOuts(const torvane_test::DovecotPop3Server& server) {
  const std::string log = server.Log();
  std::size_t count = 0;
  for (std::size_t at = log.find("Logged out"); at != std::string::npos;
       at = log.find("Logged out", at + 1)) {
    ++count;
  }
  return count;
}

// The program's own CPU seconds (every thread), from /proc.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 (utime, stime); the first one here is field 3.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n >= 14) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct ProgramRun {
  double stored = -1;   // until every record is in the index
  double checked = -1;  // until the check logged out at the server
  double cpu = -1;
};

ProgramRun ProgramFetch(const torvane_test::DovecotPop3Server& server, const fs::path& home,
                        std::size_t count) {
  torvane_test::WriteOneAccountSettings(
      home, {"bench", server.Port(), server.User(), server.Password(), 60, 30, 1, 0});

  IndexWatch index(AccountIndexFilePath(home.string(), "bench"));
  const std::size_t logouts_before = LogOuts(server);
  ProgramRun run;
  torvane_test::ChildProcess program;
  const auto start = Clock::now();
  // TORVANE_BENCH_WRAPPER puts a command before the program, e.g. a profiler.
  std::vector<std::string> argv;
  if (const char* wrapper = std::getenv("TORVANE_BENCH_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) argv.push_back(word);
  }
  const char* other = std::getenv("TORVANE_BENCH_PROGRAM");
  const std::string executable = other != nullptr && *other != '\0' ? other : TORVANE_PROGRAM;
  for (const std::string& word : {executable, std::string("--home"), home.string()}) {
    argv.push_back(word);
  }
  program.Start(argv, {"QT_QPA_PLATFORM=offscreen"}, home.parent_path() / "program.log");
  const auto bound = start + std::chrono::minutes(10);
  while (index.Records() < count && Clock::now() < bound && program.Running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (index.Records() >= count) run.stored = Seconds(start);
  while (LogOuts(server) <= logouts_before && Clock::now() < bound && program.Running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (LogOuts(server) > logouts_before) run.checked = Seconds(start);
  run.cpu = CpuSeconds(program.Pid());
  program.Stop(std::chrono::seconds(30));
  if (run.stored < 0) {
    std::fprintf(stderr, "the program stored %zu of %zu; its output:\n%s\n", index.Records(), count,
                 ReadFile(home.parent_path() / "program.log").c_str());
  }
  return run;
}

// Whether a process other than this one names `folder` on its command line: the HTML
// converters a program run started (in sessions of their own) still converting its bodies.
bool ProcessesUsing(const fs::path& folder) {
  const std::string name = folder.string();
  bool found = false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::atoi(pid.c_str()) == ::getpid()) continue;
    const std::string command = ReadFile("/proc/" + pid + "/cmdline");
    if (command.find(name) != std::string::npos) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

int Compare(const std::string& what, const std::vector<std::string>& texts, int pairs) {
  torvane_test::DovecotPop3Server server;
  server.Start(texts);
  std::vector<double> mpop, stored, checked, cpu, ratios, checked_ratios;
  bool complete = true;
  // Every pair's folders stay until the end: a file system that has just deleted thousands
  // of files is slower to create the next ones (ext4 passes over the inodes it freed in the
  // last half minute), which would charge the program, and not mpop with its single mbox,
  // for the clean-up of the pair before.
  std::vector<std::unique_ptr<torvane_test::ScratchDir>> dirs;
  for (int pair = 0; pair <= pairs; ++pair) {
    dirs.push_back(std::make_unique<torvane_test::ScratchDir>("torvane-bench"));
    const torvane_test::ScratchDir& dir = *dirs.back();
    const double peer = MpopFetch(server, dir.Path() / "mpop");
    const ProgramRun run = ProgramFetch(server, dir.Path() / "home", texts.size());
    complete = complete && run.stored >= 0;
    // The converters the run left to turn HTML bodies into text would compete with the
    // next pair; they end before it starts (their time is not counted; mpop makes no text).
    const auto bound = Clock::now() + std::chrono::minutes(2);
    while (ProcessesUsing(dir.Path() / "home") && Clock::now() < bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pair == 0) continue;  // warming up the server's and the file system's caches
    std::printf("  pair %d: mpop %.3f s, program %.3f s (check ended %.3f s, cpu %.2f s)\n", pair,
                peer, run.stored, run.checked, run.cpu);
    std::fflush(stdout);
    mpop.push_back(peer);
    stored.push_back(run.stored);
    checked.push_back(run.checked);
    cpu.push_back(run.cpu);
    ratios.push_back(run.stored / peer);
    checked_ratios.push_back(run.checked / peer);
  }
  std::printf(
      "%s: program %.3f s, mpop (mbox) %.3f s, ratio program/mpop %.2f (median of %d pairs; "
      "%.2f to %.2f); check ended %.3f s, ratio %.2f; program cpu %.2f s\n",
      what.c_str(), Median(stored), Median(mpop), Median(ratios), pairs,
      *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), Median(checked), Median(checked_ratios),
      Median(cpu));
  std::fflush(stdout);
  return complete ? 0 : 1;
}

int Fetch(int count, int size, int pairs) {
  return Compare("fetch " + std::to_string(count) + " x " + std::to_string(size) + " B",
                 torvane_test::GeneratedMessages(count, size), pairs);
}

int MixRun(int count, int pairs) {
  MixFigures figures;
  const std::vector<std::string> texts = Mix(count, figures);
  std::printf(
      "mix of %d messages: %.1f MB, %d with HTML, %d with attachments, %d real samples%s\n", count,
      static_cast<double>(figures.bytes) / 1e6, figures.html, figures.attachments, figures.samples,
      PythonSampleFolder().empty() ? " (the Python test suite's mail is not installed)" : "");
  std::fflush(stdout);
  return Compare("mix " + std::to_string(count), texts, pairs);
}

}  // namespace

int main(int argc, char** argv) {
  for (const std::string& missing :
       {torvane_test::DovecotPop3Server::MissingReason(),
        std::string(std::system("command -v mpop >/dev/null 2>&1") == 0 ? "" : "no mpop")}) {
    if (!missing.empty()) {
      std::fprintf(stderr, "%s\n", missing.c_str());
      return 2;
    }
  }
  const std::string what = argc > 1 ? argv[1] : "";
  auto number = [&](int at, int fallback) { return argc > at ? std::atoi(argv[at]) : fallback; };
  if (argc == 1) return Fetch(1000, 20000, 5) | MixRun(3000, 5);
  if (what == "fetch") return Fetch(number(2, 1000), number(3, 20000), number(4, 5));
  if (what == "mix") return MixRun(number(2, 3000), number(3, 5));
  std::fprintf(stderr, "usage: %s [fetch [COUNT [SIZE [PAIRS]]] | mix [COUNT [PAIRS]]]\n", argv[0]);
  return 2;
}
