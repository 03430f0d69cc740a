// The bound on received HTML: any bytes give HTML whose tags nest within the bounds and
// are all ended, or a text form without a tag, within the time the parser is given. And
// what the bound lets through is laid out by the rich-text view within a time budget: the
// input goes the way a received body goes into the preview (SetReceivedHtml into the safe
// document, on Qt's offscreen platform) and its layout is timed; a layout that never
// ends is caught by the fuzzer's own time-out.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QString>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/received_html.h"
#include "tests/support/html_nesting.h"
#include "tools/htmltotxt/html_bound.h"

namespace {

// Far above what any bounded body takes (a few tens of milliseconds); Qt itself is not
// instrumented, so the sanitizers do not slow its layout.
constexpr qint64 kLayoutMilliseconds = 3000;

void CheckBounds(std::string_view html) {
  // Small bounds, so short inputs reach every one of them.
  THtmlViewLimits limits;
  limits.MaxFormattedBytes = 64 * 1024;
  limits.MaxTextBytes = 4 * 1024;
  limits.MaxTableDepth = 3;
  limits.MaxListDepth = 3;
  limits.MaxQuoteDepth = 2;
  limits.MaxElementDepth = 12;
  limits.TableWeightBudget = 512;
  const TBoundedHtml bounded = BoundHtmlForView(html, limits);
  if (bounded.Kind == TBoundedHtml::TKind::Formatted) {
    const THtmlNesting nesting = MeasureNesting(bounded.Content);
    if (!nesting.Balanced || nesting.Tables > limits.MaxTableDepth ||
        nesting.Lists > limits.MaxListDepth || nesting.Quotes > limits.MaxQuoteDepth ||
        nesting.Elements > limits.MaxElementDepth) {
      __builtin_trap();
    }
  } else if (bounded.Content.size() > limits.MaxTextBytes) {
    __builtin_trap();
  }
}

void CheckLayout(std::string_view html) {
  TSafeHtmlDocument document;
  document.setTextWidth(800);  // the width of a preview
  QElapsedTimer clock;
  clock.start();
  SetReceivedHtml(document, QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())));
  document.size();
  if (clock.elapsed() > kLayoutMilliseconds) __builtin_trap();
}

}  // namespace

// Fonts the input names are looked up once and kept in fontconfig's and Qt's caches for
// the life of the process: what they hold is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libQt6Gui.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "html_bound_fuzzer";
  static char* argv[] = {name, nullptr};
  static QGuiApplication application(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  CheckBounds(html);
  CheckLayout(html);
  return 0;
}
