// The port: every operating-system call the installer makes goes through these functions.
//
// Each function mirrors one Windows call, with the arguments that matter, the same results and
// the same error codes (GetLastError values, CONFIGRET codes, registry status codes). The
// structures have the layout of their Windows counterparts, so the win32 backend forwards them
// unchanged; the sim backend implements them on the simulated machine. The backend is chosen
// when linking. Buffer sizes, flags and the order of calls belong to the callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace port {

using DWORD = uint32_t;
using UINT = uint32_t;
using DEVINST = uint32_t;
using CONFIGRET = uint32_t;
using LSTATUS = uint32_t;
using HANDLE = void*;
using HDEVINFO = void*;
using HINF = void*;
using HKEY = void*;
using HMACHINE = void*;
using HMODULE = void*;
using FARPROC = void (*)();

// Handle values that mean "no handle" (INVALID_HANDLE_VALUE is all bits set, as on Windows).
inline HANDLE InvalidHandle() { return reinterpret_cast<HANDLE>(~uintptr_t{0}); }
// A function rather than a constexpr constant, because a cast from an integer to a pointer is not
// allowed in a constant expression. The key is predefined, so callers can pass it to RegOpenKeyExW
// without opening it first.
inline HKEY HkeyLocalMachine() { return reinterpret_cast<HKEY>(uintptr_t{0x80000002}); }

// System error codes.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
// SetupDiGetDeviceRegistryPropertyW also reports this for a property the device simply does not
// have, so it need not mean damaged data.
inline constexpr DWORD ERROR_INVALID_DATA = 13;
// The normal end of a FindNextFileW loop. Any other code after a false result means the listing
// broke off early.
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
// The expected answer to a size query: the call failed, but its requiredSize output tells how
// large the next buffer must be.
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
// The normal end of a SetupDiEnumDeviceInfo loop, not a failure.
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
inline constexpr DWORD ERROR_ELEVATION_REQUIRED = 740;
inline constexpr DWORD ERROR_FILE_INVALID = 1006;
inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
inline constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
// The setupapi codes from here on have their top three bits set: 0xE000020B is 0xE0000000 + 0x20B.
// They fit the unsigned DWORD, but would turn negative in a 32-bit signed integer, which matters
// when they are printed or compared.
inline constexpr DWORD ERROR_EXPECTED_SECTION_NAME = 0xE0000000;
inline constexpr DWORD ERROR_BAD_SECTION_NAME_LINE = 0xE0000001;
inline constexpr DWORD ERROR_WRONG_INF_STYLE = 0xE0000100;
inline constexpr DWORD ERROR_LINE_NOT_FOUND = 0xE0000102;
inline constexpr DWORD ERROR_CLASS_MISMATCH = 0xE0000201;
inline constexpr DWORD ERROR_INVALID_REG_PROPERTY = 0xE0000209;
inline constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
// Not a real failure: a class installer returns it to ask for the default handling of the request.
inline constexpr DWORD ERROR_DI_DO_DEFAULT = 0xE000020E;
inline constexpr DWORD ERROR_NO_CLASSINSTALL_PARAMS = 0xE0000215;
inline constexpr DWORD ERROR_INVALID_MACHINENAME = 0xE0000220;
inline constexpr DWORD ERROR_IN_WOW64 = 0xE0000235;

// Configuration-manager results.
inline constexpr CONFIGRET CR_SUCCESS = 0x00;
// These codes number separately from the system codes: 5 is CR_INVALID_DEVNODE here but
// ERROR_ACCESS_DENIED above. CONFIGRET and DWORD are the same C++ type, so the compiler will not
// notice a result compared with the wrong set.
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
inline constexpr CONFIGRET CR_FAILURE = 0x13;
inline constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
inline constexpr CONFIGRET CR_REMOVE_VETOED = 0x17;

// Device lists and properties.
inline constexpr DWORD DIGCF_PRESENT = 0x02;
// The DIGCF values are bits and can be joined: DIGCF_PRESENT | DIGCF_ALLCLASSES is 0x06. With this
// bit the list is not limited to one class.
inline constexpr DWORD DIGCF_ALLCLASSES = 0x04;
// Makes SetupDiGetClassDevsW take the GUID as a device-interface class instead of a setup class.
// The GUID_DEVINTERFACE_ values below need it.
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
inline constexpr DWORD SPDRP_DEVICEDESC = 0x00;
// The SPDRP values are property numbers, not bits, so each call asks for one. Hardware and
// compatible IDs come back as REG_MULTI_SZ, a list rather than a single string.
inline constexpr DWORD SPDRP_HARDWAREID = 0x01;
inline constexpr DWORD SPDRP_COMPATIBLEIDS = 0x02;
inline constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_DWORD = 4;
// Strings that each end in a null, with one more null closing the list. "AB" and "C" take 3 + 2 +
// 1 = 6 UTF-16 units, or 12 bytes.
inline constexpr DWORD REG_MULTI_SZ = 7;

