// Received HTML on its way into a rich-text view.
//
// BM_Bound: BoundHtmlForView alone (bytes per second). BM_IntoLaidOutDocument: the bound
// with a document filled and laid out whole. BM_ShownInView: each body shown in a real
// rich-text view as the preview shows it (the safe document, 800x600, on the offscreen
// platform), in a process of its own so that its figures are its own:
//   shown_ms      from the body handed over until the view has painted it once
//   max_block_ms  the longest the event loop was kept from a 5 ms timer in the second
//                 after that, while the view is scrolled through and painted again
//   peak_rss_mb   the process's peak resident memory (its own start included)
// BM_TextFormInMessageWindow: the message window of a received HTML mail, which shows the
// text form HTMLtoTXT wrote; the same three figures.
// Goals: shown within 1 s, peak under 300 MB, never blocked longer than 100 ms.
//
// BM_ShapeHeld: the costly shapes of bench/view_shapes.h at 1x, 10x and 100x beside a
// newsletter, the longest the event loop is held in the preview and the message window.
//
// The bodies: ordinary and real-world shapes (a newsletter, a shop mailing with pictures,
// a long digest, three 2000x2000 photos), hostile nesting (tables 30 and 5000 deep),
// lengths at the limits of the view's numbers, five 5600x5600 inline pictures, large flat
// tables (95x1000 cells, a 9000-row report), 360 KB of nested lists, and a 50 MB body.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/view_shapes.h"
#include "compose/message_draft.h"
#include "compose/message_window.h"
#include "platform/received_html.h"
#include "store/settings_store.h"
#include "tools/htmltotxt/html_bound.h"
#include "tools/htmltotxt/html_to_text.h"

extern char** environ;

