// advapi32: the registry calls, forwarded unchanged.
#include "platform/win32/native.h"

namespace port {

using ::win32::NativeKey;
using ::win32::Wide;

// The API writes the opened key straight into the caller's variable, which works because both
// handle types are plain pointers.
LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, DWORD access, HKEY* result) {
  return static_cast<LSTATUS>(::RegOpenKeyExW(NativeKey(key), Wide(subKey), options, access,
                                              reinterpret_cast<::HKEY*>(result)));
}

// The leading :: selects the Windows function over this one of the same name.
LSTATUS RegDeleteValueW(HKEY key, const char16_t* valueName) {
  return static_cast<LSTATUS>(::RegDeleteValueW(NativeKey(key), Wide(valueName)));
}

LSTATUS RegCloseKey(HKEY key) { return static_cast<LSTATUS>(::RegCloseKey(NativeKey(key))); }

}  // namespace port
