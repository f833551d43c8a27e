// Named mutexes: the run's own, and those the machine says other processes hold. A wait moves
// the machine's clock on by the time it took; nothing really waits.
#include <algorithm>

#include "platform/sim/names.h"
#include "platform/sim/state.h"

namespace sim::backend {
namespace {

std::vector<HeldMutex>::iterator HeldByOthers(std::u16string_view key) {
  auto& held = CurrentMachine().mutexes;
  return std::find_if(held.begin(), held.end(),
                      [&](const HeldMutex& mutex) { return EqualsNoCase(mutex.name, key); });
}

bool OpenInThisRun(std::u16string_view key) {
  return std::ranges::any_of(CurrentState().mutexes,
                             [&](const auto& entry) { return entry.second.key == key; });
}

}  // namespace

DWORD WaitForMutex(port::HANDLE mutex, DWORD milliseconds) {
  MutexState& state = CurrentState().mutexes.at(Key(mutex));
  auto held = state.key.empty() ? CurrentMachine().mutexes.end() : HeldByOthers(state.key);
  if (held == CurrentMachine().mutexes.end()) {
    ++state.owned;
    return port::WAIT_OBJECT_0;
  }
  if (!held->released_after_ms || *held->released_after_ms > milliseconds) {
    // Departs from Windows: a wait without end for a mutex that is never released fails, where
    // Windows would wait for ever.
    if (milliseconds == port::INFINITE) {
      SetError(port::ERROR_INVALID_PARAMETER);
      return port::WAIT_FAILED;
    }
    PassTime(milliseconds);
    if (held->released_after_ms) *held->released_after_ms -= milliseconds;
    return port::WAIT_TIMEOUT;
  }
  PassTime(*held->released_after_ms);
  const bool abandoned = held->abandoned;
  CurrentMachine().mutexes.erase(held);  // its holder has ended
  ++state.owned;
  return abandoned ? port::WAIT_ABANDONED : port::WAIT_OBJECT_0;
}

}  // namespace sim::backend

namespace port {

using namespace sim::backend;

HANDLE CreateMutexW(bool initialOwner, const char16_t* name) {
  const std::u16string_view given = View(name);
  if (const sim::Fault* fault = FindFault("CreateMutexW", given)) {
    SetError(fault->error);
    return nullptr;
  }
  const std::u16string key = Upcase(given);
  const bool exists = !key.empty() && (HeldByOthers(key) != sim::CurrentMachine().mutexes.end() ||
                                       OpenInThisRun(key));
  State& state = CurrentState();
  const HANDLE handle = state.NewHandle("mutex handle", OpenedBy("CreateMutexW", given));
  // Initial ownership goes only with a mutex this call made.
  state.mutexes[Key(handle)] = MutexState{key, initialOwner && !exists ? 1u : 0u};
  SetError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

bool ReleaseMutex(HANDLE mutex) {
  auto& mutexes = CurrentState().mutexes;
  auto it = mutexes.find(Key(mutex));
  if (it == mutexes.end()) {
    SetError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (it->second.owned == 0) {
    SetError(ERROR_NOT_OWNER);
    return false;
  }
  --it->second.owned;
  return true;
}

}  // namespace port
