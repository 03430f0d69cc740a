// HTMLtoTXT: writes the readable text of stored HTML mail bodies beside them.
//
//   HTMLtoTXT <body.htm> <body.txt> [<body2.htm> <body2.txt> ...]
//
// The program that stores received mail starts it without waiting, for each HTML body;
// the preview shows the text file when HTML is to be shown as text. When the program
// ends with bodies still waiting for their turn, it starts one converter for all of them,
// pair after pair. The text file is written whole under a temporary name and renamed into
// place, so the preview never reads half a file. A body the parser cannot take within its
// time and memory bounds, or one nested far deeper than any mail, gets the plain text of its
// tags stripped instead. The text is bounded in proportion to the body (TextLimit).
// Exit status: 0 done, 1 wrong arguments (nothing is converted then), 2 the body cannot be
// read (nothing is written then), 3 the text cannot be written, 4 (several pairs only) the
// conversion of a pair ended abnormally. With several pairs every pair is converted, in
// order, each in a process of its own with the same bounds (a parser left behind by one
// body keeps its memory until its process ends), and the status is the highest of the
// pairs'. A pair whose process crashes gets the plain text of its tags stripped, made in a
// process of its own; one whose process does not end within the time any conversion takes
// is ended, so one body never holds up the bodies after it.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "mail/atomic_file_write.h"
#include "tools/htmltotxt/html_to_text.h"

namespace {

// A document the parser cannot take within these bounds (hostile nesting makes it slow and
// hungry) gets the plain text of its tags stripped instead.
constexpr auto kTimeLimit = std::chrono::seconds(20);
constexpr std::size_t kMinimumMemory = 256u * 1024u * 1024u;
constexpr std::size_t kMaximumMemory = 1024u * 1024u * 1024u;
constexpr std::size_t kMemoryPerInputByte = 40;
// Deeply nested mail is taken apart by recursion inside the parser's clean-up, so the
// conversion runs on a thread with a generous stack.
constexpr std::size_t kConversionStack = 512u * 1024u * 1024u;
// The scheduling priority the converter runs at (as "nice 10").
constexpr int kNiceness = 10;

struct Job {
  std::string html;
  std::string text;
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool exhausted = false;
};

Job* the_job = nullptr;

// Called by the parser's allocator on the conversion thread; it tells the main thread and
// waits for the process to end.
void MemoryExhausted() {
  {
    std::lock_guard<std::mutex> lock(the_job->mutex);
    the_job->exhausted = true;
  }
  the_job->changed.notify_all();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void* Convert(void* argument) {
  auto* job = static_cast<Job*>(argument);
  THtmlParseLimits limits;
  limits.MemoryBudget =
      std::min(kMaximumMemory, std::max(kMinimumMemory, job->html.size() * kMemoryPerInputByte));
  limits.OnExhausted = MemoryExhausted;
  std::string text = HtmlToText(job->html, limits);
  {
    std::lock_guard<std::mutex> lock(job->mutex);
    job->text = std::move(text);
    job->finished = true;
  }
  job->changed.notify_all();
  return nullptr;
}

// Converts the document; false when the parser ran out of time or memory (the thread is
// then left behind, and the caller ends the process).
bool ConvertWithinBounds(Job& job) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConversionStack);
  pthread_t thread;
  const int result = pthread_create(&thread, &attributes, Convert, &job);
  pthread_attr_destroy(&attributes);
  if (result != 0) return false;
  std::unique_lock<std::mutex> lock(job.mutex);
  const bool done =
      job.changed.wait_for(lock, kTimeLimit, [&job]() { return job.finished || job.exhausted; });
  if (!done || !job.finished) return false;
  lock.unlock();
  pthread_join(thread, nullptr);
  return true;
}

bool ReadFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  content = buffer.str();
  return true;
}

bool WriteFileWhole(const std::string& path, const std::string& content) {
  return !WriteFileAtomically(path, content);
}

// Converts one body; the exit status of the program for this pair. A parser that ran out
// of its bounds is left behind on its thread, so the process ends here then. With
// `strip_only` the parser is not used at all: the plain text of the tags stripped.
int ConvertPair(const std::string& input, const std::string& output, bool strip_only = false) {
  static Job job;
  the_job = &job;
  if (!ReadFile(input, job.html)) {
    std::fprintf(stderr, "HTMLtoTXT: cannot read \"%s\": %s\n", input.c_str(),
                 std::strerror(errno));
    return 2;
  }
  const bool parsed = !strip_only && ConvertWithinBounds(job);
  const std::string text = parsed ? job.text : StripTags(job.html);
  const bool written = WriteFileWhole(output, text);
  if (!written) {
    std::fprintf(stderr, "HTMLtoTXT: cannot write \"%s\": %s\n", output.c_str(),
                 std::strerror(errno));
  }
  std::fflush(stderr);
  // A conversion thread left behind must not run into the clean-up of the process.
  if (!parsed && !strip_only) std::_Exit(written ? 0 : 3);
  return written ? 0 : 3;
}

constexpr int kAbnormalEnd = 4;
// The longest one pair's process may take: the parser's own bound and ample time to read
// the body and write its text.
constexpr auto kPairLimit = kTimeLimit + std::chrono::seconds(25);

// Waits for the child at most `limit`; SIGCHLD is blocked, so its arrival is waited for.
// False when the child is still running then.
bool WaitForChild(pid_t child, int& status, std::chrono::steady_clock::duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return true;
    if (ended < 0 && errno != EINTR) {
      status = 0;
      return true;
    }
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(nanoseconds / 1000000000),
                  static_cast<long>(nanoseconds % 1000000000)};
    ::sigtimedwait(&child_ended, nullptr, &wait);
  }
}

// Converts one pair of several in a child process, so that what one body leaves behind
// (a parser thread with its memory) is gone before the next starts, and a body that
// brings the converter down or holds it up does not stop the others.
int ConvertPairInChild(const std::string& input, const std::string& output, bool strip_only) {
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) {
    std::fprintf(stderr, "HTMLtoTXT: cannot convert \"%s\": %s\n", input.c_str(),
                 std::strerror(errno));
    return kAbnormalEnd;
  }
  if (child == 0) std::_Exit(ConvertPair(input, output, strip_only));
  int status = 0;
  if (!WaitForChild(child, status, kPairLimit)) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::fprintf(stderr, "HTMLtoTXT: the conversion of \"%s\" did not end and was stopped\n",
                 input.c_str());
    return kAbnormalEnd;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "HTMLtoTXT: the conversion of \"%s\" ended abnormally\n", input.c_str());
  if (strip_only) return kAbnormalEnd;
  // The parser brought its process down: the body gets its tags stripped instead.
  const int stripped = ConvertPairInChild(input, output, true);
  return stripped == 0 ? kAbnormalEnd : stripped;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (argc - 1) % 2 != 0) {
    std::fprintf(stderr, "Usage: HTMLtoTXT <body.htm> <body.txt> [<body.htm> <body.txt> ...]\n");
    return 1;
  }
  // The texts are made in the background, while the program that started the converter
  // may still be fetching and storing mail: the converter (and every pair's process)
  // gives way to it for the processor. Failing to lower the priority changes nothing else.
  ::setpriority(PRIO_PROCESS, 0, kNiceness);
  if (argc == 3) return ConvertPair(argv[1], argv[2]);
  // SIGCHLD is held back so that the end of a pair's process can be waited for with a
  // time-out.
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_ended, nullptr);
  int worst = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    worst = std::max(worst, ConvertPairInChild(argv[i], argv[i + 1], false));
  }
  return worst;
}
