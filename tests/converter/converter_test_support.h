// Helpers shared by the converter's tests: converting RTF with a message-window
// converter, the paragraph shapes of the body, and a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compose/converter/rtfx_component.h"
#include "tests/converter/xml_check.h"
#include "tests/support/temp_folder.h"

namespace convertertest {

inline const std::string kCrLf = "\r\n";

// The header the tests put before a body: Arial as font 0 (the default), Courier New as
// font 1, and the colours red (1) and blue (2).
inline const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
    "{\\f1\\fmodern\\fcharset0 Courier New;}}"
    "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n";

// "    <p>" paragraph holding the given inner text.
inline std::string P(const std::string& inner) {
  return "    <p>" + kCrLf + "      " + inner + kCrLf + "    </p>" + kCrLf;
}
inline std::string PAlign(const std::string& align, const std::string& inner) {
  return "    <p align=\"" + align + "\">" + kCrLf + "      " + inner + kCrLf + "    </p>" + kCrLf;
}
inline const std::string kEmptyP = "    <p>" + kCrLf + "    </p>" + kCrLf;
// A table of one row, its cells made by Td.
inline const std::string kTableOpen = "    <table border=\"1\">" + kCrLf + "      <tr>" + kCrLf;
inline const std::string kTableClose = "      </tr>" + kCrLf + "    </table>" + kCrLf;
inline const std::string kRowBreak = "      </tr>" + kCrLf + "      <tr>" + kCrLf;
inline std::string Td(const std::string& inner) {
  return "        <td>" + kCrLf + "          " + inner + kCrLf + "        </td>" + kCrLf;
}
// A list item's opening at the given depth (1 for the outermost list) and its text.
inline std::string Li(int depth, const std::string& inner) {
  return std::string(4 * depth + 2, ' ') + "<li>" + kCrLf + std::string(4 * depth + 4, ' ') +
         inner + kCrLf;
}
inline std::string LiEnd(int depth) {
  return std::string(4 * depth + 2, ' ') + "</li>" + kCrLf;
}
inline std::string ListTag(int depth, const std::string& tag) {
  return std::string(4 * depth, ' ') + tag + kCrLf;
}
inline std::string Span(const std::string& style, const std::string& inner,
                        const std::string& indent = "      ") {
  return "<span style=" + kCrLf + indent + "\"" + style + "\">" + inner + "</span>";
}
inline const std::string kArial = "font-family:Arial,Helvetica,sans-serif;";
inline const std::string kCourier = "font-family:Courier,monospace;";

struct LogLine {
  TLogLevel Level;
  std::string Text;
};

// A converter set up as on the message window, recording what it logs.
class RecordingConverter : public TRtfxXHTML {
 public:
  RecordingConverter() {
    OnLog = [this](TRtfxXHTMLBase&, TLogLevel level, const std::string& text) {
      Logged.push_back({level, text});
    };
  }
  bool HasLogged(TLogLevel level, const std::string& text) const {
    for (const auto& line : Logged) {
      if (line.Level == level && line.Text == text) return true;
    }
    return false;
  }
  int CountLogged(const std::string& text) const {
    int n = 0;
    for (const auto& line : Logged) n += line.Text == text ? 1 : 0;
    return n;
  }
  std::vector<LogLine> Logged;
};

// The body alone (no page frame) for kHeader + body + "}".
inline std::string ConvertBody(const std::string& body) {
  TRtfxXHTML converter;
  converter.AddOuterHTML = false;
  return converter.Convert(kHeader + body + "}");
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

using ::TempFolder;

// Every element name the converter may write in a page.
inline bool OnlyConverterElements(const xmlcheck::Result& result, std::string* offender) {
  static const std::vector<std::string> allowed = {
      "html", "head", "title", "meta", "link",   "style", "body", "p",     "ul", "ol", "li",
      "span", "b",    "i",     "u",    "strike", "a",     "br",   "table", "tr", "td"};
  for (const auto& element : result.Elements) {
    bool known = false;
    for (const auto& name : allowed) known = known || element.Name == name;
    if (!known) {
      *offender = element.Name;
      return false;
    }
    for (const auto& [attribute, value] : element.Attributes) {
      if (attribute != "style" && attribute != "align" && attribute != "href" &&
          attribute != "xmlns" && attribute != "http-equiv" && attribute != "name" &&
          attribute != "content" && attribute != "type" && attribute != "rel" &&
          attribute != "border") {
        *offender = element.Name + " " + attribute;
        return false;
      }
    }
  }
  return true;
}

}  // namespace convertertest
