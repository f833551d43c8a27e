/*
 * Computes SHA-256 and HMAC-SHA-256 with OpenSSL's one-shot calls, each into a Digest returned by
 * value, and throws std::runtime_error on failure.
 */
#include "sim/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace fleet {

Digest Sha256(std::string_view bytes) {
  Digest digest;
  unsigned int size = 0;
  // OpenSSL reports the length it wrote, and a length other than the Digest's own size counts as a
  // failure too.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return digest;
}

Digest HmacSha256(std::string_view key, std::string_view message) {
  Digest digest;
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(),
           &size) == nullptr ||
      size != digest.size()) {
    throw std::runtime_error("HMAC-SHA-256 failed");
  }
  return digest;
}

}  // namespace fleet
