// UTF-16 text helpers shared by the installer: conversion to and from UTF-8, the ASCII-only
// case mapping that the installer's comparisons use, and trimming. This folder (the text helpers
// and the formatter) depends on nothing but the standard library; every part of the installer, the
// simulated machine and the front end use it.
#pragma once

#include <string>
#include <string_view>

namespace text {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view utf16);
// UTF-8 to UTF-16; an invalid byte becomes U+FFFD.
std::u16string ToUtf16(std::string_view utf8);

// Letters A to Z only.
char16_t AsciiLower(char16_t c);
char16_t AsciiUpper(char16_t c);
std::u16string AsciiLower(std::u16string_view s);
std::u16string AsciiUpper(std::u16string_view s);
bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b);

// Without the white space at both ends (what the C runtime's iswspace calls white space).
std::u16string TrimWhiteSpace(std::u16string_view s);

}  // namespace text
