/*
 * Takes the named mutex in the constructor and gives it back in the destructor, with held_
 * carrying the outcome between them. A first wait of zero time tells whether another run holds the
 * mutex, and only a timeout there leads to the long wait. Both waits end in one switch, where
 * ownership, plain or abandoned, sets held_.
 */
#include "app/run_lock.h"

#include "diagnostics/diagnostics.h"
#include "platform/port.h"

namespace app {
namespace {

// 600,000 ms / 60,000 = 10, the number the messages show.
constexpr port::DWORD kRunLockWaitMinutes = kRunLockWait / 60'000;

}  // namespace

RunLock::RunLock() : mutex_(port::CreateMutexW(false, kRunLockName)) {
  if (!mutex_.Valid()) {
    Print(textfmt::Format(
        "Error: cannot tell whether another run of lodestar64 is in progress (CreateMutex "
        "failure 0x%08X): nothing was done\n",
        port::GetLastError()));
    return;
  }
  port::DWORD result = port::WaitForSingleObject(mutex_.Get(), 0);
  if (result == port::WAIT_TIMEOUT) {
    Print(textfmt::Format(
        "Another run of lodestar64 is in progress: waiting for it to end (at most %u minutes)\n",
        kRunLockWaitMinutes));
    result = port::WaitForSingleObject(mutex_.Get(), kRunLockWait);
  }
  switch (result) {
    case port::WAIT_OBJECT_0:
      held_ = true;
      break;
    case port::WAIT_ABANDONED:  // the mutex is ours; its last holder was ended midway
      held_ = true;
      Print("Warning: an earlier run of lodestar64 ended before it had finished\n");
      break;
    case port::WAIT_TIMEOUT:
      Print(textfmt::Format(
          "Error: the other run has not ended within %u minutes: nothing was done\n",
          kRunLockWaitMinutes));
      break;
    default:
      Print(textfmt::Format(
          "Error: cannot wait for the other run of lodestar64 (WaitForSingleObject failure "
          "0x%08X): nothing was done\n",
          port::GetLastError()));
      break;
  }
}

// The body runs before mutex_ is destroyed, so the handle is still open for the release.
RunLock::~RunLock() {
  if (held_) port::ReleaseMutex(mutex_.Get());
}

void RunLock::Print(std::string line) {
  diag::WriteOutput(line);
  printed_ += line;
}

}  // namespace app