namespace {

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::string Newsletter() {
  std::ifstream in(TORVANE_TEST_DATA "/html/newsletter.htm", std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string body;
  while (body.size() < 200 * 1024) body += content.str();
  return body;
}

std::string NestedTables(int depth) {
  return Repeat("<table><tr><td>", depth) + "innermost" + Repeat("</td></tr></table>", depth);
}

std::string Huge() {
  std::string body = "<html><body>";
  for (int i = 0; body.size() < 50u * 1024u * 1024u; ++i) {
    body += "<p>Line " + std::to_string(i) + " of a very long <b>newsletter</b>.</p>\n";
  }
  return body + "</body></html>";
}

// Lengths near the limits of the view's numbers, in 273 bytes.
std::string HostileLengths() {
  return "<html><body><div style=\"line-height:99999999px;font-size:2147483647px\">"
         "<table cellpadding=99999999 border=99999999><tr><td height=99999999 "
         "colspan=99999><img height=99999999 width=99999999 src=\"x\">x</td></tr></table>"
         "<p style=\"margin:99999999px;padding:1e9px\">y</p></div></body></html>";
}

// A PNG as a data: URL. Made with QImage, so only in a process with a QGuiApplication.
std::string PictureUrl(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QPainter painter(&image);
  painter.setPen(Qt::black);
  for (int x = 0; x < width; x += 50) painter.drawLine(x, 0, width - x, height);
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return "data:image/png;base64," + png.toBase64().toStdString();
}

std::string HugePictures() {
  std::string body = "<html><body><p>Five photos:</p>";
  for (int i = 0; i < 5; ++i) {
    body +=
        "<p><img src=\"" + PictureUrl(5600, 5600, QColor::fromHsv(i * 60, 120, 220)) + "\"></p>";
  }
  return body + "</body></html>";
}

// Three photos of 2000x2000 (12 million pixels: within the budget of one document).
std::string Photos() {
  std::string body = "<html><body><p>Three photos:</p>";
  for (int i = 0; i < 3; ++i) {
    body += "<p><img src=\"" + PictureUrl(2000, 2000, QColor::fromHsv(i * 90, 100, 230)) +
            "\" width=700></p>";
  }
  return body + "</body></html>";
}

std::string FlatTable(int columns, int rows) {
  std::string body = "<html><body><table border=1>";
  for (int r = 0; r < rows; ++r) {
    body += "<tr>";
    for (int c = 0; c < columns; ++c) body += "<td>" + std::to_string(r * c % 9973) + "</td>";
    body += "</tr>\n";
  }
  return body + "</table></body></html>";
}

std::string Report(int rows) {
  std::string body =
      "<html><body><h2>Monthly report</h2><table cellpadding=2>"
      "<tr><th>Date</th><th>Account</th><th>Description</th><th>Amount</th></tr>\n";
  for (int r = 0; r < rows; ++r) {
    body += "<tr><td>2026-11-" + std::to_string(r % 28 + 1) + "</td><td>ACC-" +
            std::to_string(10000 + r) + "</td><td>Transfer " + std::to_string(r) +
            "</td><td align=right>" + std::to_string(r * 37 % 10000) + ".00</td></tr>\n";
  }
  return body + "</table></body></html>";
}

std::string NestedLists() {
  std::string body = "<html><body>";
  while (body.size() < 360 * 1024) body += "<ul><li>level";
  return body + "</body></html>";
}

// A shop mailing as the common mail tools write it: a 600-pixel frame of tables four
// deep, a style sheet, forty offers each with its picture, buttons and a footer.
std::string ShopMailing() {
  const std::string picture = PictureUrl(120, 120, QColor(200, 220, 240));
  std::string body =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
      "body{margin:0;padding:0;font-family:Helvetica,Arial,sans-serif}"
      ".wrap{width:600px;margin:0 auto}.offer td{padding:8px 12px;font-size:14px;"
      "line-height:20px}.btn{background:#e33;color:#fff;padding:10px 24px;border-radius:4px}"
      "@media only screen and (max-width:480px){.wrap{width:100%!important}}"
      "</style></head><body><table width=\"100%\" cellpadding=0 cellspacing=0><tr><td "
      "align=center><table class=wrap width=600 cellpadding=0 cellspacing=0>";
  body += "<tr><td style=\"padding:20px;font-size:28px;font-weight:bold\">Winter sale</td></tr>";
  for (int i = 0; i < 40; ++i) {
    body += "<tr><td><table class=offer width=\"100%\"><tr><td width=130><img src=\"" + picture +
            "\" width=120 height=120 alt=\"Offer\"></td><td><table><tr><td style=\"font-size:"
            "18px\"><b>Offer " +
            std::to_string(i) +
            "</b></td></tr><tr><td>Warm, light and made to last: now at a price that lasts "
            "only until Sunday.</td></tr><tr><td><a class=btn href=\"https://shop.example/o/" +
            std::to_string(i) + "\">Shop now</a></td></tr></table></td></tr></table></td></tr>";
  }
  body +=
      "<tr><td style=\"font-size:11px;color:#999;padding:20px\">You receive this mail "
      "because you subscribed. <a href=\"https://shop.example/unsubscribe\">Unsubscribe</a>"
      "</td></tr></table></td></tr></table></body></html>";
  return body;
}

// A long mailing-list digest: 150 articles of paragraphs, quotes and links (about 900 KB).
std::string Digest() {
  std::string body = "<html><body><h1>Digest</h1>";
  for (int i = 0; body.size() < 900 * 1024; ++i) {
    body += "<h3>Article " + std::to_string(i) + "</h3><p style=\"margin:0 0 12px 0\">";
    for (int k = 0; k < 12; ++k) {
      body +=
          "The committee met again and agreed on the points raised in the last "
          "round; <a href=\"https://list.example/a/" +
          std::to_string(i) + "\">the minutes</a> are online. ";
    }
    body +=
        "</p><blockquote>Quoted from the previous message, with <i>emphasis</i>."
        "</blockquote>";
  }
  return body + "</body></html>";
}

struct TCase {
  const char* name;
  std::string (*make)();
};

const TCase kCases[] = {
    {"newsletter_200KB", Newsletter},
    {"shop_mailing_40_pictures", ShopMailing},
    {"digest_900KB", Digest},
    {"tables_30_deep", [] { return NestedTables(30); }},
    {"tables_5000_deep", [] { return NestedTables(5000); }},
    {"lengths_273B", HostileLengths},
    {"pictures_5x5600x5600", HugePictures},
    {"photos_3x2000x2000", Photos},
    {"table_95x1000", [] { return FlatTable(95, 1000); }},
    {"report_9000_rows", [] { return Report(9000); }},
    {"nested_lists_360KB", NestedLists},
    {"body_50MB", Huge},
};
constexpr int kCaseCount = static_cast<int>(std::size(kCases));
// The bodies that need no QGuiApplication to be made.
constexpr int kPlainCases[] = {0, 3, 4, 5, 8, 9, 10, 11};

// The peak resident memory of this process image (VmHWM: unlike getrusage, not carried
// over from the process that started it).
double PeakMemoryMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

double PeakRssMegabytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs the event loop for a second while `step` scrolls the view on and asks for a
// repaint every 50 ms; the longest gap between two rounds of a 5 ms timer, less 5 ms.
double LongestBlockMs(const std::function<void()>& step) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  qint64 longest = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  tick.start(5);
  QTimer scroll;
  QObject::connect(&scroll, &QTimer::timeout, step);
  scroll.start(50);
  while (clock.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return std::max(0.0, static_cast<double>(longest) / 1e6 - 5.0);
}

// Child process: shows one body in a view as the preview does, prints the figures.
int ShowCase(const char* body_file) {
  QFile file(QString::fromLocal8Bit(body_file));
  if (!file.open(QIODevice::ReadOnly)) return 1;
  const QString html = QString::fromUtf8(file.readAll());
  file.close();
  QTextBrowser view;
  auto* document = new TSafeHtmlDocument(&view);
  view.setDocument(document);
  view.resize(800, 600);
  view.show();
  QCoreApplication::processEvents();
  QElapsedTimer clock;
  clock.start();
  SetReceivedHtml(*document, html);
  view.viewport()->repaint();
  QCoreApplication::processEvents();
  const double shown = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const double block = LongestBlockMs([&view] {
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->value() + 400 > bar->maximum() ? 0 : bar->value() + 400);
    view.viewport()->update();
  });
  std::printf("%f %f %f\n", shown, block, PeakMemoryMegabytes());
  return 0;
}

// Child process: the message window of a received HTML mail shows its text form.
int ShowTextFormCase(const char* text_file) {
  SettingsStore store("");
  MessageWindow window(nullptr, &store);
  window.resize(800, 600);
  // As a stored message opens: the window is filled, then shown.
  QElapsedTimer clock;
  clock.start();
  window.SetReceivedBodyFile(text_file, QStringLiteral("message.htm"));
  window.show();
  QCoreApplication::processEvents();
  QTextEdit* body = window.findChild<QTextEdit*>("bodyEdit");
  body->viewport()->repaint();
  QCoreApplication::processEvents();
  const double shown = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const double block = LongestBlockMs([body] {
    QScrollBar* bar = body->verticalScrollBar();
    bar->setValue(bar->value() + 400 > bar->maximum() ? 0 : bar->value() + 400);
    body->viewport()->update();
  });
  std::printf("%f %f %f\n", shown, block, PeakMemoryMegabytes());
  return 0;
}

// Child process: a plain text message in the preview's text view, as the preview shows
// it (within its layout budget, with the notice when only its beginning is shown).
int ShowPlainCase(const char* text_file) {
  QFile file(QString::fromLocal8Bit(text_file));
  if (!file.open(QIODevice::ReadOnly)) return 1;
  const QString text = QString::fromUtf8(file.readAll());
  file.close();
  QTextBrowser view;
  view.resize(800, 600);
  view.show();
  QCoreApplication::processEvents();
  QElapsedTimer clock;
  clock.start();
  TShownText shown = BoundedPlainText(text);
  if (shown.Cut)
    shown.Text = WholeMessageNotice(QStringLiteral("message.msg")) + "\n\n" + shown.Text;
  ShowPlainText(view, shown);
  view.viewport()->repaint();
  QCoreApplication::processEvents();
  const double shown_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const double block = LongestBlockMs([&view] {
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->value() + 400 > bar->maximum() ? 0 : bar->value() + 400);
    view.viewport()->update();
  });
  std::printf("%f %f %f\n", shown_ms, block, PeakMemoryMegabytes());
  return 0;
}

