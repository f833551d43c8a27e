// The install sequence: find the package, purge the stale devices and driver-store copies, then
// have DPInst install the package and Plug and Play re-enumerate the device tree. The result is
// false when the package is incomplete or DPInst failed.
#include "devmgr/device_manager.h"
#include "devmgr/device_steps.h"
#include "devmgr/id_tables.h"
#include "diagnostics/run_notes.h"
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
  diag::NoteStep(diag::RunStep::kInstall);
  port::Sleep(kPauseBeforeInstallMs);
  // A DPInst that could not be started, or that could not install a package, fails the
  // installation; the tree is re-enumerated all the same.
  const bool installed = DpinstSucceeded(RunDpinstInstall(mPackageDir), mLogger);

  // The installation does not depend on the re-enumeration.
  ReenumerateDeviceTree();
  return installed;
}
