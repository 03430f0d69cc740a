#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tools/htmltotxt/html_to_text.h"

extern char** environ;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Runs HTMLtoTXT with these arguments and returns its exit status.
// Starts the program; its process id, or -1.
pid_t StartProgram(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {HTMLTOTXT_PROGRAM};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, HTMLTOTXT_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  return pid;
}

int RunProgram(const std::vector<std::string>& arguments) {
  const pid_t pid = StartProgram(arguments);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

// ---------------------------------------------------------------------------------------
// The conversion

struct ConversionCase {
  const char* name;
  const char* html;
  std::string text;
};

void PrintTo(const ConversionCase& c, std::ostream* out) {
  *out << c.name;
}

class HtmlToTextTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(HtmlToTextTest, GivesTheReadableText) {
  EXPECT_EQ(HtmlToText(GetParam().html), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, HtmlToTextTest,
    ::testing::Values(
        ConversionCase{"Empty", "", ""},
        ConversionCase{"OnlyHead", "<html><head><title>T</title></head><body> </body></html>", ""},
        ConversionCase{"WhiteSpaceCollapses", "<p>  one\n\t two   three </p>",
                       Lines({"one two three"})},
        ConversionCase{"ParagraphsAndBreaks", "<p>a</p><p>b<br>c<br><br>d</p>",
                       Lines({"a", "", "b", "c", "", "d"})},
        ConversionCase{"ManyBreaksGiveOneEmptyLine", "a<br><br><br><br>b", Lines({"a", "", "b"})},
        ConversionCase{"ScriptsAndStylesLeftOut",
                       "<style>p{color:red}</style><p>seen</p><script>var x = 1;</script>",
                       Lines({"seen"})},
        ConversionCase{"CommentsLeftOut", "a<!-- hidden -->b", Lines({"ab"})},
        ConversionCase{"EntitiesDecoded", "<p>Tom &amp; Jerry &lt;3 &eacute;&#8364;&#x41;</p>",
                       Lines({"Tom & Jerry <3 \xC3\xA9\xE2\x82\xAC"
                              "A"})},
        ConversionCase{"NoBreakSpacesKept", "a&nbsp;&nbsp;&nbsp;b", Lines({"a   b"})},
        ConversionCase{"LinkTargetAfterText", "<a href=\"https://x.org/a\">here</a>",
                       Lines({"here <https://x.org/a>"})},
        ConversionCase{"LinkWhoseTextIsItsTarget", "<a href=\"https://x.org/\">https://x.org/</a>",
                       Lines({"https://x.org/"})},
        ConversionCase{"MailLinkWithoutScheme", "<a href=\"MAILTO:a@x.org\">Ann</a>",
                       Lines({"Ann <a@x.org>"})},
        ConversionCase{"AnchorsAndScriptsHaveNoTarget",
                       "<a href=\"#top\">Top</a> <a href=\"javascript:go()\">Go</a>",
                       Lines({"Top Go"})},
        ConversionCase{"ImageAlternativeText", "<img src=\"x.png\" alt=\" Logo \"><img src=\"y\">",
                       Lines({"[Logo]"})},
        ConversionCase{"BulletsAndNumbers",
                       "<ul><li>a</li><li>b</li></ul><ol start=\"7\"><li>c</li><li>d</li></ol>",
                       Lines({"* a", "* b", "", "7. c", "8. d"})},
        ConversionCase{"NestedListIndented", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>",
                       Lines({"* a", "   * b", "* c"})},
        ConversionCase{"TableRowsAndCells",
                       "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td></td></tr></table>",
                       Lines({"a\tb", "c"})},
        ConversionCase{"QuotesPrefixed", "<blockquote>a<blockquote>b</blockquote></blockquote>",
                       Lines({"> a", "", "> > b"})},
        ConversionCase{"PreformattedKeepsBlanks", "<pre>\n a  b\n\n  c</pre>after",
                       Lines({" a  b", "", "  c", "", "after"})},
        ConversionCase{"RuleBetweenTexts", "a<hr>b",
                       Lines({"a", "----------------------------------------", "b"})},
        ConversionCase{"BrokenMarkupStillReads", "<p>one<p>two<div><b>three</i></div",
                       Lines({"one", "", "two", "", "three"})}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

TEST(HtmlBytesTest, TextThatIsNoUtf8IsConvertedFromItsCharset) {
  EXPECT_EQ(HtmlBytesToUtf8("plain \xC3\xA9"), "plain \xC3\xA9");
  // Declared: ISO-8859-7 (Greek alpha), whatever the letter case of the declaration.
  EXPECT_EQ(HtmlBytesToUtf8("<meta CHARSET=\"ISO-8859-7\">\xE1"),
            "<meta CHARSET=\"ISO-8859-7\">\xCE\xB1");
  // Undeclared, unknown or wrongly declared: Windows-1252.
  EXPECT_EQ(HtmlBytesToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(HtmlBytesToUtf8("<meta charset=no-such-set>\xE9"),
            "<meta charset=no-such-set>\xC3\xA9");
  EXPECT_EQ(HtmlBytesToUtf8("<meta charset=utf-8>\xE9"), "<meta charset=utf-8>\xC3\xA9");
  // Labels the system's converter does not know by that name, as Outlook and others write
  // them into files stored before the store converted HTML to UTF-8.
  EXPECT_EQ(HtmlBytesToUtf8("<meta charset=\"ks_c_5601-1987\">\xBE\xC8\xB3\xE7"),
            "<meta charset=\"ks_c_5601-1987\">안녕");
  EXPECT_EQ(HtmlBytesToUtf8("<meta charset=x-sjis>\x82\xB1\x82\xF1"), "<meta charset=x-sjis>こん");
}

TEST(StripTagsTest, PlainTextWithoutParsing) {
  EXPECT_EQ(StripTags("<html><head><style>p{}</style><script>x<y</script></head>"
                      "<body><p>Tom &amp; Jerry</p><!-- <p>no</p> -->a<br>b</body>"),
            Lines({"Tom & Jerry", "a", "b"}));
  EXPECT_EQ(StripTags("text <unclosed"), Lines({"text"}));
}

// Hostile shapes give a text within the bound, the input's tail included or noted as cut,
// in time linear in the input: 360 KB of nested lists once made a 600 MB text.
TEST(HtmlToTextBoundsTest, NestingAndRepeatsStayWithinTheBound) {
  auto repeat = [](std::string_view piece, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += piece;
    return text;
  };
  const struct {
    const char* name;
    std::string html;
    bool cut;
  } cases[] = {
      {"nested lists 360 KB", repeat("<ul><li>level", 360 * 1024), false},
      {"nested quotes 360 KB", repeat("<blockquote>q", 360 * 1024), false},
      {"rules", repeat("<hr>", 200 * 1024), true},
      {"line breaks in deep lists", repeat("<ul><li>", 64) + repeat("<br>x", 200 * 1024), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = HtmlToText(c.html);
    EXPECT_LE(text.size(), TextLimit(c.html.size()));
    EXPECT_EQ(text.find("[The rest of the text is left out.]") != std::string::npos, c.cut);
    // No line is indented or quoted beyond the caps.
    std::size_t longest_prefix = 0;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find("\r\n", start);
      const std::string_view line = std::string_view(text).substr(start, end - start);
      const std::size_t prefix = line.find_first_not_of(" >");
      if (prefix != std::string_view::npos) longest_prefix = std::max(longest_prefix, prefix);
      start = end + 2;
    }
    EXPECT_LE(longest_prefix, 8u * 3u + 16u * 2u);
    const std::string stripped = StripTags(c.html);
    EXPECT_LE(stripped.size(), TextLimit(c.html.size()));
  }
  // The deepest list items keep their place under the eighth level.
  const std::string deep = HtmlToText(repeat("<ul><li>x", 10 * 9));
  EXPECT_EQ(deep.rfind(Lines({"* x", "   * x", "      * x"}), 0), 0u) << deep;
  const std::string deepest = std::string(24, ' ') + "* x\r\n";
  EXPECT_NE(deep.find(deepest + deepest), std::string::npos) << deep;
  EXPECT_EQ(deep.find(" " + deepest), std::string::npos) << deep;
  EXPECT_EQ(HtmlToText("<blockquote><blockquote>deep</blockquote></blockquote>"),
            Lines({"> > deep"}));
}

// The parser's time grows with the square of the nesting: nesting no mail needs is found by
// a scan of the tags, and such a document gets the stripped text without being parsed.
TEST(HtmlToTextBoundsTest, ContainerDepthIsFoundWithoutParsing) {
  const struct {
    const char* html;
    std::size_t depth;
  } cases[] = {
      {"<p>no containers</p>", 0},
      {"<ul><li><ul><li>x", 2},
      {"<DIV class=a><div></div><div/>", 2},
      {"<table><tr><td><table\n><tr><td>x</td></tr></table></td></tr></table><table>", 2},
      {"<ullage><divan><tables>", 0},
      {"</ul></blockquote><blockquote>", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ContainerDepth(c.html), c.depth) << c.html;
  std::string deep;
  for (std::size_t i = 0; i <= kMaxParsedDepth; ++i) deep += "<div>";
  deep += "<p>inner text</p>";
  EXPECT_EQ(HtmlToText(deep), StripTags(deep));
  EXPECT_EQ(HtmlToText(deep), Lines({"inner text"}));
}

// ---------------------------------------------------------------------------------------
// The program

class HtmlToTxtProgramTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HtmlToTxtProgramTest, WritesTheTextBesideTheBody) {
  TempFolder folder;
  const std::string fixture = std::string(TORVANE_TEST_DATA) + "/html/" + GetParam();
  // Blanks in the paths: the program takes them as single arguments.
  const std::string body = folder / "A1 B2.htm";
  WriteFile(body, ReadFile(fixture + ".htm"));
  ASSERT_EQ(RunProgram({body, folder / "A1 B2.txt"}), 0);
  EXPECT_EQ(ReadFile(folder / "A1 B2.txt"), ReadFile(fixture + ".txt"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HtmlToTxtProgramTest,
                         ::testing::Values("newsletter", "reply_quote", "windows1251",
                                           "latin1_undeclared"));

TEST(HtmlToTxtProgramErrorsTest, ExitStatusTellsWhatFailed) {
  TempFolder folder;
  EXPECT_EQ(RunProgram({}), 1);
  EXPECT_EQ(RunProgram({folder / "a.htm"}), 1);
  EXPECT_EQ(RunProgram({folder / "missing.htm", folder / "missing.txt"}), 2);
  EXPECT_FALSE(std::filesystem::exists(folder / "missing.txt"));
  WriteFile(folder / "a.htm", "<p>x</p>");
  EXPECT_EQ(RunProgram({folder / "a.htm", folder / "no-folder/a.txt"}), 3);
}

TEST(HtmlToTxtProgramErrorsTest, ReplacesAnEarlierText) {
  TempFolder folder;
  WriteFile(folder / "a.htm", "<p>new</p>");
  WriteFile(folder / "a.txt", "old text that is longer");
  EXPECT_EQ(RunProgram({folder / "a.htm", folder / "a.txt"}), 0);
  EXPECT_EQ(ReadFile(folder / "a.txt"), Lines({"new"}));
}

TEST(HtmlToTxtProgramErrorsTest, HostileNestingGivesTheStrippedText) {
  // A hundred thousand unclosed formatting tags drive the parser's memory far beyond the
  // document's size; the program stays within its bounds and still writes the text.
  TempFolder folder;
  std::string html;
  for (int i = 0; i < 100000; ++i) html += "<b>";
  html += "deep";
  WriteFile(folder / "a.htm", html);
  EXPECT_EQ(RunProgram({folder / "a.htm", folder / "a.txt"}), 0);
  EXPECT_EQ(ReadFile(folder / "a.txt"), Lines({"deep"}));
}

// Several pairs: every pair is converted whatever befalls the others, and the status is
// the worst of them (a body that cannot be read 2, a text that cannot be written 3).
struct SeveralPairsCase {
  const char* name;
  std::vector<const char*> bodies;  // "good", "hostile", "missing", "unwritable"
  int status;
};

void PrintTo(const SeveralPairsCase& c, std::ostream* out) {
  *out << c.name;
}

class HtmlToTxtSeveralPairsTest : public ::testing::TestWithParam<SeveralPairsCase> {};

TEST_P(HtmlToTxtSeveralPairsTest, ConvertsEveryPair) {
  TempFolder folder;
  std::vector<std::string> arguments;
  std::string hostile;
  for (int i = 0; i < 100000; ++i) hostile += "<b>";
  hostile += "deep";
  const std::vector<const char*>& bodies = GetParam().bodies;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const std::string kind = bodies[i];
    const std::string base = folder / ("m" + std::to_string(i));
    if (kind == "good" || kind == "unwritable") {
      WriteFile(base + ".htm", "<p>text " + std::to_string(i) + "</p>");
    }
    if (kind == "hostile") WriteFile(base + ".htm", hostile);
    arguments.push_back(base + ".htm");
    arguments.push_back(kind == "unwritable" ? folder / "no-folder/m.txt" : base + ".txt");
  }
  EXPECT_EQ(RunProgram(arguments), GetParam().status);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const std::string kind = bodies[i];
    const std::string text = folder / ("m" + std::to_string(i) + ".txt");
    if (kind == "good") {
      EXPECT_EQ(ReadFile(text), Lines({("text " + std::to_string(i)).c_str()})) << i;
    } else if (kind == "hostile") {
      EXPECT_EQ(ReadFile(text), Lines({"deep"})) << i;
    } else {
      EXPECT_FALSE(std::filesystem::exists(text)) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, HtmlToTxtSeveralPairsTest,
    ::testing::Values(
        SeveralPairsCase{"AllGood", {"good", "good", "good"}, 0},
        SeveralPairsCase{"MissingBodyBetweenGoodOnes", {"good", "missing", "good"}, 2},
        // The parser left behind by a hostile body must not end the run.
        SeveralPairsCase{"HostileBodyBeforeGoodOnes", {"hostile", "good", "good"}, 0},
        SeveralPairsCase{"WorstFailureCounts", {"missing", "unwritable", "good", "missing"}, 3}),
    [](const ::testing::TestParamInfo<SeveralPairsCase>& info) { return info.param.name; });

// The process ids of a process's children ("" when it has none).
std::string ChildrenOf(pid_t pid) {
  const std::string id = std::to_string(pid);
  return ReadFile("/proc/" + id + "/task/" + id + "/children");
}

TEST(HtmlToTxtSeveralPairsErrorsTest, APairWhoseProcessIsKilledGetsItsTagsStrippedAndTheOthersGo) {
  TempFolder folder;
  // The first body is a pipe: the process of the first pair waits to read it and is
  // killed meanwhile, as a parser that runs out of memory would be.
  const std::string pipe = folder / "a.htm";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  WriteFile(folder / "b.htm", "<p>second</p>");
  const pid_t program = StartProgram({pipe, folder / "a.txt", folder / "b.htm", folder / "b.txt"});
  ASSERT_GT(program, 0);
  std::string first;
  ASSERT_TRUE(torvane_test::WaitUntil([&] { return !(first = ChildrenOf(program)).empty(); }));
  ASSERT_EQ(::kill(std::stoi(first), SIGKILL), 0);
  // The stripped text is made by a process of its own, which reads the body again: the
  // pipe is written once that process waits for it.
  int writer = -1;
  const bool reader_waits = torvane_test::WaitUntil([&] {
    const std::string now = ChildrenOf(program);
    if (now.empty() || now == first) return false;
    writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    return writer >= 0;
  });
  const std::string html = "<p>Hello <b>you</b></p>";
  if (reader_waits) {
    EXPECT_EQ(::write(writer, html.data(), html.size()), static_cast<ssize_t>(html.size()));
    ::close(writer);
  } else {
    ::kill(program, SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_TRUE(reader_waits);
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(ReadFile(folder / "a.txt"), StripTags(html));
  EXPECT_EQ(ReadFile(folder / "b.txt"), Lines({"second"}));
}

TEST(HtmlToTxtSeveralPairsErrorsTest, AnUnpairedArgumentConvertsNothing) {
  TempFolder folder;
  WriteFile(folder / "a.htm", "<p>x</p>");
  EXPECT_EQ(RunProgram({folder / "a.htm", folder / "a.txt", folder / "b.htm"}), 1);
  EXPECT_FALSE(std::filesystem::exists(folder / "a.txt"));
}

}  // namespace
