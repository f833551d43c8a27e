#include "devmgr/device_steps.h"

#include "diagnostics/diagnostics.h"
#include "text/format.h"

namespace {

// The sizes follow from 4-byte fields: two in the header make 8, three more make 20 for a property
// change, and two more make 16 for a removal. SetupAPI is given these sizes, so a port whose
// layout differs must not compile.
static_assert(sizeof(port::SP_CLASSINSTALL_HEADER) == 8);
static_assert(sizeof(port::SP_PROPCHANGE_PARAMS) == 20);
static_assert(sizeof(port::SP_REMOVEDEVICE_PARAMS) == 16);

// Attaches `params` to the member and calls the class installer for their install function.
// The error code is read right after the call that failed.
template <typename Params>
ClassInstallerResult CallClassInstaller(port::HDEVINFO list, port::SP_DEVINFO_DATA* device,
                                        const Params& params) {
  ClassInstallerResult result;
  // Attaching comes first because the class installer takes its parameters from the list member;
  // if attaching fails, the installer is not called.
  if (!port::SetupDiSetClassInstallParamsW(list, device, &params.ClassInstallHeader,
                                           sizeof(params))) {
    result.failed = ClassInstallerResult::Failed::kSetParams;
    result.error = port::GetLastError();
  } else if (!port::SetupDiCallClassInstaller(params.ClassInstallHeader.InstallFunction, list,
                                              device)) {
    result.failed = ClassInstallerResult::Failed::kCallInstaller;
    result.error = port::GetLastError();
  }
  return result;
}

}  // namespace

ClassInstallerResult RemoveThroughClassInstaller(port::HDEVINFO list,
                                                 port::SP_DEVINFO_DATA* device) {
  port::SP_REMOVEDEVICE_PARAMS removal{};
  // cbSize is the size of the header alone, 8, while CallClassInstaller passes the size of the
  // whole block, 16.
  removal.ClassInstallHeader.cbSize = sizeof(port::SP_CLASSINSTALL_HEADER);
  removal.ClassInstallHeader.InstallFunction = port::DIF_REMOVE;
  removal.Scope = port::DI_REMOVEDEVICE_GLOBAL;
  removal.HwProfile = 0;
  return CallClassInstaller(list, device, removal);
}

ClassInstallerResult EnableThroughClassInstaller(port::HDEVINFO list,
                                                 port::SP_DEVINFO_DATA* device) {
  port::SP_PROPCHANGE_PARAMS propertyChange{};
  propertyChange.ClassInstallHeader.cbSize = sizeof(port::SP_CLASSINSTALL_HEADER);
  propertyChange.ClassInstallHeader.InstallFunction = port::DIF_PROPERTYCHANGE;
  propertyChange.StateChange = port::DICS_ENABLE;
  propertyChange.Scope = port::DICS_FLAG_GLOBAL;
  propertyChange.HwProfile = 0;
  return CallClassInstaller(list, device, propertyChange);
}

std::optional<bool> NeedsRestart(port::HDEVINFO list, port::SP_DEVINFO_DATA* device) {
  port::SP_DEVINSTALL_PARAMS_W installParams{};
  installParams.cbSize = sizeof(installParams);
  if (!port::SetupDiGetDeviceInstallParamsW(list, device, &installParams)) return std::nullopt;
  return (installParams.Flags & (port::DI_NEEDRESTART | port::DI_NEEDREBOOT)) != 0;
}

void ReenumerateDeviceTree() {
  constexpr const char16_t* kRoot = u"HTREE\\ROOT\\0";
  port::DEVINST root = 0;
  const port::CONFIGRET located =
      port::CM_Locate_DevNodeW(&root, nullptr, port::CM_LOCATE_DEVNODE_NORMAL);
  if (located != port::CR_SUCCESS) {
    diag::ReportRefusal("CM_Locate_DevNode", kRoot, located, diag::Step::kBestEffort);
    return;
  }
  const port::CONFIGRET reenumerated =
      port::CM_Reenumerate_DevNode(root, port::CM_REENUMERATE_NORMAL);
  if (reenumerated != port::CR_SUCCESS)
    diag::ReportRefusal("CM_Reenumerate_DevNode", kRoot, reenumerated, diag::Step::kBestEffort);
}

std::u16string DeviceNodeName(port::DEVINST devInst) {
  return textfmt::FormatW(u"device node %u", devInst);
}
