// Rescan and removal of the package's devices. Not built yet.
#include "devmgr/device_manager.h"

bool cDeviceManager::RescanDevice(const char16_t* /*instanceId*/) { return false; }
bool cDeviceManager::RemoveDevice(const char16_t* /*instanceId*/) { return false; }
void cDeviceManager::RescanAfterInstall() {}
void cDeviceManager::RemovePackageDevices() {}
