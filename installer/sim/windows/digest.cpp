// CNG's hash objects, each closed with its owner.
#include "sim/digest.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <memory>
#include <stdexcept>
#include <string>

namespace fleet {
namespace {

struct AlgorithmCloser {
  void operator()(BCRYPT_ALG_HANDLE handle) const { BCryptCloseAlgorithmProvider(handle, 0); }
};
struct HashCloser {
  void operator()(BCRYPT_HASH_HANDLE handle) const { BCryptDestroyHash(handle); }
};

void Check(NTSTATUS status, const char* call) {
  if (status < 0) {
    throw std::runtime_error(std::string(call) + " failed with status " + std::to_string(status));
  }
}

Digest Hash(std::string_view key, std::string_view message, bool keyed) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  Check(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                    keyed ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0),
        "BCryptOpenAlgorithmProvider");
  std::unique_ptr<void, AlgorithmCloser> algorithm_owner(algorithm);
  BCRYPT_HASH_HANDLE hash = nullptr;
  Check(BCryptCreateHash(algorithm, &hash, nullptr, 0,
                         keyed ? reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())) : nullptr,
                         keyed ? static_cast<ULONG>(key.size()) : 0, 0),
        "BCryptCreateHash");
  std::unique_ptr<void, HashCloser> hash_owner(hash);
  // In pieces: BCryptHashData takes a ULONG count.
  constexpr size_t kPiece = 1 << 30;
  for (size_t at = 0; at < message.size(); at += kPiece) {
    const std::string_view piece = message.substr(at, kPiece);
    Check(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data())),
                         static_cast<ULONG>(piece.size()), 0),
          "BCryptHashData");
  }
  Digest digest;
  Check(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
        "BCryptFinishHash");
  return digest;
}

}  // namespace

Digest Sha256(std::string_view bytes) { return Hash({}, bytes, false); }

Digest HmacSha256(std::string_view key, std::string_view message) {
  return Hash(key, message, true);
}

}  // namespace fleet
