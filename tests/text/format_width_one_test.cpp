// A width of one is a width: an empty string or nothing at all is padded to one character, as
// printf pads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "text/format.h"

namespace {

TEST(FormatWidthOne, PadsAnEmptyPieceAsPrintf) {
  char expected[32];
  std::snprintf(expected, sizeof expected, "[%1s|%-1s|%1s|%1c]", "", "", "a", 'b');
  EXPECT_EQ(textfmt::Format("[%1s|%-1s|%1s|%1c]", "", "", "a", 'b'), std::string(expected));
  EXPECT_EQ(std::string(expected), "[ | |a|b]");
}

}  // namespace
