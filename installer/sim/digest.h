// The two digests the fleet needs: SHA-256 names a copied file by its content (one copy of each
// in a fleet folder), HMAC-SHA-256 under the administrator's key stands in for a serial number
// or a name (--anonymize). From the host's own library: OpenSSL's libcrypto on Linux, CNG
// (bcrypt.dll) on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fleet {

using Digest = std::array<uint8_t, 32>;

Digest Sha256(std::string_view bytes);
// RFC 2104 with SHA-256.
Digest HmacSha256(std::string_view key, std::string_view message);

// The digest in hexadecimal, lower case.
std::string Hex(const Digest& digest);

}  // namespace fleet
