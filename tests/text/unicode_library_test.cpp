// The two encoders against the C library's iconv, over every code point at once, and the
// surrogates next to a pair's bounds, which iconv refuses and the encoder replaces.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "text/text.h"

namespace {

// The whole input converted by iconv, or nothing when iconv refuses it.
std::string Iconv(const char* to, const char* from, std::string input) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string output(input.size() * 4 + 16, '\0');
  char* in = input.data();
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  const size_t converted = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  if (converted == static_cast<size_t>(-1) || inLeft != 0) return {};
  output.resize(output.size() - outLeft);
  return output;
}

std::string LittleEndianBytes(const std::u16string& utf16) {
  std::string bytes;
  for (const char16_t unit : utf16) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST(TextAgainstIconv, EveryCodePointBothWays) {
  std::u16string all;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all += static_cast<char16_t>(c);
    } else {
      all += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  const std::string utf8 = Iconv("UTF-8", "UTF-16LE", LittleEndianBytes(all));
  ASSERT_FALSE(utf8.empty());
  EXPECT_TRUE(text::ToUtf8(all) == utf8);
  EXPECT_TRUE(text::ToUtf16(utf8) == all);
}

// A unit next to a surrogate range's bounds is no partner: each unpaired one becomes U+FFFD.
TEST(TextAgainstIconv, NeighboursOfThePairBoundsAreNoPair) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"\uD7FF\xDC00", "\xED\x9F\xBF" + kReplacement},  // below the high surrogates
      {u"\xDC00\xDC00", kReplacement + kReplacement},    // a low one where a high one belongs
      {u"\xD800\xDBFF", kReplacement + kReplacement},    // a high one where a low one belongs
      {u"\xDBFF\xE000", kReplacement + "\xEE\x80\x80"},  // above the low surrogates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(text::ToUtf8(c.utf16)));
    EXPECT_EQ(Iconv("UTF-8", "UTF-16LE", LittleEndianBytes(c.utf16)), "");
    EXPECT_EQ(text::ToUtf8(c.utf16), c.utf8);
  }
}

}  // namespace
