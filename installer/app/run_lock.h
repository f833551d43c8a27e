// One run at a time: two runs at once would start their tools in between each other's and fight
// over the run log. A run holds a named mutex, in the global namespace so that runs of every
// session count, from before its log is opened until it has closed it. A run that finds the
// mutex held says so on standard output and waits for it, at most kRunLockWait milliseconds.
#pragma once

#include <string>

#include "platform/handles.h"

namespace app {

inline constexpr const char16_t* kRunLockName = u"Global\\lodestar64-run";
inline constexpr port::DWORD kRunLockWait = 10 * 60 * 1000;  // 10 minutes

class RunLock {
 public:
  // Takes the lock, waiting for another run if there is one.
  RunLock();
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // False when the lock could not be had: the run must do nothing.
  bool Held() const { return held_; }
  // What taking the lock printed on standard output (empty when no other run was seen), so
  // that the run log can hold it too.
  const std::string& Printed() const { return printed_; }

 private:
  void Print(std::string line);

  port::UniqueKernelObject mutex_;
  bool held_ = false;
  std::string printed_;
};

}  // namespace app
