// The machine file's own encodings (machine_file_codecs.h).
#include "platform/sim/machine_file_codecs.h"

#include <cctype>
#include <chrono>
#include <cstdio>

namespace sim::codecs {

// Converts file bytes to and from base64, and local times to and from fixed-width text. Encoding
// and formatting have no failure result, while the two decoders answer nullopt for text they do
// not accept, so a caller has no partial result to handle. What LocalTimeText writes for a valid
// time in the years 1601 to 9999 is read back by ParseLocalTime to the same millisecond. The
// functions keep no state between calls.
std::string EncodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One byte is left over: "M" (0x4D) gives the six-bit values 19 and 16, hence "TQ==". With a
  // size that divides by three, empty input included, neither branch runs.
  if (i + 1 == bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else if (c == '=') {
      ++padding;
      continue;
    } else if (c == '\n' || c == '\r' || c == ' ') {
      continue;
    } else {
      return std::nullopt;
    }
    if (padding > 0) return std::nullopt;  // data after padding
    // Bits already written are shifted upwards and masked away below; at most twelve pending bits
    // matter.
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // Six spare bits mean a lone last character, too little for a byte; two or three last characters
  // leave four or two bits.
  if (bits >= 6 || padding > 2) return std::nullopt;
  return out;
}

std::optional<LocalTime> ParseLocalTime(const std::string& text) {
  LocalTime t;
  char sep1 = 0, sep2 = 0, sep3 = 0, sep4 = 0, sep5 = 0;
  int consumed = 0;
  int fields =
      std::sscanf(text.c_str(), "%4d%c%2d%c%2d%c%2d%c%2d%c%2d%n", &t.year, &sep1, &t.month, &sep2,
                  &t.day, &sep3, &t.hour, &sep4, &t.minute, &sep5, &t.second, &consumed);
  // %n is not counted among the eleven fields. Its 19 refuses short fields: "2026-1-5T09:30:00"
  // ends at 17.
  bool ok = fields == 11 && sep1 == '-' && sep2 == '-' && sep3 == 'T' && sep4 == ':' &&
            sep5 == ':' && consumed == 19;
  if (ok && text.size() > 19) {
    auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(text[i])) != 0; };
    ok = text.size() == 23 && text[19] == '.' && digit(20) && digit(21) && digit(22);
    if (ok) t.millisecond = std::stoi(text.substr(20));
  } else if (ok) {
    t.millisecond = 0;
  }
  // The calendar says which days exist (no 31 April, 29 February in leap years only).
  ok = ok && text.size() >= 19 && t.year >= 1601 &&
       (std::chrono::year{t.year} / t.month / t.day).ok() && t.hour >= 0 && t.hour < 24 &&
       t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 60;
  if (!ok) return std::nullopt;
  return t;
}

std::string LocalTimeText(const LocalTime& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return buffer;
}

}  // namespace sim::codecs
