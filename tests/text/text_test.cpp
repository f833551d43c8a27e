#include "text/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Hex bytes of a string, for messages that show which byte differs.
std::string Hex(std::string_view bytes) {
  std::string hex;
  for (unsigned char b : bytes) {
    hex += "0123456789ABCDEF"[b >> 4];
    hex += "0123456789ABCDEF"[b & 0xF];
    hex += ' ';
  }
  return hex;
}

// Code points at each boundary of the two encodings, the same text in both.
struct Encoded {
  std::u16string utf16;
  std::string utf8;
};

TEST(Text, EveryEncodingLengthConvertsBothWays) {
  const Encoded cases[] = {
      {u"", ""},
      {u"\u007F", "\x7F"},
      {u"\u0080", "\xC2\x80"},
      {u"\u07FF", "\xDF\xBF"},
      {u"\u0800", "\xE0\xA0\x80"},
      {u"\uD7FF", "\xED\x9F\xBF"},  // below the surrogates
      {u"\uE000", "\xEE\x80\x80"},  // above them
      {u"\uFFFF", "\xEF\xBF\xBF"},
      // Outside the Basic Multilingual Plane: a surrogate pair in UTF-16, four bytes in UTF-8.
      {u"\xD800\xDC00", "\xF0\x90\x80\x80"},  // U+10000
      {u"\xD800\xDFFF", "\xF0\x90\x8F\xBF"},  // U+103FF: the low surrogate's ten bits
      {u"\xD801\xDC00", "\xF0\x90\x90\x80"},  // U+10400: the high surrogate's ten bits
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // U+1F600
      {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last code point
      {u"a\u00e9\u65e5\xD83D\xDE00z", "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z"},
  };
  for (const Encoded& c : cases) {
    SCOPED_TRACE(Hex(c.utf8));
    EXPECT_EQ(Hex(text::ToUtf8(c.utf16)), Hex(c.utf8));
    EXPECT_EQ(text::ToUtf16(c.utf8), c.utf16);
  }
}

// A surrogate without its partner becomes U+FFFD; what follows it is kept.
TEST(Text, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  const Encoded cases[] = {
      {u"\xD800", kReplacement},
      {u"\xDBFF", kReplacement},
      {u"\xDC00", kReplacement},
      {u"\xDFFF", kReplacement},
      {u"\xDBFF"
       u"A",
       kReplacement + "A"},
      {u"\xDC00\xD800", kReplacement + kReplacement},  // low before high
      {u"\xD800\xD800\xDC00", kReplacement + "\xF0\x90\x80\x80"},
      {u"\xD800\xE000", kReplacement + "\xEE\x80\x80"},
  };
  for (const Encoded& c : cases) {
    SCOPED_TRACE(Hex(c.utf8));
    EXPECT_EQ(Hex(text::ToUtf8(c.utf16)), Hex(c.utf8));
  }
  // A view that ends between the two halves of a pair: what lies after it is not read.
  const std::u16string pair = u"\xD800\xDC00";
  EXPECT_EQ(Hex(text::ToUtf8(std::u16string_view(pair.data(), 1))), Hex(kReplacement));
}

// A byte that starts no sequence, or a sequence cut short, becomes U+FFFD, one per byte; the
// decoding goes on at the next byte.
TEST(Text, BrokenUtf8BecomesReplacementCharacters) {
  const Encoded cases[] = {
      {u"\uFFFD", "\x80"},                        // a continuation byte alone
      {u"\uFFFD", "\xC3"},                        // cut at the end
      {u"\uFFFD\uFFFD", "\xE6\x97"},              // cut at the end, two bytes
      {u"\uFFFD(", "\xC3("},                      // a lead byte without its continuation
      {u"\uFFFD\uFFFD\uFFFDx", "\xF0\x9F\x98x"},  // four-byte sequence broken at its last
      {u"\uFFFD\uFFFD", "\xF8\xFF"},              // bytes that lead nothing
      {u"a\uFFFD\u00e9", "a\xE9\xC3\xA9"},        // an 8-bit byte among valid text
  };
  for (const Encoded& c : cases) {
    SCOPED_TRACE(Hex(c.utf8));
    EXPECT_EQ(text::ToUtf16(c.utf8), c.utf16);
  }
}

TEST(Text, CaseChangesOnlyAsciiLetters) {
  // The characters on both sides of each letter range stay as they are.
  EXPECT_EQ(text::AsciiLower(u"@AZ[`az{\u00C4"), u"@az[`az{\u00C4");
  EXPECT_EQ(text::AsciiUpper(u"@AZ[`az{\u00E4"), u"@AZ[`AZ{\u00E4");
  EXPECT_TRUE(text::EqualsIgnoreAsciiCase(u"Vid_3e8a", u"VID_3E8A"));
  EXPECT_FALSE(text::EqualsIgnoreAsciiCase(u"VID_3E8A", u"VID_3E8"));
  EXPECT_FALSE(text::EqualsIgnoreAsciiCase(u"@", u"`"));
  EXPECT_FALSE(text::EqualsIgnoreAsciiCase(u"\u00C4", u"\u00E4"));
}

// Both ends lose every kind of white space, the inside keeps it; nothing else is taken.
TEST(Text, TrimTakesWhiteSpaceFromBothEndsOnly) {
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"", u""},
      {u" \t\r\n\v\f", u""},
      {u"  C:\\Pkg \t", u"C:\\Pkg"},
      {u"\tvexaro edition\n", u"vexaro edition"},  // the inside stays
      {u"x", u"x"},
      {u"_x.", u"_x."},  // punctuation is no white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.in));
    EXPECT_EQ(text::TrimWhiteSpace(c.in), c.out);
  }
}

// The trim looks at its view alone: blanks just before or after it are not part of it.
TEST(Text, TrimStaysInsideItsView) {
  const std::u16string blanks = u"    ";
  EXPECT_EQ(text::TrimWhiteSpace(std::u16string_view(blanks).substr(1, 1)), u"");
  const std::u16string field = u" a ";
  EXPECT_EQ(text::TrimWhiteSpace(std::u16string_view(field).substr(1, 1)), u"a");
}

}  // namespace
