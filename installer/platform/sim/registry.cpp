// HKEY_LOCAL_MACHINE on the simulated machine. The machine writes its keys as "HKLM\..."; keys
// above a written key exist implicitly, as their folders do for files. The registry calls
// return their status and leave the thread's last error alone, as on Windows. Departs from Windows:
// HKLM only, REG_DWORD, REG_SZ and REG_MULTI_SZ values only, access rights not checked.
#include "platform/sim/journal.h"
#include "platform/sim/names.h"
#include "platform/sim/state.h"

namespace sim::backend {
namespace {

constexpr std::u16string_view kHklmPrefix = u"HKLM\\";

std::u16string_view BelowHklm(std::u16string_view machine_key) {
  if (StartsWithNoCase(machine_key, kHklmPrefix)) machine_key.remove_prefix(kHklmPrefix.size());
  return machine_key;
}

std::u16string TrimSlashes(std::u16string_view key) {
  while (!key.empty() && key.front() == u'\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == u'\\') key.remove_suffix(1);
  return std::u16string(key);
}

bool KeyExists(std::u16string_view subkey) {
  if (subkey.empty()) return true;
  for (const auto& [name, values] : CurrentMachine().registry) {
    std::u16string_view below = BelowHklm(name);
    if (EqualsNoCase(below, subkey)) return true;
    if (below.size() > subkey.size() && below[subkey.size()] == u'\\' &&
        StartsWithNoCase(below, subkey)) {
      return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace sim::backend

namespace port {

using namespace sim::backend;

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, DWORD, HKEY* result) {
  if (const sim::Fault* fault = CountCall("RegOpenKeyExW", View(subKey))) return fault->error;
  // Options are zero or REG_OPTION_OPEN_LINK; anything else is an invalid parameter.
  constexpr DWORD kRegOptionOpenLink = 0x8;
  if ((options & ~kRegOptionOpenLink) != 0) return ERROR_INVALID_PARAMETER;
  std::u16string base;
  if (key == HkeyLocalMachine()) {
    base = u"";
  } else if (auto it = CurrentState().keys.find(Key(key)); it != CurrentState().keys.end()) {
    base = it->second.subkey;
  } else {
    return ERROR_INVALID_HANDLE;
  }
  std::u16string subkey = TrimSlashes(View(subKey));
  std::u16string full = base.empty() ? subkey : subkey.empty() ? base : base + u"\\" + subkey;
  if (!KeyExists(full)) return ERROR_FILE_NOT_FOUND;
  HKEY handle = CurrentState().NewHandle("registry key", OpenedBy("RegOpenKeyExW", full));
  CurrentState().keys[Key(handle)] = RegKeyState{full};
  *result = handle;
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY key, const char16_t* valueName) {
  if (const sim::Fault* fault = CountCall("RegDeleteValueW", View(valueName))) return fault->error;
  std::u16string subkey;
  if (key != HkeyLocalMachine()) {
    auto it = CurrentState().keys.find(Key(key));
    if (it == CurrentState().keys.end()) return ERROR_INVALID_HANDLE;
    subkey = it->second.subkey;
  }
  sim::Machine& machine = sim::CurrentMachine();
  for (auto& [name, values] : machine.registry) {
    if (!EqualsNoCase(BelowHklm(name), subkey)) continue;
    for (auto value = values.begin(); value != values.end(); ++value) {
      if (EqualsNoCase(value->first, View(valueName))) {
        NoteChange();
        JournalRegistryDeletion(name + u"\\" + value->first);
        values.erase(value);
        return ERROR_SUCCESS;
      }
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HkeyLocalMachine()) return ERROR_SUCCESS;
  if (CurrentState().keys.erase(Key(key)) == 0) return ERROR_INVALID_HANDLE;
  CurrentState().Release(key);
  return ERROR_SUCCESS;
}

}  // namespace port
