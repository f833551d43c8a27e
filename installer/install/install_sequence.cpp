// The install sequence. Not built yet: an install request fails.
#include "devmgr/device_manager.h"

bool cDeviceManager::Install(std::u16string /*packageDir*/) { return false; }
