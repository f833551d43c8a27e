// The uninstall sequence (cDeviceManager::Uninstall) and its registry cleanup.
#pragma once

#include "diagnostics/diagnostics.h"
#include "platform/port.h"

// The block the uninstall sequence reserves before its DPInst runs; null outside the sequence.
extern thread_local port::Memory gPnpUtilFileDataRaw;  // per thread, as gFileDataRaw

// Deletes one value of a key below HKEY_LOCAL_MACHINE. Failures go to the logger, nothing is
// returned.
void DeleteRegValue(const char16_t* subKey, const char16_t* valueName,
                    cDeviceManagerLogger* logger);
