/*
 * Turns test text into UTF-16LE bytes, or back into UTF-8, one string at a time.
 */
#include "support/encodings.h"

#include "text/text.h"

std::string Utf16LeBytes(std::u16string_view text, ByteOrderMark mark) {
  std::string bytes = mark == ByteOrderMark::kWith ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t unit : text) {
    // The low byte goes first: U+20AC becomes AC 20.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string Utf16LeBytes(std::string_view utf8, ByteOrderMark mark) {
  // The converted temporary lives until the call returns, so the view stays valid.
  return Utf16LeBytes(std::u16string_view(text::ToUtf16(utf8)), mark);
}

std::vector<std::string> Utf8Lines(const std::vector<std::u16string>& lines) {
  std::vector<std::string> out;
  for (const std::u16string& line : lines) out.push_back(text::ToUtf8(line));
  return out;
}
