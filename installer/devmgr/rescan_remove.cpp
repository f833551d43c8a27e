// Acting on the package's devices: enabling (rescanning) or removing one device instance through
// the class installer, restarting the package's nodes below the USB hubs after an installation,
// and removing the package's devices before an uninstallation.
#include <algorithm>
#include <array>

#include "devmgr/device_manager.h"
#include "devmgr/device_steps.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/run_notes.h"
#include "platform/handles.h"
#include "text/format.h"

namespace {

constexpr size_t kParentIdLength = 1024;

enum class DeviceChange { kEnable, kRemove };

// Opens the instance into its own device information list and hands it to the class installer.
// Each failure is logged with the system's error code and reported on standard output: an
// enable (a rescan after the installation) is best-effort, a removal is required unless the
// device is already gone. The list is freed on every path.
bool ApplyDeviceChange(cDeviceManagerLogger* logger, const char16_t* instanceId,
                       DeviceChange change) {
  if (instanceId == nullptr || instanceId[0] == u'\0') return false;
  const bool enable = change == DeviceChange::kEnable;
  const diag::Step step = enable ? diag::Step::kBestEffort : diag::Step::kRequired;
  logger->Log((enable ? textfmt::FormatW(u"Rescanning %s", instanceId)
                      : textfmt::FormatW(u"Removing %s", instanceId))
                  .c_str());

  port::UniqueDevInfo list(port::SetupDiCreateDeviceInfoList(nullptr));
  if (!list.Valid()) {
    const port::DWORD error = port::GetLastError();
    logger->Log(textfmt::FormatW(u"SetupDiCreateDeviceInfoList() failure [0x%08X]", error).c_str());
    diag::ReportRefusal("SetupDiCreateDeviceInfoList", instanceId, error, step);
    return false;
  }

  port::SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  if (!port::SetupDiOpenDeviceInfoW(list.Get(), instanceId, 0, &device)) {
    const port::DWORD error = port::GetLastError();
    logger->Log(textfmt::FormatW(u"SetupDiOpenDeviceInfo() failure [0x%08X]", error).c_str());
    // A device listed in two classes, or taken down with its parent, is gone already.
    if (error != port::ERROR_NO_SUCH_DEVINST)
      diag::ReportRefusal("SetupDiOpenDeviceInfo", instanceId, error, step);
    return false;
  }

  const ClassInstallerResult result = enable ? EnableThroughClassInstaller(list.Get(), &device)
                                             : RemoveThroughClassInstaller(list.Get(), &device);
  switch (result.failed) {
    case ClassInstallerResult::Failed::kNothing:
      return true;
    case ClassInstallerResult::Failed::kSetParams:
      logger->Log(textfmt::FormatW(u"SetupDiSetClassInstallParams() failure [0x%08X]", result.error)
                      .c_str());
      diag::ReportRefusal("SetupDiSetClassInstallParams", instanceId, result.error, step);
      return false;
    case ClassInstallerResult::Failed::kCallInstaller:
      logger->Log(
          textfmt::FormatW(u"SetupDiCallClassInstaller() failure [0x%08X]", result.error).c_str());
      diag::ReportRefusal("SetupDiCallClassInstaller", instanceId, result.error, step);
      return false;
  }
  return false;
}

}  // namespace

bool cDeviceManager::RescanDevice(const char16_t* instanceId) {
  return ApplyDeviceChange(mLogger, instanceId, DeviceChange::kEnable);
}

bool cDeviceManager::RemoveDevice(const char16_t* instanceId) {
  return ApplyDeviceChange(mLogger, instanceId, DeviceChange::kRemove);
}

void cDeviceManager::RescanAfterInstall() {
  diag::NoteStep(diag::RunStep::kRescan);
  ParentMap found;
  {
    // The package's USB devices themselves end the walk below a hub.
    // The rescan is best-effort: a refusal is reported and the run's result stays.
    const DeviceIdMap stopAt =
        SnapshotMatchingDevices(port::GUID_DEVINTERFACE_USB_DEVICE, diag::Step::kBestEffort);
    port::UniqueDevInfo hubs(port::SetupDiGetClassDevsW(&port::GUID_DEVINTERFACE_USB_HUB, nullptr,
                                                        port::DIGCF_DEVICEINTERFACE));
    if (hubs.Valid()) {
      const port::DWORD cut =
          ForEachListedDevice(hubs.Get(), [&](const port::SP_DEVINFO_DATA& hub) {
            CollectMatchingDescendants(hub.DevInst, stopAt, found);
          });
      if (cut != 0)
        diag::ReportRefusal("SetupDiEnumDeviceInfo", u"USB hubs", cut, diag::Step::kBestEffort);
    } else {
      diag::ReportRefusal("SetupDiGetClassDevs", u"USB hubs", port::GetLastError(),
                          diag::Step::kBestEffort);
    }
  }

  for (const auto& [child, parent] : found) {
    mLogger->Log(textfmt::FormatW(u"Rescanning %u", child).c_str());
    const port::CONFIGRET restart = port::CM_Setup_DevNode(child, port::CM_SETUP_DEVNODE_READY);
    if (restart == port::CR_SUCCESS) continue;
    diag::ReportRefusal("CM_Setup_DevNode", DeviceNodeName(child), restart,
                        diag::Step::kBestEffort);

    // A refused restart is answered by rescanning the parent, once per refused child.
    std::array<char16_t, kParentIdLength> buffer{};
    if (const port::CONFIGRET read =
            port::CM_Get_Device_IDW(parent, buffer.data(), buffer.size(), 0);
        read != port::CR_SUCCESS) {
      diag::ReportRefusal("CM_Get_Device_ID", DeviceNodeName(parent), read,
                          diag::Step::kBestEffort);
      continue;
    }
    const auto end = std::find(buffer.begin(), buffer.end(), u'\0');
    const std::u16string parentId(buffer.begin(), end);
    if (!parentId.empty()) RescanDevice(parentId.c_str());
  }
}

void cDeviceManager::RemovePackageDevices() {
  diag::NoteStep(diag::RunStep::kPackageDevices);
  // All four snapshots come first, so that a removal cannot hide a device from a later class.
  const std::array<DeviceIdMap, 4> snapshots = {
      SnapshotMatchingDevices(port::GUID_DEVINTERFACE_NET),
      SnapshotMatchingDevices(port::GUID_DEVINTERFACE_MODEM),
      SnapshotMatchingDevices(port::GUID_DEVINTERFACE_COMPORT),
      SnapshotMatchingDevices(port::GUID_DEVINTERFACE_USB_DEVICE),
  };
  // The function devices go before the USB devices that carry them.
  for (const DeviceIdMap& snapshot : snapshots)
    for (const auto& [devInst, instanceId] : snapshot) RemoveDevice(instanceId.c_str());
}
