// A piece of an ID pattern between two stars may begin right where the text before it ended,
// and end where the ID ends.
#include <gtest/gtest.h>

#include "install/purge.h"
#include "text/text.h"

namespace {

TEST(IdPatternPieces, APieceMatchesRightAfterTheTextBeforeIt) {
  struct Case {
    const char16_t* pattern;
    const char16_t* id;
    bool matches;
  } cases[] = {
      {u"a*b*c", u"abc", true},
      {u"a*bc*d", u"abcd", true},
      {u"usb\\vid_3e8a*&pid_90b1*", u"USB\\VID_3E8A&PID_90B1&MI_00", true},
      {u"a*b*c", u"acb", false},
      {u"a*b*", u"ab", true},  // a middle piece may end where the ID ends
      {u"usb\\vid_3e8a*&pid_90b1*", u"USB\\VID_3E8A&PID_90B1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.pattern) + " / " + text::ToUtf8(c.id));
    EXPECT_EQ(MatchesIdPattern(c.id, PrepareIdPattern(c.pattern)), c.matches);
  }
}

}  // namespace
