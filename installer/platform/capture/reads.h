// The calls the live reader makes, and no others: every one of them only reads. Each mirrors
// one Windows call with the port's types, the same results and the same error codes, as port.h
// does; arguments that could make a call change something (access rights, creation) are fixed
// to reading and left out. In the preview (lodestar64-sim.exe) platform/win32_reads.cpp forwards
// them to Windows; elsewhere platform/sim/live_reads.cpp answers them on the machine installed
// with sim::MachineScope, so the same reader runs, and is tested, on Linux.
//
// The preview's own port is the simulated machine's, so the reader never calls port::
// functions: it calls these, and closes what they open with the handles below.
#pragma once

#include <string>
#include <string_view>

#include "platform/handles.h"
#include "platform/port.h"

namespace reads {

using port::CONFIGRET;
using port::DEVINST;
using port::DWORD;
using port::HANDLE;
using port::HDEVINFO;
using port::HKEY;
using port::LSTATUS;
using port::UINT;

// System codes only the reader meets.
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr DWORD REG_EXPAND_SZ = 2;
// CM_Get_DevNode_Status: the node has a problem code (cfg.h).
inline constexpr DWORD DN_HAS_PROBLEM = 0x00000400;

// ---- kernel32 and ntdll ----
DWORD GetLastError();
void GetNativeSystemInfo(port::SYSTEM_INFO* info);
// IsWow64Process for the reader's own process.
bool IsWow64Process(int* wow64);
// ntdll's RtlGetVersion: the version as it is, whatever the program's manifest names. False
// when ntdll lacks it or it fails.
bool RtlGetVersion(port::OSVERSIONINFOW* info);
// ntdll's wine_get_version: the version of the Wine the reader runs under; null on Windows.
const char* WineVersion();
void GetLocalTime(port::SYSTEMTIME* time);
// The reader's own program file (GetModuleFileNameW with no module).
DWORD GetModuleFileNameW(char16_t* buffer, DWORD size);
DWORD GetFullPathNameW(const char16_t* path, DWORD size, char16_t* buffer);
DWORD GetCurrentDirectoryW(DWORD size, char16_t* buffer);
DWORD GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, DWORD size);
UINT GetSystemWindowsDirectoryW(char16_t* buffer, UINT size);

DWORD GetFileAttributesW(const char16_t* path);
HANDLE FindFirstFileW(const char16_t* pattern, port::WIN32_FIND_DATAW* data);
bool FindNextFileW(HANDLE find, port::WIN32_FIND_DATAW* data);
bool FindClose(HANDLE find);
// CreateFileW of an existing file for reading (GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
// OPEN_EXISTING): others may go on writing it.
HANDLE CreateFileForReading(const char16_t* path);
bool ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead);
bool CloseHandle(HANDLE handle);
// Where the files of a folder of the machine lie for the capture to copy them (a host path,
// UTF-8): on Windows the folder itself; on the simulated machine the host folder of the mount
// that holds it. Empty when its files lie nowhere a copy can be made from. Not a Windows call.
std::string HostFolderOf(std::u16string_view folder);

// ---- setupapi ----
HDEVINFO SetupDiGetClassDevsW(const port::GUID* classGuid, DWORD flags);
bool SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, port::SP_DEVINFO_DATA* data);
bool SetupDiGetDeviceInstanceIdW(HDEVINFO set, port::SP_DEVINFO_DATA* data, char16_t* buffer,
                                 DWORD size, DWORD* requiredSize);
bool SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, port::SP_DEVINFO_DATA* data, DWORD property,
                                       DWORD* regDataType, uint8_t* buffer, DWORD bufferSize,
                                       DWORD* requiredSize);
bool SetupDiDestroyDeviceInfoList(HDEVINFO set);

// ---- cfgmgr32 (CR_FAILURE where the DLL or the call cannot be had, as in the port) ----
CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST devInst, DWORD flags);
CONFIGRET CM_Get_DevNode_Status(DWORD* status, DWORD* problem, DEVINST devInst, DWORD flags);
CONFIGRET CM_Get_Device_IDW(DEVINST devInst, char16_t* buffer, DWORD bufferLen, DWORD flags);

// ---- advapi32 ----
// RegOpenKeyExW with KEY_READ.
LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, HKEY* result);
LSTATUS RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD* type, uint8_t* data,
                         DWORD* dataSize);
LSTATUS RegCloseKey(HKEY key);

// The port's RAII owners, closing through these calls.
inline HKEY NoKey() { return nullptr; }
using UniqueDevInfo = port::UniqueHandle<
    port::ClosedBy<HDEVINFO, &SetupDiDestroyDeviceInfoList, &port::InvalidHandle>>;
using UniqueFind = port::UniqueHandle<port::ClosedBy<HANDLE, &FindClose, &port::InvalidHandle>>;
using UniqueFile = port::UniqueHandle<port::ClosedBy<HANDLE, &CloseHandle, &port::InvalidHandle>>;
using UniqueRegKey = port::UniqueHandle<port::ClosedBy<HKEY, &RegCloseKey, &NoKey>>;

}  // namespace reads
