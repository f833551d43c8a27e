// The driver package's services as the registry names them, and the power-management values
// their keys hold: the removal deletes those values, and the preview's reader captures them.
#pragma once

#include <array>

// The services' keys below HKEY_LOCAL_MACHINE, the serial driver's first. Its key carries the
// edition's short code at its end (CatalogueRow::shortCode in devmgr/id_tables.h).
inline constexpr std::array<const char16_t*, 3> kDriverServiceKeys = {
    u"SYSTEM\\CurrentControlSet\\Services\\vxusbser",
    u"SYSTEM\\CurrentControlSet\\Services\\vxusbnet",
    u"SYSTEM\\CurrentControlSet\\Services\\vxusbwwan"};
inline constexpr const char16_t* kSerialServiceKey = kDriverServiceKeys[0];

inline constexpr std::array<const char16_t*, 2> kPowerManagementValues = {
    u"VXDriverSelectiveSuspendIdleTime", u"VXDriverWaitWakeEnabled"};
inline constexpr const char16_t* kSelectiveSuspendValue = kPowerManagementValues[0];
