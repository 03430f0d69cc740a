// Received HTML on its way into a rich-text view: BoundHtmlForView alone (bytes per
// second), and the bound with the view's document filled and laid out whole, for an
// ordinary newsletter, tables nested 30 and 5000 deep (a 1 KB and a 165 KB mail) and a
// 50 MB body. "peak_rss_mb" is the process's peak resident memory after the run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <QApplication>
#include <QTextDocument>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/received_html.h"
#include "tools/htmltotxt/html_bound.h"

namespace {

std::string Newsletter() {
  std::ifstream in(TORVANE_TEST_DATA "/html/newsletter.htm", std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string body;
  while (body.size() < 200 * 1024) body += content.str();
  return body;
}

std::string NestedTables(int depth) {
  std::string body;
  for (int i = 0; i < depth; ++i) body += "<table><tr><td>";
  body += "innermost";
  for (int i = 0; i < depth; ++i) body += "</td></tr></table>";
  return body;
}

std::string Huge() {
  std::string body = "<html><body>";
  for (int i = 0; body.size() < 50u * 1024u * 1024u; ++i) {
    body += "<p>Line " + std::to_string(i) + " of a very long <b>newsletter</b>.</p>\n";
  }
  return body + "</body></html>";
}

const std::string& Body(int kind) {
  static const std::string bodies[] = {Newsletter(), NestedTables(30), NestedTables(5000), Huge()};
  return bodies[kind];
}

const char* const kNames[] = {"newsletter_200KB", "tables_30_deep", "tables_5000_deep",
                              "body_50MB"};

double PeakRssMegabytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Bound(benchmark::State& state) {
  const std::string& body = Body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TBoundedHtml bounded = BoundHtmlForView(body);
    benchmark::DoNotOptimize(bounded.Content.data());
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["peak_rss_mb"] = PeakRssMegabytes();
}
BENCHMARK(BM_Bound)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_IntoLaidOutDocument(benchmark::State& state) {
  const QString body = QString::fromStdString(Body(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    QTextDocument document;
    document.setTextWidth(800);  // the width of a preview
    SetReceivedHtml(document, body);
    benchmark::DoNotOptimize(document.size());
  }
  state.SetLabel(kNames[state.range(0)]);
  state.counters["peak_rss_mb"] = PeakRssMegabytes();
}
BENCHMARK(BM_IntoLaidOutDocument)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
