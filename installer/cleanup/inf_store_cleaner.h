// The INF-store cleaner: removes stale copies of the modem driver package before a fresh
// installation. One run reports its mode, removes the makers' stale device instances, deletes
// the makers' OEM INF files from the driver store and clears two power-management values of
// the USB driver services.
//
// Where each job lives:
//   inf_store_cleaner.cpp  the run: banners, mode, buffer, the passes in order, the registry step
//   inf_scan.cpp           walking the INF folder and deciding about each file
//   inf_text.cpp           reading an INF's bytes and judging its vendor and product IDs
//   inf_class.cpp          reading an INF's [Version] Class (DeviceMatch)
//   oem_inf_removal.cpp    removing one INF from the driver store, or showing how in preview
//   stale_devices.cpp      the device pass
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/port.h"

// The raw bytes of one INF file; allocated for each cleaner run and reused for every file.
extern thread_local port::Memory gFileDataRaw;  // per thread: a fleet runs a program per thread
// INF files the cleaner has tried to open since the program started.
extern thread_local int32_t gInfFileCount;

inline constexpr size_t kFileDataSize = 0x100000;
// Two bytes less than the buffer, so the data is always followed by zero bytes.
inline constexpr port::DWORD kInfReadCap = 0xFFFFE;

// 0 when the run completed, 1 when the file buffer could not be allocated.
int32_t RunInfStoreCleaner();

// Whether the program is a 32-bit process on 64-bit Windows.
bool IsRunningUnderWow64();

// The INF pass over the Windows INF folder.
void ScanInfFolder();

// Classifies one INF file and removes it when it qualifies. True when the file was removable
// and of a class of interest (its removal was then attempted).
bool CheckInfFile(const std::u16string& fullPath, const std::u16string& fileName,
                  port::DWORD bytesToRead);

// Whether the [Version] Class of the INF names a device class the package installs into. The
// Class line's text goes to `classText` when it was read (left empty when it could not be).
bool DeviceMatch(const std::u16string& fullPath,
                 std::optional<std::u16string>* classText = nullptr);

// Removes one OEM INF from the driver store, or in preview mode prints how it would. A name that
// the started command could read as something else is never put on its command line: it is
// skipped with one line.
// `encoding` is "A" for 8-bit and "W" for UTF-16 INF text.
void DeleteOemInf(const std::u16string& fullPath, const std::u16string& fileName,
                  const char* encoding);
