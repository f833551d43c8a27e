// cfgmgr32: device-node calls, forwarded unchanged.
//
// cfgmgr32.dll is not one of the DLLs Windows always takes from the system folder, so the
// program does not import it: a copy dropped beside the program would be loaded into the
// elevated process before main. The DLL is loaded from the system folder on first use and
// each call is looked up by name. When the DLL or a call cannot be had, that call fails with
// CR_FAILURE, the code every caller already treats as "no answer" (it is also what several of
// Wine's stubs return).
#include "platform/win32/native.h"

namespace port {

using ::win32::LoadFromSystemFolder;
using ::win32::Lookup;
using ::win32::OutParam;
using ::win32::UniqueModule;
using ::win32::Wide;

namespace {

using OutDevInst = OutParam<::DEVINST, DEVINST>;

// The calls the port forwards, with the types the Windows header declares. A call that was
// not found stays null.
struct ConfigManager {
  UniqueModule module = LoadFromSystemFolder(L"cfgmgr32.dll");
  decltype(&::CM_Get_Device_IDW) getDeviceId =
      Lookup<decltype(getDeviceId)>(module.get(), "CM_Get_Device_IDW");
  decltype(&::CM_Get_Device_ID_ExW) getDeviceIdEx =
      Lookup<decltype(getDeviceIdEx)>(module.get(), "CM_Get_Device_ID_ExW");
  decltype(&::CM_Get_Child) getChild = Lookup<decltype(getChild)>(module.get(), "CM_Get_Child");
  decltype(&::CM_Get_Sibling) getSibling =
      Lookup<decltype(getSibling)>(module.get(), "CM_Get_Sibling");
  decltype(&::CM_Locate_DevNodeW) locateDevNode =
      Lookup<decltype(locateDevNode)>(module.get(), "CM_Locate_DevNodeW");
  decltype(&::CM_Reenumerate_DevNode) reenumerateDevNode =
      Lookup<decltype(reenumerateDevNode)>(module.get(), "CM_Reenumerate_DevNode");
  decltype(&::CM_Setup_DevNode) setupDevNode =
      Lookup<decltype(setupDevNode)>(module.get(), "CM_Setup_DevNode");
};

// Loaded once, on the first call; the DLL is released when the program ends.
const ConfigManager& Calls() {
  static const ConfigManager calls;
  return calls;
}

template <typename Function, typename... Args>
CONFIGRET CallOrFail(Function function, Args... args) {
  return function != nullptr ? function(args...) : CR_FAILURE;
}

}  // namespace

CONFIGRET CM_Get_Device_IDW(DEVINST devInst, char16_t* buffer, DWORD bufferLen, DWORD flags) {
  return CallOrFail(Calls().getDeviceId, devInst, Wide(buffer), bufferLen, flags);
}

CONFIGRET CM_Get_Device_ID_ExW(DEVINST devInst, char16_t* buffer, DWORD bufferLen, DWORD flags,
                               HMACHINE machine) {
  return CallOrFail(Calls().getDeviceIdEx, devInst, Wide(buffer), bufferLen, flags, machine);
}

CONFIGRET CM_Get_Child(DEVINST* child, DEVINST devInst, DWORD flags) {
  OutDevInst result(child);
  return CallOrFail(Calls().getChild, result.Get(), devInst, flags);
}

CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST devInst, DWORD flags) {
  OutDevInst result(sibling);
  return CallOrFail(Calls().getSibling, result.Get(), devInst, flags);
}

CONFIGRET CM_Locate_DevNodeW(DEVINST* devInst, const char16_t* deviceId, DWORD flags) {
  OutDevInst result(devInst);
  // The ID is only read; the Windows declaration lacks the const.
  return CallOrFail(Calls().locateDevNode, result.Get(), const_cast<wchar_t*>(Wide(deviceId)),
                    flags);
}

CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, DWORD flags) {
  return CallOrFail(Calls().reenumerateDevNode, devInst, flags);
}

CONFIGRET CM_Setup_DevNode(DEVINST devInst, DWORD flags) {
  return CallOrFail(Calls().setupDevNode, devInst, flags);
}

}  // namespace port
