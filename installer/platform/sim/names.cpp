// Name comparisons as Windows makes them (names.h).
#include "platform/sim/names.h"

#include <algorithm>

namespace sim::backend {

// Departs from Windows: the letters of ASCII, Latin-1, Greek and Cyrillic only, not the whole table
// NTFS keeps.
char16_t Upcase(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - 0x20;
  // Everything below 0xE0 that is not an ASCII small letter stays as it is, so the tests below
  // need no lower bound for Latin-1.
  if (c < 0xE0) return c;
  // 0xF7 is the division sign, not a letter. An é (0xE9) becomes É (0xC9).
  if (c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1 letters
  // The capital of ÿ lies outside Latin-1, so the fixed distance does not hold.
  if (c == 0xFF) return 0x178;
  // Final sigma, 0x3C2, is left out because 0x3A2 is not a character.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;  // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;                // Cyrillic
  // This row lies 0x50 from its capitals: ё (0x451) becomes Ё (0x401).
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

std::u16string Upcase(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = Upcase(c);
  return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  // Upcase maps one unit to one unit, so names of different length cannot be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upcase(a[i]) != Upcase(b[i])) return false;
  }
  return true;
}

bool ContainsNoCase(std::u16string_view text, std::u16string_view part) {
  return Upcase(text).find(Upcase(part)) != std::u16string::npos;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool NtfsLess(std::u16string_view a, std::u16string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const char16_t upper_a = Upcase(a[i]), upper_b = Upcase(b[i]);
    // Comparing capitals puts "a_" after "AB", since _ (0x5F) is above B (0x42) though below b.
    // When one name begins the other, the shorter comes first.
    if (upper_a != upper_b) return upper_a < upper_b;
  }
  return a.size() < b.size();
}

namespace {
bool Match(std::u16string_view p, std::u16string_view n) {
  // Iterative matcher with backtracking to the last star.
  size_t pi = 0, ni = 0, star = std::u16string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == u'?' || Upcase(p[pi]) == Upcase(n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == u'*') {
      star = pi++;
      mark = ni;
    } else if (star != std::u16string_view::npos) {
      // The last star takes one more unit and matching resumes behind it. For "*ab" on "aab", b
      // fails at the second a, so the star takes the first a and "ab" matches the rest.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}
}  // namespace

bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  // Needed because Match would demand a dot, and a name without one must match too.
  if (pattern == u"*.*") return true;
  return Match(pattern, name);
}

std::u16string_view View(const char16_t* s) {
  return s == nullptr ? std::u16string_view() : std::u16string_view(s);
}

}  // namespace sim::backend
