// cfgmgr32: device-node calls, forwarded unchanged.
#include "platform/win32/native.h"

namespace port {

using ::win32::OutParam;
using ::win32::Wide;

namespace {
using OutDevInst = OutParam<::DEVINST, DEVINST>;
}

CONFIGRET CM_Get_Device_IDW(DEVINST devInst, char16_t* buffer, DWORD bufferLen, DWORD flags) {
  return ::CM_Get_Device_IDW(devInst, Wide(buffer), bufferLen, flags);
}

CONFIGRET CM_Get_Device_ID_ExW(DEVINST devInst, char16_t* buffer, DWORD bufferLen, DWORD flags,
                               HMACHINE machine) {
  return ::CM_Get_Device_ID_ExW(devInst, Wide(buffer), bufferLen, flags, machine);
}

CONFIGRET CM_Get_Child(DEVINST* child, DEVINST devInst, DWORD flags) {
  OutDevInst result(child);
  return ::CM_Get_Child(result.Get(), devInst, flags);
}

CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST devInst, DWORD flags) {
  OutDevInst result(sibling);
  return ::CM_Get_Sibling(result.Get(), devInst, flags);
}

CONFIGRET CM_Locate_DevNodeW(DEVINST* devInst, const char16_t* deviceId, DWORD flags) {
  OutDevInst result(devInst);
  // The ID is only read; the Windows declaration lacks the const.
  return ::CM_Locate_DevNodeW(result.Get(), const_cast<wchar_t*>(Wide(deviceId)), flags);
}

CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, DWORD flags) {
  return ::CM_Reenumerate_DevNode(devInst, flags);
}

// Looked up when called rather than imported: some cfgmgr32 implementations export the name
// without implementing it and end the process when it is reached through an import. The DLL
// is taken from the system folder only.
CONFIGRET CM_Setup_DevNode(DEVINST devInst, DWORD flags) {
  using SetupDevNodeFunction = ::CONFIGRET(WINAPI*)(::DEVINST, ::ULONG);
  const ::HMODULE cfgmgr32 =
      ::LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (cfgmgr32 == nullptr) return CR_FAILURE;
  CONFIGRET result = CR_FAILURE;
  if (auto setupDevNode = reinterpret_cast<SetupDevNodeFunction>(
          reinterpret_cast<void*>(::GetProcAddress(cfgmgr32, "CM_Setup_DevNode"))))
    result = setupDevNode(devInst, flags);
  ::FreeLibrary(cfgmgr32);
  return result;
}

}  // namespace port