// Class installer.
inline constexpr DWORD DIF_REMOVE = 0x05;
inline constexpr DWORD DIF_PROPERTYCHANGE = 0x12;
inline constexpr DWORD DICS_ENABLE = 1;
inline constexpr DWORD DICS_FLAG_GLOBAL = 1;
inline constexpr DWORD DI_REMOVEDEVICE_GLOBAL = 1;
// This bit and the next appear in SP_DEVINSTALL_PARAMS_W::Flags after a class installer has run.
// Either one means a restart is needed, so a test for both uses the mask 0x180.
inline constexpr DWORD DI_NEEDRESTART = 0x80;
inline constexpr DWORD DI_NEEDREBOOT = 0x100;

// Configuration manager flags.
inline constexpr DWORD CM_LOCATE_DEVNODE_NORMAL = 0;
inline constexpr DWORD CM_REENUMERATE_NORMAL = 0;
inline constexpr DWORD CM_SETUP_DEVNODE_READY = 0;

// INF files.
inline constexpr DWORD INF_STYLE_WIN4 = 2;

// Files.
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
// The dispositions are plain values, not bits, and exactly one is passed. This one fails with
// ERROR_FILE_EXISTS when the file is there, so it never overwrites, unlike CREATE_ALWAYS.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// Attributes are bits that occur together: a junction carries this and FILE_ATTRIBUTE_DIRECTORY,
// 0x410. Code that walks or deletes a tree must test this bit before going into a folder, or it
// may leave the tree through the link.
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
// Opens a symbolic link or a junction itself instead of what it points to.
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
// Every bit is set, so on a failed GetFileAttributesW a test such as attributes &
// FILE_ATTRIBUTE_DIRECTORY succeeds. Compare with this value before testing single bits.
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Registry access.
inline constexpr DWORD KEY_WRITE = 0x20006;
inline constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

// Processes.
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;  // a mutex whose owner ended without releasing it
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
// The same number as INFINITE, but that is a timeout passed in and this is a result. GetLastError
// gives the reason.
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Processor architectures (wProcessorArchitecture).
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
// Since the Intel value is 0, a SYSTEM_INFO that was zeroed and never filled reads as a 32-bit x86
// PC.
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;

// The members add up to 4 + 2 + 2 + 8 = 16 bytes with no padding, as the Windows structure has.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  // Compares member by member, including all eight bytes of Data4.
  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};

// Device-interface classes.
inline constexpr GUID GUID_DEVINTERFACE_NET = {
    0xAD498944, 0x762F, 0x11D0, {0x8D, 0xCB, 0x00, 0xC0, 0x4F, 0xC3, 0x35, 0x8C}};
inline constexpr GUID GUID_DEVINTERFACE_MODEM = {
    0x2C7089AA, 0x2E0E, 0x11D1, {0xB1, 0x14, 0x00, 0xC0, 0x4F, 0xC2, 0xAA, 0xE4}};
inline constexpr GUID GUID_DEVINTERFACE_COMPORT = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
inline constexpr GUID GUID_DEVINTERFACE_USB_HUB = {
    0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};

// The caller sets cbSize to sizeof(SP_DEVINFO_DATA) before a call fills the rest; with another
// size the call fails. In a 64-bit build that is 4 + 16 + 4 + 8 = 32 bytes, in a 32-bit build 28.
// DevInst is what leads from a device list to the CM_ calls.
struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DEVINST DevInst;
  uintptr_t Reserved;
};

struct SP_DEVINFO_LIST_DETAIL_DATA_W {
  DWORD cbSize;
  GUID ClassGuid;
  HANDLE RemoteMachineHandle;
  char16_t RemoteMachineName[263];
};

// Starts each parameter block for the class installer. cbSize is the size of this header alone, 8
// bytes, and InstallFunction says which structure the header belongs to.
struct SP_CLASSINSTALL_HEADER {
  DWORD cbSize;
  DWORD InstallFunction;
};

