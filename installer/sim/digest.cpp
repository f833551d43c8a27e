/*
 * Writes a digest as 64 hexadecimal digits, the high half of each byte first.
 */
#include "sim/digest.h"

namespace fleet {

std::string Hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t byte : digest) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

}  // namespace fleet
