// The encodings tests build text in: the UTF-16LE bytes of a file, and UTF-8 for readable
// comparisons of the installer's UTF-16 strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class ByteOrderMark { kWith, kWithout };

// The UTF-16LE bytes of the text (UTF-8 or UTF-16), after FF FE when asked for.
std::string Utf16LeBytes(std::u16string_view text, ByteOrderMark mark);
std::string Utf16LeBytes(std::string_view utf8, ByteOrderMark mark);

// Each line in UTF-8.
std::vector<std::string> Utf8Lines(const std::vector<std::u16string>& lines);
