// The run log's command line read back by the C runtime's documented rules: each argument comes
// back as it was, whatever its blanks, quotes and backslashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_log.h"
#include "text/text.h"

namespace {

// The arguments after the quoted program path, split as the C runtime splits them: 2n
// backslashes before a quote give n and the quote opens or closes, 2n + 1 give n and a
// literal quote, other backslashes stay as they are.
std::vector<std::u16string> SplitArguments(std::u16string_view line) {
  const size_t programEnd = line.find(u'"', 1);
  std::vector<std::u16string> arguments;
  size_t i = programEnd + 1;
  while (true) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i == line.size()) return arguments;
    std::u16string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == u'\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == u'"') {
        argument.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          argument += u'"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, u'\\');
        if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
          argument += line[i];
          ++i;
        }
      }
    }
    arguments.push_back(argument);
  }
}

TEST(CommandLineText, EveryArgumentComesBackAsItWas) {
  const std::vector<std::u16string> arguments = {
      u"i|0|C:\\Drivers\\Pkg",
      u"x|0|C:\\Drivers\\My Pkg\\",
      u"",
      u"\"",
      u"\\",
      u"a\\\"b",
      u"a\\\\\"b",
      u"a\\\\\\\"b c",
      u"tab\there",
      u"\\\\server\\share\\\\",
      u"end\\\\",
  };
  const std::u16string line = app::CommandLineText(u"C:\\Program Files\\lodestar64.exe", arguments);
  SCOPED_TRACE(text::ToUtf8(line));
  EXPECT_TRUE(line.starts_with(u"\"C:\\Program Files\\lodestar64.exe\""));
  EXPECT_EQ(SplitArguments(line), arguments);
}

}  // namespace
