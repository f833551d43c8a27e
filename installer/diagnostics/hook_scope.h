// A process-wide hook of the diagnostics (the output recorder, the run's observer) pointed at
// something for the lifetime of a scope, and put back as it was when the scope ends.
#pragma once

#include <utility>

namespace diag {

template <typename T>
class HookScope {
 public:
  HookScope(T*& hook, T* value) : hook_(hook), previous_(std::exchange(hook, value)) {}
  ~HookScope() { hook_ = previous_; }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;

 private:
  T*& hook_;
  T* previous_;
};

}  // namespace diag
