// Device-tree queries. Not built yet.
#include "devmgr/device_manager.h"

DeviceIdMap cDeviceManager::SnapshotMatchingDevices(const port::GUID& /*interfaceClass*/) const {
  return {};
}
void cDeviceManager::CollectMatchingDescendants(DEVINST /*parent*/, const DeviceIdMap& /*stopAt*/,
                                                ParentMap& /*found*/) const {}