// Child process: a stored plain text message opened in the message window.
int ShowPlainWindowCase(const char* text_file) {
  QFile file(QString::fromLocal8Bit(text_file));
  if (!file.open(QIODevice::ReadOnly)) return 1;
  MessageDraft draft;
  draft.BodyText = QString::fromUtf8(file.readAll());
  draft.BodyMessageFile = QStringLiteral("message.msg");
  draft.Presentation = MessageDraftPresentation::StoredReceived;
  file.close();
  SettingsStore store("");
  MessageWindow window(nullptr, &store);
  window.resize(800, 600);
  QElapsedTimer clock;
  clock.start();
  window.TakeDraft(draft);
  window.show();
  QCoreApplication::processEvents();
  QTextEdit* body = window.findChild<QTextEdit*>("bodyEdit");
  body->viewport()->repaint();
  QCoreApplication::processEvents();
  const double shown = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const double block = LongestBlockMs([body] {
    QScrollBar* bar = body->verticalScrollBar();
    bar->setValue(bar->value() + 400 > bar->maximum() ? 0 : bar->value() + 400);
    body->viewport()->update();
  });
  window.MarkFilled();
  std::printf("%f %f %f\n", shown, block, PeakMemoryMegabytes());
  return 0;
}

struct TChildFigures {
  double shown = 0;
  double block = 0;
  double peak = 0;
  // The longest the event loop was held: showing the body, or any moment after.
  double Held() const { return std::max(shown, block); }
};