// Goes with DIF_PROPERTYCHANGE. It is passed through a pointer to its header, so two sizes differ:
// the header's cbSize is 8, while paramsSize covers the whole structure, 8 + 3 * 4 = 20.
struct SP_PROPCHANGE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD StateChange;
  DWORD Scope;
  DWORD HwProfile;
};

struct SP_REMOVEDEVICE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD Scope;
  DWORD HwProfile;
};

struct SP_DEVINSTALL_PARAMS_W {
  DWORD cbSize;
  DWORD Flags;
  DWORD FlagsEx;
  void* hwndParent;
  void* InstallMsgHandler;
  void* InstallMsgHandlerContext;
  void* FileQueue;
  uintptr_t ClassInstallReserved;
  DWORD Reserved;
  char16_t DriverPath[260];
};

// A position in an open INF file: SetupFindFirstLineW fills it and SetupGetLineTextW reads the
// line it points at. It is of no use once the INF file is closed.
struct INFCONTEXT {
  void* Inf;
  void* CurrentInf;
  DWORD Section;
  DWORD Line;
};

// A 64-bit count of 100-nanosecond steps in two halves: high 1 and low 5 make (1 << 32) + 5 =
// 4294967301. It is aligned to 4 bytes only, so join the halves by arithmetic rather than through
// a 64-bit pointer.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  // The bare name without its folder, so callers must join it to the folder they searched. A
  // folder listing also yields "." and "..", which a recursive walk must skip.
  char16_t cFileName[260];
  char16_t cAlternateFileName[14];
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  // Both index halves together with dwVolumeSerialNumber identify a file, whatever path opened it;
  // one half alone does not.
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};

struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

struct SYSTEM_INFO {
  uint16_t wProcessorArchitecture;
  uint16_t wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  uintptr_t dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  uint16_t wProcessorLevel;
  uint16_t wProcessorRevision;
};

// dwOSVersionInfoSize must hold the structure's size before the call: 5 * 4 + 128 * 2 = 276 bytes.
struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char16_t szCSDVersion[128];
};

struct STARTUPINFOW {
  DWORD cb;
  char16_t* lpReserved;
  char16_t* lpDesktop;
  char16_t* lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  uint16_t wShowWindow;
  uint16_t cbReserved2;
  uint8_t* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

// After a successful CreateProcessW the caller owns both handles and must close each, also when
// only the process is waited for. UniqueKernelObject fits them, as it treats null as absent.
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

// Entry points that are looked up at run time with GetProcAddress.
using PFN_Wow64DisableWow64FsRedirection = int (*)(void** oldValue);
using PFN_Wow64RevertWow64FsRedirection = int (*)(void* oldValue);
using PFN_IsWow64Process = int (*)(HANDLE process, int* wow64);

// ---- kernel32 ----
DWORD GetLastError();
void SetLastError(DWORD error);
// A return value equal to size means the path was cut off, so the caller must retry with a larger
// buffer.
DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size);
HMODULE GetModuleHandleW(const char16_t* moduleName);
FARPROC GetProcAddress(HMODULE module, const char* procName);
HANDLE GetCurrentProcess();
void GetNativeSystemInfo(SYSTEM_INFO* info);
bool GetVersionExW(OSVERSIONINFOW* info);
void GetLocalTime(SYSTEMTIME* time);
void Sleep(DWORD milliseconds);
void OutputDebugStringW(const char16_t* text);
// The shared Windows folder (the same for every user, also on a terminal server).
UINT GetSystemWindowsDirectoryW(char16_t* buffer, UINT size);

DWORD GetFileAttributesW(const char16_t* path);
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data);
// False means either the end or a failure; only GetLastError tells them apart, and it must be read
// before another call changes it.
bool FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
bool FindClose(HANDLE find);
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD shareMode, DWORD creationDisposition,
                   DWORD flagsAndAttributes);
// At the end of a file this succeeds with *bytesRead 0, so a read loop must stop on the count as
// well as on false.
bool ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead);
bool WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten);
bool GetFileSizeEx(HANDLE file, int64_t* size);
bool SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPointer, DWORD moveMethod);
// Cuts or extends the file at the current file pointer, so SetFilePointerEx has to place the
// pointer first.
bool SetEndOfFile(HANDLE file);
bool FlushFileBuffers(HANDLE file);
bool GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
bool DeleteFileW(const char16_t* path);
bool MoveFileExW(const char16_t* existingPath, const char16_t* newPath, DWORD flags);
bool CloseHandle(HANDLE handle);

