#include <gtest/gtest.h>

#include "on_machine.h"
#include "platform/handles.h"
#include "platform/port.h"
#include "platform/sim/machine.h"
#include "support/encodings.h"
#include "support/machine_files.h"

namespace {

using namespace port;

struct InfCase {
  const char* name;
  std::string bytes;
  DWORD error;       // 0: opens
  DWORD error_line;  // for errors
};

TEST(Inf, OpenErrorsAsWindowsReportsThem) {
  const InfCase cases[] = {
      {"empty", "", ERROR_FILE_INVALID, 0},
      {"no version", "[Strings]\r\nA=1\r\n", ERROR_WRONG_INF_STYLE, 0},
      {"no signature", "[Version]\r\nClass=Modem\r\n", ERROR_WRONG_INF_STYLE, 0},
      {"bad signature", "[Version]\r\nSignature=\"$Bogus$\"\r\n", ERROR_WRONG_INF_STYLE, 0},
      {"text before a section", "; c\r\nClass=Modem\r\n[Version]\r\n", ERROR_EXPECTED_SECTION_NAME,
       2},
      // Passed over when the file has a [Strings] section, wherever it stands.
      {"text before a section, with strings",
       "Class=Bad\r\n[Version]\r\nSignature=$Chicago$\r\n[strings]\r\n", 0, 0},
      {"text and no section", "Signature=$Chicago$\r\nClass=Modem\r\n", ERROR_WRONG_INF_STYLE, 0},
      {"comments and no section", "; only a comment\r\n", ERROR_WRONG_INF_STYLE, 0},
      {"section not closed", "[Version]\r\nSignature=$Chicago$\r\n[Strings\r\n",
       ERROR_BAD_SECTION_NAME_LINE, 3},
      {"chicago, unquoted", "[Version]\r\nSignature=$CHICAGO$\r\n", 0, 0},
      {"windows 95, LF only", "[version]\nsignature=\"$Windows 95$\"\n", 0, 0},
      // Blanks inside the brackets belong to the name: no [Version] section, no signature.
      {"blanks around the section name", "[ Version ]\r\nSignature=\"$Windows NT$\"\r\n",
       ERROR_WRONG_INF_STYLE, 0},
      {"blank before the closing bracket", "[Version ]\r\nSignature=$Chicago$\r\n",
       ERROR_WRONG_INF_STYLE, 0},
  };
  for (const InfCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine;
    machine.files.emplace_back(u"C:\\x.inf", FileOf(c.bytes));
    sim::MachineScope scope(machine);
    DWORD line = 77;
    UniqueInf inf(SetupOpenInfFileW(u"C:\\x.inf", nullptr, INF_STYLE_WIN4, &line));
    if (c.error == 0) {
      EXPECT_TRUE(inf.Valid());
      EXPECT_EQ(line, 77u);
    } else {
      EXPECT_FALSE(inf.Valid());
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(line, c.error_line);
    }
  }
  sim::Machine machine;
  sim::MachineScope scope(machine);
  EXPECT_EQ(SetupOpenInfFileW(u"C:\\Windows\\x.inf", nullptr, INF_STYLE_WIN4, nullptr),
            InvalidHandle());
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);  // no C:\Windows on an empty machine
  machine.files.emplace_back(u"C:\\Windows\\other.txt", FileOf(""));
  SetupOpenInfFileW(u"C:\\Windows\\x.inf", nullptr, INF_STYLE_WIN4, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Opens the bytes as an INF file on a fresh machine and returns the Class line of [Version]. A
// step that fails gives a marker in angle brackets instead, so a test can tell a missing line from
// an empty one. inf is declared after the scope and is therefore closed while the machine is still
// in place.
std::u16string ClassOf(const std::string& bytes, sim::System system = {}) {
  sim::Machine machine;
  machine.system = system;
  machine.files.emplace_back(u"C:\\x.inf", FileOf(bytes));
  sim::MachineScope scope(machine);
  UniqueInf inf(SetupOpenInfFileW(u"C:\\x.inf", nullptr, INF_STYLE_WIN4, nullptr));
  if (!inf.Valid()) return u"<open failed>";
  INFCONTEXT context{};
  if (!SetupFindFirstLineW(inf.Get(), u"Version", u"Class", &context)) return u"<no line>";
  // Has to hold the longest line the tests produce, 5000 characters, with its closing zero.
  std::u16string buffer(8192, u'\0');
  DWORD size = 0;
  if (!SetupGetLineTextW(&context, nullptr, nullptr, nullptr, buffer.data(), 8192, &size)) {
    return u"<text>";
  }
  // Going through c_str() ends the string at the first zero and drops the unused rest of the
  // buffer.
  return buffer.c_str();
}

TEST(Inf, ReadsEveryEncodingAndCleansTheLine) {
  const std::u16string text =
      u"[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=%cls% ; trailing comment\r\n"
      u"[Strings]\r\ncls=\"Modem\"\r\n";
  // The text is plain ASCII, so narrowing each UTF-16 unit to one byte loses nothing.
  std::string ansi(text.begin(), text.end());
  EXPECT_EQ(ClassOf(ansi), u"Modem");
  EXPECT_EQ(ClassOf("\xEF\xBB\xBF" + ansi), u"Modem");
  EXPECT_EQ(ClassOf(Utf16LeBytes(text, ByteOrderMark::kWith)), u"Modem");
  // With no byte order mark, UTF-16 has to be recognised from the bytes themselves.
  EXPECT_EQ(ClassOf(Utf16LeBytes(text, ByteOrderMark::kWithout)), u"Modem");
  // A doubled quotation mark inside quotes stands for one, and the spaces around "=" and "," are
  // dropped.
  EXPECT_EQ(ClassOf("[Version]\r\nSignature=$Chicago$\r\nCLASS = \"Net\"\"x\" , b\r\n"),
            u"Net\"x,b");
  EXPECT_EQ(ClassOf("[Version]\r\nSignature=$Chicago$\r\n"), u"<no line>");
}

// Wine 8 answers as it does where it differs from Windows (measured under Wine 8.0), and
// Windows before Vista cuts fields as Wine does.
TEST(Inf, FieldLengthAndMissingSectionsByPlatform) {
  sim::System windows;
  sim::System wine;
  wine.behaves_like = sim::Platform::kWine8;
  // Version 5.1 lies before Vista, which is 6.0, so the shorter limit applies.
  sim::System xp;
  xp.windows_major = 5;
  xp.windows_minor = 1;
  // Makes a first field of exactly length characters, the last five being "Modem", so length must
  // be at least 5. A second field of 600 characters follows the comma.
  auto classLine = [](size_t length) {
    return "[Version]\r\nSignature=$Chicago$\r\nClass=" + std::string(length - 5, 'A') + "Modem, " +
           std::string(600, 'B') + "\r\n";
  };
  auto classLength = [&](size_t length, const sim::System& system) {
    return ClassOf(classLine(length), system).size();
  };
  // Each field is cut on its own; the second one is 600 characters.
  EXPECT_EQ(classLength(511, windows), 511u + 1 + 600);
  EXPECT_EQ(classLength(4095, windows), 4095u + 1 + 600);
  // One character more than the line above gives the same result, which places the limit at 4095.
  EXPECT_EQ(classLength(4096, windows), 4095u + 1 + 600);
  // The second field is over the Wine limit too, so it drops from 600 to 511 even where the first
  // one fits.
  EXPECT_EQ(classLength(511, wine), 511u + 1 + 511);
  EXPECT_EQ(classLength(512, wine), 511u + 1 + 511);
  EXPECT_EQ(classLength(600, xp), 511u + 1 + 511);
  // The cut takes the end of the field and keeps its front.
  EXPECT_EQ(ClassOf(classLine(600), wine).substr(0, 6), u"AAAAAA");
  // One string of [Strings] is cut at 511 characters everywhere. Wine cuts a field as written,
  // before its tokens are replaced, so replacing makes it longer; Windows cuts both ways.
  auto substituted = [](const std::string& field, size_t aLength) {
    return "[Version]\r\nSignature=$Chicago$\r\nClass=" + field +
           "\r\n[Strings]\r\na=" + std::string(aLength, 'A') + "\r\nb=" + std::string(600, 'B') +
           "\r\n";
  };
  const std::string twoStrings = substituted("%a%%b%", 600);
  // Both strings are 600 long and are cut to 511 each, and 511 + 511 = 1022 is below the field
  // limit of 4095.
  EXPECT_EQ(ClassOf(twoStrings, windows).size(), 1022u);
  EXPECT_EQ(ClassOf(twoStrings, wine).size(), 1022u);
  // As written, the field is 300 + 3 + 300 = 603 characters, over the Wine limit of 511. Windows
  // keeps it all, and replacing %a% by ten characters gives 610.
  const std::string longAsWritten =
      substituted(std::string(300, 'X') + "%a%" + std::string(300, 'Y'), 10);
  EXPECT_EQ(ClassOf(longAsWritten, windows).size(), 610u);
  // The 511 characters Wine keeps are 300 X, the 3 of %a% and 208 Y; the reference then grows from
  // 3 to 10.
  EXPECT_EQ(ClassOf(longAsWritten, wine).size(), 518u);  // 300 + 10 + 208
  // Ten references are only 30 characters as written, so Wine cuts nothing and returns 10 * 500 =
  // 5000. Windows also cuts after replacing and stops at 4095.
  std::string tenStrings;
  for (int i = 0; i < 10; ++i) tenStrings += "%a%";
  EXPECT_EQ(ClassOf(substituted(tenStrings, 500), windows).size(), 4095u);
  EXPECT_EQ(ClassOf(substituted(tenStrings, 500), wine).size(), 5000u);

  const InfCase cases[] = {
      {"text and no section", "\r\nSignature=$Chicago$\r\nClass=Modem\r\n",
       ERROR_EXPECTED_SECTION_NAME, 2},
      {"comments and no section", "; only a comment\r\n", ERROR_WRONG_INF_STYLE, 0},
      {"text before a section, with strings",
       "Class=Bad\r\n[Version]\r\nSignature=$Chicago$\r\n[Strings]\r\n", 0, 0},
  };
  for (const InfCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine;
    machine.system = wine;
    machine.files.emplace_back(u"C:\\x.inf", FileOf(c.bytes));
    sim::MachineScope scope(machine);
    DWORD line = 77;
    UniqueInf inf(SetupOpenInfFileW(u"C:\\x.inf", nullptr, INF_STYLE_WIN4, &line));
    EXPECT_EQ(inf.Valid(), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(line, c.error_line);
    }
  }
}

// %key% substitution from [Strings] and continued lines, as a table of Class values.
TEST(Inf, SubstitutesStringKeysAndJoinsContinuedLines) {
  struct Case {
    const char* class_line;  // the text after "Class="
    const char* strings;     // the lines of [Strings]
    const char16_t* expected;
  };
  const Case cases[] = {
      {"%CLS%", "cls=Modem", u"Modem"},                // keys compare without case
      {"a%cls%b%cls%", "cls=Modem", u"aModembModem"},  // every reference
      {"%cls%, \"%cls%\"", "cls=Modem", u"Modem,Modem"},
      {"100%%", "", u"100%"},                        // %% is one percent sign
      {"%unknown% x", "cls=Modem", u"%unknown% x"},  // unknown keys stay as written
      {"%cls", "cls=Modem", u"%cls"},                // no closing percent sign
      {"%cls%", "cls=One\r\nCLS=\"Two\"", u"Two"},   // the last definition counts
      {"Mo\\\r\n  dem", "", u"Modem"},               // a continued line is joined
      {"%c\\\r\nls%", "cls=Modem", u"Modem"},        // also inside a reference
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.class_line);
    EXPECT_EQ(ClassOf(std::string("[Version]\r\nSignature=$Chicago$\r\nClass=") + c.class_line +
                      "\r\n[Strings]\r\n" + c.strings + "\r\n"),
              c.expected);
  }
  // A continued line that ends the file is kept.
  EXPECT_EQ(ClassOf("[Version]\r\nSignature=$Chicago$\r\nClass=Mo\\\r\ndem\\"), u"Modem");
}

TEST(Inf, LineTextSizesFollowTheBufferRules) {
  sim::Machine machine;
  machine.files.emplace_back(u"C:\\x.inf",
                             FileOf("[Version]\r\nSignature=$Chicago$\r\nClass=Modem\r\n"));
  sim::MachineScope scope(machine);
  UniqueInf inf(SetupOpenInfFileW(u"C:\\x.inf", nullptr, INF_STYLE_WIN4, nullptr));
  ASSERT_TRUE(inf.Valid());
  INFCONTEXT context{};
  // Section and key are found without regard to case.
  ASSERT_TRUE(SetupFindFirstLineW(inf.Get(), u"version", u"class", &context));
  DWORD size = 0;
  // A null buffer of size 0 only asks for the size and succeeds. The answer is 6: the five
  // characters of "Modem" and the closing zero.
  EXPECT_TRUE(SetupGetLineTextW(&context, nullptr, nullptr, nullptr, nullptr, 0, &size));
  EXPECT_EQ(size, 6u);
  char16_t small[2] = {u'?', u'?'};
  // Set back to 0 so that the 6 expected below has to come from the failing call, which still
  // reports the size it needs.
  size = 0;
  EXPECT_FALSE(SetupGetLineTextW(&context, nullptr, nullptr, nullptr, small, 2, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 6u);
  char16_t exact[6];
  // With a null context the line is named by INF handle, section and key instead. Six characters
  // are just enough, so the closing zero must be counted once and not twice.
  EXPECT_TRUE(SetupGetLineTextW(nullptr, inf.Get(), u"Version", u"Class", exact, 6, &size));
  EXPECT_EQ(std::u16string(exact), u"Modem");
  // A null key asks for the first line of the section whatever its key; a section that does not
  // exist gives the same code as a missing line.
  EXPECT_FALSE(SetupFindFirstLineW(inf.Get(), u"Nothing", nullptr, &context));
  EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);
}

}  // namespace
