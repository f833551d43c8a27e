// How Windows compares names: file names, registry keys and device IDs go through an upper-case
// table; folder listings come in NTFS order; wildcards match without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace sim::backend {

char16_t Upcase(char16_t c);
std::u16string Upcase(std::u16string_view s);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool ContainsNoCase(std::u16string_view text, std::u16string_view part);
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
// Ordinal comparison of the upper-cased names: the order NTFS keeps a folder's entries in.
bool NtfsLess(std::u16string_view a, std::u16string_view b);
// `*` and `?` over the whole name, without regard to case; "*.*" matches every name.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name);
// A null-terminated argument as a view (null gives an empty view).
std::u16string_view View(const char16_t* s);

}  // namespace sim::backend
