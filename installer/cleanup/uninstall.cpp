// The uninstall sequence. Not built yet: a removal request fails.
#include "devmgr/device_manager.h"

bool cDeviceManager::Uninstall(std::u16string /*packageDir*/) { return false; }
