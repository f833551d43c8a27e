// The install sequence: find the package, purge the stale devices and driver-store copies, then
// have DPInst install the package and Plug and Play re-enumerate the device tree. The result is
// false when the package is incomplete or DPInst failed.
#include "devmgr/device_manager.h"
#include "devmgr/id_tables.h"
#include "install/purge.h"
#include "install/tool_runner.h"

namespace {

// Lets the removals settle before DPInst starts.
constexpr port::DWORD kPauseBeforeInstallMs = 1500;

}  // namespace

bool cDeviceManager::Install(std::u16string packageDir) {
  if (!LocateDriverFiles(packageDir)) return false;

  for (const char16_t* id : kPurgeExcludedIds) gPurgeExcludedIds.insert(id);
  PurgeVendorDevices();
  port::NoteStep(port::RunStep::kInstall);
  port::Sleep(kPauseBeforeInstallMs);
  // A DPInst that could not be started, or that could not install a package, fails the
  // installation; the sequence still ends as it always does.
  const bool installed = DpinstSucceeded(RunDpinstInstall(mPackageDir), mLogger);

  // Neither result is looked at: the installation does not depend on the re-enumeration.
  port::DEVINST root = 0;
  if (port::CM_Locate_DevNodeW(&root, nullptr, port::CM_LOCATE_DEVNODE_NORMAL) == port::CR_SUCCESS)
    port::CM_Reenumerate_DevNode(root, port::CM_REENUMERATE_NORMAL);
  return installed;
}
