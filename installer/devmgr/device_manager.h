// The device manager: the object through which the installer acts on the modem devices and on
// the driver package. Its constructor selects the edition's row of the OEM catalogue.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "diagnostics/diagnostics.h"
#include "platform/port.h"

using DEVINST = port::DEVINST;
// Device node -> instance ID as the configuration manager returned it.
using DeviceIdMap = std::map<DEVINST, std::u16string>;
// Child device node -> its direct parent.
using ParentMap = std::map<DEVINST, DEVINST>;

class cDeviceManager {
 public:
  cDeviceManager(const char16_t* oemName, cDeviceManagerLogger* logger);
  virtual ~cDeviceManager() = default;
  cDeviceManager(const cDeviceManager&) = delete;
  cDeviceManager& operator=(const cDeviceManager&) = delete;

  // Device-tree queries (devmgr/device_tree.cpp).
  // A refused listing is reported; it fails the run unless `step` is best-effort.
  DeviceIdMap SnapshotMatchingDevices(const port::GUID& interfaceClass,
                                      diag::Step step = diag::Step::kRequired) const;
  void CollectMatchingDescendants(DEVINST parent, const DeviceIdMap& stopAt,
                                  ParentMap& found) const;

  // Rescan and removal (devmgr/rescan_remove.cpp).
  bool RescanDevice(const char16_t* instanceId);
  bool RemoveDevice(const char16_t* instanceId);
  void RescanAfterInstall();
  void RemovePackageDevices();

  // Package files (install/package_files.cpp).
  bool LocateDriverFiles(const std::u16string& packageDir);

  // Install sequence (install/install_sequence.cpp).
  bool Install(std::u16string packageDir);

  // Uninstall sequence (cleanup/uninstall.cpp).
  bool Uninstall(std::u16string packageDir);

  // Read access for tests and callers.
  const std::set<std::u16string>& HardwareIds() const { return mHardwareIds; }
  const std::u16string& DriverSuffix() const { return mDriverSuffix; }
  const std::u16string& SerialInfPath() const { return mSerialInfPath; }
  const std::u16string& ModemInfPath() const { return mModemInfPath; }
  const std::u16string& WwanInfPath() const { return mWwanInfPath; }
  const std::u16string& NetInfPath() const { return mNetInfPath; }
  const std::u16string& FilterInfPath() const { return mFilterInfPath; }
  const std::u16string& DiagBusInfPath() const { return mDiagBusInfPath; }
  const std::u16string& WinUsbInfPath() const { return mWinUsbInfPath; }
  const std::u16string& PackageDir() const { return mPackageDir; }

 private:
  // True when the lower-cased instance ID contains one of the catalogue fragments.
  bool MatchesCatalogue(std::u16string_view instanceId) const;

  cDeviceManagerLogger* mLogger;
  std::set<std::u16string> mHardwareIds;
  std::u16string mDriverSuffix;
  std::u16string mSerialInfPath;
  std::u16string mModemInfPath;
  std::u16string mWwanInfPath;
  std::u16string mNetInfPath;
  std::u16string mFilterInfPath;
  std::u16string mDiagBusInfPath;
  std::u16string mWinUsbInfPath;
  std::u16string mPackageDir;
};
