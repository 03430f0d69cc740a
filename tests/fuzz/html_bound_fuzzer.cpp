// The bound on received HTML: any bytes give HTML whose tags nest within the bounds and
// are all ended, or a text form without a tag, within the time the parser is given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/html_nesting.h"
#include "tools/htmltotxt/html_bound.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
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
  return 0;
}
