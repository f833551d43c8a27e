// Reading an INF file's bytes into the cleaner's buffer and judging them: which encoding, which
// vendor and which products it names. Nothing here removes anything.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/run_notes.h"
#include "platform/port.h"

// The text of an INF file as read into the buffer: 8-bit or UTF-16, up to its first zero
// character. Searches are case-sensitive and look anywhere in the text.
class InfText {
 public:
  // `data` is followed by at least two zero bytes after `bytesRead`.
  InfText(const uint8_t* data, size_t bytesRead);

  bool IsWide() const { return wide_; }
  const char* Tag() const { return wide_ ? "W" : "A"; }

  bool Contains(std::string_view ascii) const;

  template <size_t N>
  bool ContainsProduct(const std::array<const char16_t*, N>& products) const {
    for (const char16_t* product : products) {
      std::string needle = "PID_";
      for (const char16_t* c = product; *c; ++c) needle += static_cast<char>(*c);
      if (Contains(needle)) return true;
    }
    return false;
  }

 private:
  bool wide_ = false;
  std::string_view narrowText_;
  std::u16string_view wideText_;
};

// Reads up to `bytesToRead` bytes of the file into gFileDataRaw with one read call and closes
// it. Nothing (with the failure printed and counted) when it cannot be opened or read.
std::optional<InfText> ReadInfText(const std::u16string& fullPath, port::DWORD bytesToRead);

// kRemove when the text is one of the package's stale copies, else why it stays; prints the
// candidate and match lines.
diag::InfVerdict Removability(const InfText& text, const std::u16string& fullPath);
