#include "text/format.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "text/text.h"

namespace {

TEST(Format, PrintfConventionsOfTheMessages) {
  EXPECT_EQ(textfmt::Format("<rlb>oemName=%ws\n", std::u16string(u"Halvora")),
            "<rlb>oemName=Halvora\n");
  EXPECT_EQ(textfmt::Format("[%02d:%02d:%02d.%03d] %s (%d files) WOW64-%d\n", 9, 5, 7, 42,
                            "=== Start of Scanning ===", 0, 1),
            "[09:05:07.042] === Start of Scanning === (0 files) WOW64-1\n");
  EXPECT_EQ(textfmt::Format("0x%X 0x%08X %u %d", 0xE0000235u, 0x7Bu, 4294967295u, -5),
            "0xE0000235 0x0000007B 4294967295 -5");
  EXPECT_EQ(textfmt::Format("%x%%", 255), "ff%");
  EXPECT_EQ(text::ToUtf8(textfmt::FormatW(u"Rescanning %u", 12u)), "Rescanning 12");
}

// The C library's printf is the reference for every conversion, flag and width the formatter
// takes; the format must be a literal for both.
#define EXPECT_FORMATTED_AS_PRINTF(...)                             \
  do {                                                              \
    char expected[256];                                             \
    std::snprintf(expected, sizeof expected, __VA_ARGS__);          \
    EXPECT_EQ(textfmt::Format(__VA_ARGS__), std::string(expected)); \
  } while (false)

TEST(Format, ConversionsFlagsAndWidthsAsPrintf) {
  EXPECT_FORMATTED_AS_PRINTF("%d|%d|%d|%d", 0, -5, 2147483647, -2147483647 - 1);
  EXPECT_FORMATTED_AS_PRINTF("%5d|%-5d|%05d|%05d|%-4d|", 42, 42, 42, -42, -3);
  EXPECT_FORMATTED_AS_PRINTF("%010d|%3d|%1d|%2d", -1, 12345, -7, 9);
  EXPECT_FORMATTED_AS_PRINTF("%u|%u|%x|%X|%08X|%-8x|%2x|%x", 0u, 4294967295u, 0u, 0xABCDEFu, 0x7Bu,
                             255u, 0x1234u, 0xFEDCBA98u);
  EXPECT_FORMATTED_AS_PRINTF("%s|%3s|%-3s|%1s|%-6s|", "", "ab", "ab", "abc", "x");
  EXPECT_FORMATTED_AS_PRINTF("%c%c|%3c|%-3c|", 'A', 'z', 'q', 'r');
  EXPECT_FORMATTED_AS_PRINTF("100%% %s %%%d", "done", 7);
  // The zero flag pads text with blanks, as the C library does.
  EXPECT_EQ(textfmt::Format("[%03s]", "x"), "[  x]");
  // Every size prefix of the other width: %ws and %ls in an 8-bit format, %hs in a wide one.
  EXPECT_EQ(textfmt::Format("%ws|%ls|%s", std::u16string(u"w"), std::u16string(u"l"), "n"),
            "w|l|n");
  EXPECT_EQ(text::ToUtf8(textfmt::FormatW(u"%hs|%s", "h", std::u16string(u"w"))), "h|w");
}

TEST(Format, LeftAlignedWidthPadsShortTextAndKeepsLongTextWhole) {
  const std::u16string shortId = u"USB\\VID_3E8A&PID_90B1\\1";
  const std::u16string longId(70, u'A');
  EXPECT_EQ(text::ToUtf8(textfmt::FormatW(u"%-60s: %s\n", shortId, std::u16string(u"SUCCESS"))),
            text::ToUtf8(shortId) + std::string(60 - shortId.size(), ' ') + ": SUCCESS\n");
  EXPECT_EQ(text::ToUtf8(textfmt::FormatW(u"%-60s: %s\n", longId, std::u16string(u"FAIL"))),
            std::string(70, 'A') + ": FAIL\n");
}

TEST(Format, WideTextIsWrittenAsUtf8) {
  EXPECT_EQ(textfmt::Format("<%ws>", std::u16string(u"K\u00fchler \u65e5\U0001F600")),
            "<K\xc3\xbchler \xe6\x97\xa5\xf0\x9f\x98\x80>");
  EXPECT_EQ(text::ToUtf16("\xe5\x93\x88"), u"\u54c8");
  EXPECT_EQ(text::ToUtf8(u"\xD800x"), "\xef\xbf\xbdx");  // an unpaired surrogate
}

}  // namespace
