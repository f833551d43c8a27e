// RAII owners for the handles of the port. Each closes its handle with the matching port call
// when it goes out of scope, so no handle survives the operation that opened it.
#pragma once

#include <utility>

#include "platform/port.h"

namespace port {

// Move-only owner of one handle. Traits supplies the handle type, the value that means none and
// the closing call, whose result is dropped.
template <typename Traits>
class UniqueHandle {
 public:
  using Value = typename Traits::Value;

  UniqueHandle() = default;
  // Takes ownership, so the caller must not close value itself; the invalid value of a failed open
  // gives an empty owner.
  explicit UniqueHandle(Value value) : value_(value) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  // The source is left empty, so its destructor does not close the handle a second time.
  UniqueHandle(UniqueHandle&& other) noexcept
      : value_(std::exchange(other.value_, Traits::Invalid())) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    // Without this check a self-move would close the handle and leave the object empty.
    if (this != &other) {
      Reset();
      value_ = std::exchange(other.value_, Traits::Invalid());
    }
    return *this;
  }
  ~UniqueHandle() { Reset(); }

  bool Valid() const { return value_ != Traits::Invalid(); }
  Value Get() const { return value_; }
  void Reset() {
    if (Valid()) Traits::Close(value_);
    // Makes a later Reset or the destructor a no-op.
    value_ = Traits::Invalid();
  }

 private:
  Value value_ = Traits::Invalid();
};

// The traits of a handle that `close` closes and `invalid` gives the absent value of, for the
// owners of handles that calls other than the port's give out (the live reader's).
template <typename V, auto close, auto invalid>
struct ClosedBy {
  using Value = V;
  static Value Invalid() { return invalid(); }
  static void Close(Value v) { close(v); }
};

struct DevInfoTraits {
  using Value = HDEVINFO;
  static Value Invalid() { return InvalidHandle(); }
  static void Close(Value v) { SetupDiDestroyDeviceInfoList(v); }
};
struct InfTraits {
  using Value = HINF;
  static Value Invalid() { return InvalidHandle(); }
  static void Close(Value v) { SetupCloseInfFile(v); }
};
struct FindTraits {
  using Value = HANDLE;
  static Value Invalid() { return InvalidHandle(); }
  static void Close(Value v) { FindClose(v); }
};
// CreateFileW reports failure with all bits set, not null; under KernelObjectTraits, Valid() would
// take that value for an open file.
struct FileTraits {
  using Value = HANDLE;
  static Value Invalid() { return InvalidHandle(); }
  static void Close(Value v) { CloseHandle(v); }
};
// Process and thread handles are null when absent.
struct KernelObjectTraits {
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { CloseHandle(v); }
};
// Registry keys are closed with RegCloseKey, not CloseHandle; null means no key.
struct RegKeyTraits {
  using Value = HKEY;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { RegCloseKey(v); }
};

using UniqueDevInfo = UniqueHandle<DevInfoTraits>;
using UniqueInf = UniqueHandle<InfTraits>;
using UniqueFind = UniqueHandle<FindTraits>;
using UniqueFile = UniqueHandle<FileTraits>;
using UniqueKernelObject = UniqueHandle<KernelObjectTraits>;
using UniqueRegKey = UniqueHandle<RegKeyTraits>;

}  // namespace port
