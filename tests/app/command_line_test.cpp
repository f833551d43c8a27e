#include "app/command_line.h"

#include <gtest/gtest.h>

#include "text/text.h"

namespace {

struct CommandLineCase {
  std::vector<std::u16string> arguments;
  bool valid;
  bool install;
  bool uninstall;
  std::u16string packageDir;
};

class CommandLineTable : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, ParsesLikeTheFrameworkWalk) {
  const CommandLineCase& c = GetParam();
  CDriverCommandLineInfo info;
  ParseCommandLine(c.arguments, info);
  EXPECT_EQ(info.mValid, c.valid);
  EXPECT_EQ(info.mInstall, c.install);
  EXPECT_EQ(info.mUninstall, c.uninstall);
  EXPECT_EQ(text::ToUtf8(info.GetPackageDir()), text::ToUtf8(c.packageDir));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, CommandLineTable,
    testing::Values(
        // valid install, remove and install with a folder
        CommandLineCase{{u"i"}, true, true, false, u""},
        CommandLineCase{{u"/X"}, true, false, true, u""},
        CommandLineCase{{u"-i|0|D:\\drivers\\modem"}, true, true, false, u"D:\\drivers\\modem"},
        // both operations, an unknown switch, one field that is no switch
        CommandLineCase{{u"i", u"x"}, false, true, true, u""},
        CommandLineCase{{u"i", u"i"}, true, true, false, u""},
        CommandLineCase{{u"i", u"q"}, false, true, false, u""},
        CommandLineCase{{u"ix"}, false, false, false, u""},
        // doubled separators yield no empty field; the last argument decides the folder
        CommandLineCase{{u"i||D:\\drivers"}, true, true, false, u""},
        CommandLineCase{{u"i|0|D:\\drivers", u"i"}, true, true, false, u""},
        // only one leading "-" is removed
        CommandLineCase{{u"--i"}, false, false, false, u""},
        // no argument at all
        CommandLineCase{{}, false, false, false, u""},
        // an unknown argument before or after a valid one
        CommandLineCase{{u"q", u"i"}, false, true, false, u""},
        // letter case and prefixes
        CommandLineCase{{u"I"}, true, true, false, u""},
        CommandLineCase{{u"-x"}, true, false, true, u""},
        // leading, trailing and doubled separators; fields after the third are ignored
        CommandLineCase{{u"|i|a||C:\\Pkg dir|extra|"}, true, true, false, u"C:\\Pkg dir"},
        // the third field is kept unchanged, blanks included
        CommandLineCase{{u"x|0|  C:\\Pkg  "}, true, false, true, u"  C:\\Pkg  "},
        // an argument that is empty after its "-" or "/", or only separators
        CommandLineCase{{u"/"}, false, false, false, u""},
        CommandLineCase{{u"i", u"-"}, false, true, false, u""},
        CommandLineCase{{u"||"}, false, false, false, u""},
        CommandLineCase{{u""}, false, false, false, u""}));

TEST(CommandLine, VerdictIsWrittenOnlyForTheLastArgument) {
  CDriverCommandLineInfo info;
  info.ParseParam(u"i", true, false);
  EXPECT_FALSE(info.mValid);
  EXPECT_TRUE(info.IsValid());
  info.ParseParam(u"x", true, true);
  EXPECT_FALSE(info.mValid);
}

}  // namespace