// Runs this program again in `mode` on `content` (written to a file); its figures, or an
// error text.
std::string RunChildOn(const char* mode, const std::string& content, TChildFigures& figures) {
  QTemporaryFile body_file;
  if (!body_file.open()) return "no temporary file";
  body_file.write(content.data(), static_cast<qint64>(content.size()));
  body_file.close();
  const std::string file_name = body_file.fileName().toStdString();
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "cannot find the program";
  self[length] = '\0';
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  char* arguments[] = {self, const_cast<char*>(mode), const_cast<char*>(file_name.c_str()),
                       nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  std::string output;
  char buffer[256];
  ssize_t got = 0;
  while (spawned == 0 && (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  if (spawned != 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "the case did not finish";
  }
  if (std::sscanf(output.c_str(), "%lf %lf %lf", &figures.shown, &figures.block, &figures.peak) !=
      3) {
    return "no figures";
  }
  return {};
}

// Runs this program again to show one body (HTML, or with "--text-form" the text form
// HTMLtoTXT writes of it); its figures and its peak memory.
void RunChild(benchmark::State& state, const char* mode, int index) {
  const std::string body = kCases[index].make();
  const std::string content = std::string(mode) == "--show" ? body : HtmlToText(body);
  TChildFigures figures;
  const std::string error = RunChildOn(mode, content, figures);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.SetIterationTime(figures.shown / 1000.0);
  state.counters["shown_ms"] = figures.shown;
  state.counters["max_block_ms"] = figures.block;
  state.counters["peak_rss_mb"] = figures.peak;
}

// BM_ShapeHeld: each costly shape (bench/view_shapes.h) at 1x, 10x and 100x, and the
// newsletter beside them (shape -1): the longest the event loop is held, from the body
// handed over through a second of scrolling, in the preview (preview_held_ms) and in the
// message window (window_held_ms), the least of three runs. A plain text shape is shown as
// a "TEXT" message; an HTML one in the preview's page and, as its text form, in the
// message window.
// Goals: every figure under 500 ms, and 100x at most twice 10x.
void BM_ShapeHeld(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const int scale = static_cast<int>(state.range(1));
  const bool html = shape < 0 || kViewShapes[shape].html;
  const std::string body = shape < 0 ? Newsletter() : kViewShapes[shape].make(scale);
  const std::string text_form = html ? HtmlToText(body) : body;
  for (auto _ : state) {
    // The least of three runs: on a busy machine a single run also measures the moments
    // the process was not scheduled.
    double preview_held = 1e12;
    double window_held = 1e12;
    for (int run = 0; run < 3; ++run) {
      TChildFigures preview;
      TChildFigures window;
      std::string error = RunChildOn(html ? "--show" : "--show-plain", body, preview);
      if (error.empty()) {
        error = RunChildOn(html ? "--text-form" : "--window-plain", text_form, window);
      }
      if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
      preview_held = std::min(preview_held, preview.Held());
      window_held = std::min(window_held, window.Held());
    }
    state.SetIterationTime(std::max(preview_held, window_held) / 1000.0);
    state.counters["preview_held_ms"] = preview_held;
    state.counters["window_held_ms"] = window_held;
    state.counters["body_kb"] = static_cast<double>(body.size()) / 1024.0;
  }
  state.SetLabel(shape < 0
                     ? std::string("newsletter")
                     : std::string(kViewShapes[shape].name) + "@" + std::to_string(scale) + "x");
}
BENCHMARK(BM_ShapeHeld)
    ->Args({-1, 1})
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(std::size(kViewShapes)) - 1, 1),
                   {1, 10, 100}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ShownInView(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  for (auto _ : state) RunChild(state, "--show", index);
  state.SetLabel(kCases[index].name);
}
BENCHMARK(BM_ShownInView)
    ->DenseRange(0, kCaseCount - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_TextFormInMessageWindow(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  for (auto _ : state) RunChild(state, "--text-form", index);
  state.SetLabel(kCases[index].name);
}
// The 50 MB body, the nested lists, the newsletter.
BENCHMARK(BM_TextFormInMessageWindow)
    ->Arg(11)
    ->Arg(10)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

const std::string& Body(int kind) {
  static std::vector<std::string> bodies(kCaseCount);
  if (bodies[kind].empty()) bodies[kind] = kCases[kind].make();
  return bodies[kind];
}

void BM_Bound(benchmark::State& state) {
  const int index = kPlainCases[state.range(0)];
  const std::string& body = Body(index);
  for (auto _ : state) {
    TBoundedHtml bounded = BoundHtmlForView(body);
    benchmark::DoNotOptimize(bounded.Content.data());
  }
  state.SetLabel(kCases[index].name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["peak_rss_mb"] = PeakRssMegabytes();
}
BENCHMARK(BM_Bound)
    ->DenseRange(0, static_cast<int>(std::size(kPlainCases)) - 1)
    ->Unit(benchmark::kMillisecond);

void BM_IntoLaidOutDocument(benchmark::State& state) {
  const int index = kPlainCases[state.range(0)];
  const QString body = QString::fromStdString(Body(index));
  for (auto _ : state) {
    QTextDocument document;
    document.setTextWidth(800);  // the width of a preview
    SetReceivedHtml(document, body);
    benchmark::DoNotOptimize(document.size());
  }
  state.SetLabel(kCases[index].name);
  state.counters["peak_rss_mb"] = PeakRssMegabytes();
}
BENCHMARK(BM_IntoLaidOutDocument)
    ->DenseRange(0, static_cast<int>(std::size(kPlainCases)) - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc == 3) {
    const std::string mode = argv[1];
    if (mode == "--show") return ShowCase(argv[2]);
    if (mode == "--text-form") return ShowTextFormCase(argv[2]);
    if (mode == "--show-plain") return ShowPlainCase(argv[2]);
    if (mode == "--window-plain") return ShowPlainWindowCase(argv[2]);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
