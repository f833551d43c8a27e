// CNG's hash objects, each closed with its owner. bcrypt.dll is loaded at run time from the
// system folder only: a DLL the program imported would be searched for beside it first, and the
// fleet's lodestar64-sim.exe runs from shared folders.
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

// Lets unique_ptr release a module handle. unique_ptr does not call its deleter for a null handle,
// so a failed load needs no special care.
struct ModuleCloser {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser>;

// Returns null on failure and leaves the reporting to Calls, which finds the function pointers
// missing.
UniqueModule LoadFromSystemFolder(const wchar_t* name) {
  if (HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
    return UniqueModule(module);
  // Windows 7 without the update that added the flag: the system folder's full path.
  if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  // Reached only when the flag itself was rejected; any other error means that the load failed and
  // a second try would not help.
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // GetSystemDirectoryW returns 0 on failure and the needed size when the buffer is too small, so
  // both must be ruled out before folder is used.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring path(folder, length);
  path += L'\\';
  path += name;
  // With a full path, this flag makes the search for the DLL's own dependencies start in its
  // folder instead of the program's.
  return UniqueModule(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

// A null module gives a null pointer, so Cng can be constructed even when the DLL did not load.
template <typename Function>
Function Lookup(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// module must stay the first member: members are initialised in declaration order, and each lookup
// uses it.
struct Cng {
  UniqueModule module = LoadFromSystemFolder(L"bcrypt.dll");
  decltype(&BCryptOpenAlgorithmProvider) open =
      Lookup<decltype(open)>(module.get(), "BCryptOpenAlgorithmProvider");
  decltype(&BCryptCloseAlgorithmProvider) close =
      Lookup<decltype(close)>(module.get(), "BCryptCloseAlgorithmProvider");
  decltype(&BCryptCreateHash) create = Lookup<decltype(create)>(module.get(), "BCryptCreateHash");
  decltype(&BCryptHashData) data = Lookup<decltype(data)>(module.get(), "BCryptHashData");
  decltype(&BCryptFinishHash) finish = Lookup<decltype(finish)>(module.get(), "BCryptFinishHash");
  decltype(&BCryptDestroyHash) destroy =
      Lookup<decltype(destroy)>(module.get(), "BCryptDestroyHash");
};

const Cng& Calls() {
  // Loaded once, on first use, and kept until the program ends. A failed load is not retried, and
  // every later call throws again.
  static const Cng calls;
  if (!calls.open || !calls.close || !calls.create || !calls.data || !calls.finish ||
      !calls.destroy) {
    throw std::runtime_error("bcrypt.dll cannot be loaded from the system folder");
  }
  return calls;
}

// Negative NTSTATUS values are errors; success and informational codes pass. The message shows the
// signed decimal, so 0xC000000D appears as -1073741811.
void Check(NTSTATUS status, const char* call) {
  if (status < 0) {
    throw std::runtime_error(std::string(call) + " failed with status " + std::to_string(status));
  }
}

// keyed is separate from the key because an HMAC with an empty key is still an HMAC and not a
// plain hash.
Digest Hash(std::string_view key, std::string_view message, bool keyed) {
  const Cng& cng = Calls();
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  Check(cng.open(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                 keyed ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0),
        "BCryptOpenAlgorithmProvider");
  const auto close_algorithm = [&cng](void* handle) { cng.close(handle, 0); };
  std::unique_ptr<void, decltype(close_algorithm)> algorithm_owner(algorithm, close_algorithm);
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The null object buffer with size 0 lets CNG allocate the hash object's memory itself.
  Check(cng.create(algorithm, &hash, nullptr, 0,
                   keyed ? reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())) : nullptr,
                   keyed ? static_cast<ULONG>(key.size()) : 0, 0),
        "BCryptCreateHash");
  const auto destroy_hash = [&cng](void* handle) { cng.destroy(handle); };
  // Declared after algorithm_owner and so destroyed before it: the hash must go before its
  // provider is closed, also when a Check below throws.
  std::unique_ptr<void, decltype(destroy_hash)> hash_owner(hash, destroy_hash);
  // In pieces: BCryptHashData takes a ULONG count.
  constexpr size_t kPiece = size_t{1} << 30;
  // A message of 2.5 GiB goes in as 1, 1 and 0.5 GiB, since substr shortens the last piece. An
  // empty message skips the loop and still gets its valid digest.
  for (size_t at = 0; at < message.size(); at += kPiece) {
    const std::string_view piece = message.substr(at, kPiece);
    Check(cng.data(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data())),
                   static_cast<ULONG>(piece.size()), 0),
          "BCryptHashData");
  }
  Digest digest;
  // CNG requires the buffer size to equal the hash length, so Digest must hold exactly 32 bytes.
  Check(cng.finish(hash, digest.data(), static_cast<ULONG>(digest.size()), 0), "BCryptFinishHash");
  return digest;
}

}  // namespace

Digest Sha256(std::string_view bytes) { return Hash({}, bytes, false); }

Digest HmacSha256(std::string_view key, std::string_view message) {
  return Hash(key, message, true);
}

}  // namespace fleet