// lpProcessAttributes, lpThreadAttributes and lpEnvironment are always null here.
bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine, bool inheritHandles,
                    DWORD creationFlags, const char16_t* currentDirectory,
                    STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInfo);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// A process still running gives 259 here, which it could also have returned itself. Wait for the
// process handle first.
bool GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// Named mutexes (lpMutexAttributes is always null here). Null when the mutex cannot be had;
// ERROR_ALREADY_EXISTS after success when another process had made it.
HANDLE CreateMutexW(bool initialOwner, const char16_t* name);
// Only the thread that owns the mutex can release it; otherwise the call fails with
// ERROR_NOT_OWNER. The handle still has to be closed separately.
bool ReleaseMutex(HANDLE mutex);

// ---- advapi32 ----
LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, DWORD access, HKEY* result);
LSTATUS RegDeleteValueW(HKEY key, const char16_t* valueName);
LSTATUS RegCloseKey(HKEY key);

// ---- setupapi: device lists (the parent window is always null) ----
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const char16_t* enumerator, DWORD flags);
HDEVINFO SetupDiGetClassDevsExW(const GUID* classGuid, const char16_t* enumerator, DWORD flags,
                                HDEVINFO deviceInfoSet, const char16_t* machineName);
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid);
bool SetupDiOpenDeviceInfoW(HDEVINFO set, const char16_t* instanceId, DWORD openFlags,
                            SP_DEVINFO_DATA* data);
bool SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data);
bool SetupDiGetDeviceInfoListDetailW(HDEVINFO set, SP_DEVINFO_LIST_DETAIL_DATA_W* detail);
// bufferSize and requiredSize count bytes, not characters, even for text.
bool SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property,
                                       DWORD* regDataType, uint8_t* buffer, DWORD bufferSize,
                                       DWORD* requiredSize);
bool SetupDiSetClassInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data,
                                   const SP_CLASSINSTALL_HEADER* params, DWORD paramsSize);
// Parameters for the request must already be set on the same set and device with
// SetupDiSetClassInstallParamsW, and restart flags are read afterwards with
// SetupDiGetDeviceInstallParamsW.
bool SetupDiCallClassInstaller(DWORD installFunction, HDEVINFO set, SP_DEVINFO_DATA* data);
bool SetupDiGetDeviceInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data,
                                    SP_DEVINSTALL_PARAMS_W* params);
bool SetupDiDestroyDeviceInfoList(HDEVINFO set);

// ---- setupapi: INF files ----
HINF SetupOpenInfFileW(const char16_t* path, const char16_t* infClass, DWORD infStyle,
                       DWORD* errorLine);
bool SetupFindFirstLineW(HINF inf, const char16_t* section, const char16_t* key,
                         INFCONTEXT* context);
bool SetupGetLineTextW(INFCONTEXT* context, HINF inf, const char16_t* section, const char16_t* key,
                       char16_t* buffer, DWORD bufferSize, DWORD* requiredSize);
void SetupCloseInfFile(HINF inf);

// ---- cfgmgr32 ----
CONFIGRET CM_Get_Device_IDW(DEVINST devInst, char16_t* buffer, DWORD bufferLen, DWORD flags);
CONFIGRET CM_Get_Device_ID_ExW(DEVINST devInst, char16_t* buffer, DWORD bufferLen, DWORD flags,
                               HMACHINE machine);
CONFIGRET CM_Get_Child(DEVINST* child, DEVINST devInst, DWORD flags);
// With CM_Get_Child this walks the device tree: take the first child, then siblings until
// CR_NO_SUCH_DEVNODE ends the row.
CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST devInst, DWORD flags);
CONFIGRET CM_Locate_DevNodeW(DEVINST* devInst, const char16_t* deviceId, DWORD flags);
CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, DWORD flags);
CONFIGRET CM_Setup_DevNode(DEVINST devInst, DWORD flags);

// ---- C runtime ----
// Heap memory (malloc/free). Null when the allocation fails.
struct MemoryDeleter {
  // unique_ptr calls this only for a block that is not null, so a failed allocation needs no
  // special case.
  void operator()(uint8_t* block) const;
};
using Memory = std::unique_ptr<uint8_t[], MemoryDeleter>;
// Check the result before use: failure shows as an empty Memory, not as an exception. As with
// malloc, the bytes start out with no defined content.
Memory AllocateMemory(size_t bytes);

// Writes UTF-8 bytes to the process's standard output (the runtime's buffered stream).
void WriteStandardOutput(std::string_view utf8);

}  // namespace port
