// Feeds arbitrary bytes to the RTF-to-XHTML converter, as they are and behind an RTF
// header. Every conversion must end either in a well-formed, 7-bit XHTML page whose links
// point only at web and mail addresses, or in the "ceUnknownCharacter" failure; anything
// else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compose/converter/rtfx_component.h"
#include "tests/converter/xml_check.h"

namespace {

void Convert(const std::string& rtf, TOutputFormat format, bool debug) {
  TRtfxXHTML converter;
  converter.OutputFormat = format;
  converter.DebugMode = debug;
  std::string page;
  try {
    page = converter.Convert(rtf);
  } catch (const ERtfxConversionError& error) {
    if (std::strcmp(error.what(), "ceUnknownCharacter") != 0) {
      std::fprintf(stderr, "unexpected failure: %s\n", error.what());
      std::abort();
    }
    return;
  }
  if (rtf.compare(0, 5, "{\\rtf") != 0) {
    // Text without the RTF header converts to nothing.
    if (!page.empty()) std::abort();
    return;
  }
  if (format != TOutputFormat::ofXHTML) return;
  const xmlcheck::Result check = xmlcheck::Check(page);
  if (!check.Ok) {
    std::fprintf(stderr, "page is not well-formed: %s at %zu\n%s\n", check.Error.c_str(),
                 check.Offset, page.c_str());
    std::abort();
  }
  for (const char c : page) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      std::fprintf(stderr, "page is not 7-bit\n");
      std::abort();
    }
  }
  // A link points only at a web or mail address, whatever the document says.
  for (const auto& element : check.Elements) {
    for (const auto& [attribute, value] : element.Attributes) {
      if (attribute != "href") continue;
      if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0 &&
          value.rfind("mailto:", 0) != 0) {
        std::fprintf(stderr, "link to %s\n", value.c_str());
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const bool debug = size > 0 && (data[0] & 1) != 0;
  Convert(input, TOutputFormat::ofXHTML, debug);
  Convert("{\\rtf1 " + input, TOutputFormat::ofXHTML, debug);
  Convert("{\\rtf1 " + input, TOutputFormat::ofHTMLText, false);
  return 0;
}
