// Shared by the win32 backend and the live reader's forwarding (platform/win32_reads.cpp): the
// Windows headers, the proof that the port's structures have the Windows layout, and the casts
// that hand them through unchanged.
#pragma once

// The port names its constants like the Windows macros, so port.h comes first and its values
// are captured under other names before <windows.h> turns those names into macros.
// clang-format off
#include "platform/port.h"

namespace win32::port_values {
constexpr auto kInsufficientBuffer = port::ERROR_INSUFFICIENT_BUFFER;
constexpr auto kNoSuchDevinst = port::ERROR_NO_SUCH_DEVINST;
constexpr auto kDiDoDefault = port::ERROR_DI_DO_DEFAULT;
constexpr auto kInWow64 = port::ERROR_IN_WOW64;
constexpr auto kLineNotFound = port::ERROR_LINE_NOT_FOUND;
constexpr auto kWrongInfStyle = port::ERROR_WRONG_INF_STYLE;
constexpr auto kCrFailure = port::CR_FAILURE;
constexpr auto kCrBufferSmall = port::CR_BUFFER_SMALL;
constexpr auto kCrRemoveVetoed = port::CR_REMOVE_VETOED;
constexpr auto kCrNoSuchDevnode = port::CR_NO_SUCH_DEVNODE;
constexpr auto kDigcfDeviceInterface = port::DIGCF_DEVICEINTERFACE;
constexpr auto kDifPropertyChange = port::DIF_PROPERTYCHANGE;
constexpr auto kDiNeedReboot = port::DI_NEEDREBOOT;
constexpr auto kSpdrpFriendlyName = port::SPDRP_FRIENDLYNAME;
constexpr auto kKeyWrite = port::KEY_WRITE;
constexpr auto kKeyAllAccess = port::KEY_ALL_ACCESS;
constexpr auto kInvalidFileAttributes = port::INVALID_FILE_ATTRIBUTES;
constexpr auto kArchitectureArm64 = port::PROCESSOR_ARCHITECTURE_ARM64;
constexpr auto kInfinite = port::INFINITE;
constexpr auto kGenericWrite = port::GENERIC_WRITE;
constexpr auto kOpenAlways = port::OPEN_ALWAYS;
constexpr auto kFileEnd = port::FILE_END;
constexpr auto kAlreadyExists = port::ERROR_ALREADY_EXISTS;
constexpr auto kFileExists = port::ERROR_FILE_EXISTS;
constexpr auto kNegativeSeek = port::ERROR_NEGATIVE_SEEK;
constexpr auto kNotOwner = port::ERROR_NOT_OWNER;
constexpr auto kCantResolveFilename = port::ERROR_CANT_RESOLVE_FILENAME;
constexpr auto kAttributeReparsePoint = port::FILE_ATTRIBUTE_REPARSE_POINT;
constexpr auto kFlagOpenReparsePoint = port::FILE_FLAG_OPEN_REPARSE_POINT;
constexpr auto kMoveReplaceExisting = port::MOVEFILE_REPLACE_EXISTING;
constexpr auto kMoveWriteThrough = port::MOVEFILE_WRITE_THROUGH;
constexpr auto kWaitAbandoned = port::WAIT_ABANDONED;
constexpr auto kWaitTimeout = port::WAIT_TIMEOUT;
}  // namespace win32::port_values

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

namespace win32 {

// Text is UTF-16 on both sides.
static_assert(sizeof(char16_t) == sizeof(wchar_t));
// Changes only the pointer's type: nothing is copied or allocated, null stays null, and a buffer
// length in characters means the same on both sides.
inline wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
// The const overload keeps read-only text read-only; a const string cannot reach a Windows
// parameter that writes.
inline const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// These types cross by value or through a cast, so a narrower port type would lose bits without a
// sound. The handle types must be as wide as a pointer.
static_assert(sizeof(port::DWORD) == sizeof(::DWORD));
static_assert(sizeof(port::DEVINST) == sizeof(::DEVINST));
static_assert(sizeof(port::CONFIGRET) == sizeof(::CONFIGRET));
static_assert(sizeof(port::LSTATUS) == sizeof(::LSTATUS));
static_assert(sizeof(port::HANDLE) == sizeof(::HANDLE));
static_assert(sizeof(port::HKEY) == sizeof(::HKEY));

// The port's DWORD is uint32_t, the Windows one unsigned long: same size, different type. An
// out-parameter goes through a local of the Windows type and is copied back afterwards, so an
// untouched output stays untouched.
template <typename Native, typename Port>
class OutParam {
 public:
  // Starts from the caller's value so that the copy back is harmless when Windows writes nothing:
  // if *target is 7 and the call fails early, 7 is stored again. With a null target the value is a
  // placeholder that goes nowhere.
  explicit OutParam(Port* target) : target_(target), value_(target ? *target : Port{}) {}
  // A copy would write to the same target a second time, and the later destructor could overwrite
  // the result with an older value.
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  // In a wrapper this runs after the return expression has been evaluated, so Windows has already
  // filled value_. It is a plain store and leaves the last error as the call set it. It also runs
  // when the call failed, which is how a required size reaches the caller.
  ~OutParam() {
    if (target_) *target_ = static_cast<Port>(value_);
  }
  // A null target stays null for Windows, so an optional output remains optional. The pointer is
  // good only while this object lives.
  Native* Get() { return target_ ? &value_ : nullptr; }

 private:
  // Borrowed from the caller and possibly null; it must outlive this object.
  Port* target_;
  Native value_;
};
using OutDword = OutParam<::DWORD, port::DWORD>;

// Compares one field's offset and width, and needs the same field name on both sides. Equal total
// size is not enough: two swapped fields of equal width would pass a sizeof check.
#define LODESTAR_SAME_FIELD(Port, Native, field)                    \
  static_assert(offsetof(Port, field) == offsetof(Native, field) && \
                sizeof(Port::field) == sizeof(Native::field))

static_assert(sizeof(port::GUID) == sizeof(::GUID));
LODESTAR_SAME_FIELD(port::GUID, ::GUID, Data4);

// On x64 the fields sit at 4 (ClassGuid), 20 (DevInst) and 24 (Reserved), 32 bytes in all.
// setupapi compares cbSize with its own structure size, so the totals must agree too.
static_assert(sizeof(port::SP_DEVINFO_DATA) == sizeof(::SP_DEVINFO_DATA));
LODESTAR_SAME_FIELD(port::SP_DEVINFO_DATA, ::SP_DEVINFO_DATA, ClassGuid);
LODESTAR_SAME_FIELD(port::SP_DEVINFO_DATA, ::SP_DEVINFO_DATA, DevInst);
LODESTAR_SAME_FIELD(port::SP_DEVINFO_DATA, ::SP_DEVINFO_DATA, Reserved);

static_assert(sizeof(port::SP_DEVINFO_LIST_DETAIL_DATA_W) ==
              sizeof(::SP_DEVINFO_LIST_DETAIL_DATA_W));
// On x64 the handle is aligned to 8: the 4-byte size and 16-byte GUID end at 20, and the handle
// begins at 24.
LODESTAR_SAME_FIELD(port::SP_DEVINFO_LIST_DETAIL_DATA_W, ::SP_DEVINFO_LIST_DETAIL_DATA_W,
                    RemoteMachineHandle);
LODESTAR_SAME_FIELD(port::SP_DEVINFO_LIST_DETAIL_DATA_W, ::SP_DEVINFO_LIST_DETAIL_DATA_W,
                    RemoteMachineName);

// The header opens both parameter structures below. setupapi receives a pointer to it and reads on
// into the fields behind it, such as StateChange at 8, Scope at 12 and HwProfile at 16.
static_assert(sizeof(port::SP_CLASSINSTALL_HEADER) == sizeof(::SP_CLASSINSTALL_HEADER));
LODESTAR_SAME_FIELD(port::SP_CLASSINSTALL_HEADER, ::SP_CLASSINSTALL_HEADER, InstallFunction);
static_assert(sizeof(port::SP_PROPCHANGE_PARAMS) == sizeof(::SP_PROPCHANGE_PARAMS));
LODESTAR_SAME_FIELD(port::SP_PROPCHANGE_PARAMS, ::SP_PROPCHANGE_PARAMS, StateChange);
LODESTAR_SAME_FIELD(port::SP_PROPCHANGE_PARAMS, ::SP_PROPCHANGE_PARAMS, Scope);
LODESTAR_SAME_FIELD(port::SP_PROPCHANGE_PARAMS, ::SP_PROPCHANGE_PARAMS, HwProfile);
static_assert(sizeof(port::SP_REMOVEDEVICE_PARAMS) == sizeof(::SP_REMOVEDEVICE_PARAMS));
LODESTAR_SAME_FIELD(port::SP_REMOVEDEVICE_PARAMS, ::SP_REMOVEDEVICE_PARAMS, Scope);
LODESTAR_SAME_FIELD(port::SP_REMOVEDEVICE_PARAMS, ::SP_REMOVEDEVICE_PARAMS, HwProfile);

static_assert(sizeof(port::SP_DEVINSTALL_PARAMS_W) == sizeof(::SP_DEVINSTALL_PARAMS_W));
LODESTAR_SAME_FIELD(port::SP_DEVINSTALL_PARAMS_W, ::SP_DEVINSTALL_PARAMS_W, Flags);
LODESTAR_SAME_FIELD(port::SP_DEVINSTALL_PARAMS_W, ::SP_DEVINSTALL_PARAMS_W, FlagsEx);
// The first pointer after three DWORDs: on x64 it moves from 12 to 16, and padding missing in the
// port would shift every later field.
LODESTAR_SAME_FIELD(port::SP_DEVINSTALL_PARAMS_W, ::SP_DEVINSTALL_PARAMS_W, hwndParent);
LODESTAR_SAME_FIELD(port::SP_DEVINSTALL_PARAMS_W, ::SP_DEVINSTALL_PARAMS_W, FileQueue);
LODESTAR_SAME_FIELD(port::SP_DEVINSTALL_PARAMS_W, ::SP_DEVINSTALL_PARAMS_W, ClassInstallReserved);
LODESTAR_SAME_FIELD(port::SP_DEVINSTALL_PARAMS_W, ::SP_DEVINSTALL_PARAMS_W, Reserved);
LODESTAR_SAME_FIELD(port::SP_DEVINSTALL_PARAMS_W, ::SP_DEVINSTALL_PARAMS_W, DriverPath);

// SetupFindFirstLineW fills this structure and SetupGetLineTextW reads it back, so its contents
// must survive the trip through the port unchanged.
static_assert(sizeof(port::INFCONTEXT) == sizeof(::INFCONTEXT));
LODESTAR_SAME_FIELD(port::INFCONTEXT, ::INFCONTEXT, CurrentInf);
LODESTAR_SAME_FIELD(port::INFCONTEXT, ::INFCONTEXT, Section);
LODESTAR_SAME_FIELD(port::INFCONTEXT, ::INFCONTEXT, Line);

// FILETIME is two 32-bit halves with 4-byte alignment. A single 64-bit integer would have the same
// size, but would move ftLastWriteTime below from offset 20 to 24.
static_assert(sizeof(port::FILETIME) == sizeof(::FILETIME));
static_assert(sizeof(port::WIN32_FIND_DATAW) == sizeof(::WIN32_FIND_DATAW));
LODESTAR_SAME_FIELD(port::WIN32_FIND_DATAW, ::WIN32_FIND_DATAW, ftLastWriteTime);
LODESTAR_SAME_FIELD(port::WIN32_FIND_DATAW, ::WIN32_FIND_DATAW, nFileSizeLow);
LODESTAR_SAME_FIELD(port::WIN32_FIND_DATAW, ::WIN32_FIND_DATAW, cFileName);
LODESTAR_SAME_FIELD(port::WIN32_FIND_DATAW, ::WIN32_FIND_DATAW, cAlternateFileName);

static_assert(sizeof(port::BY_HANDLE_FILE_INFORMATION) == sizeof(::BY_HANDLE_FILE_INFORMATION));
LODESTAR_SAME_FIELD(port::BY_HANDLE_FILE_INFORMATION, ::BY_HANDLE_FILE_INFORMATION,
                    dwVolumeSerialNumber);
LODESTAR_SAME_FIELD(port::BY_HANDLE_FILE_INFORMATION, ::BY_HANDLE_FILE_INFORMATION, nNumberOfLinks);
LODESTAR_SAME_FIELD(port::BY_HANDLE_FILE_INFORMATION, ::BY_HANDLE_FILE_INFORMATION, nFileIndexLow);

static_assert(sizeof(port::SYSTEMTIME) == sizeof(::SYSTEMTIME));
// wDayOfWeek lies between wMonth and wDay, which puts wDay at 6; leaving it out would shift the
// date and time fields after it.
LODESTAR_SAME_FIELD(port::SYSTEMTIME, ::SYSTEMTIME, wDay);
LODESTAR_SAME_FIELD(port::SYSTEMTIME, ::SYSTEMTIME, wMilliseconds);

static_assert(sizeof(port::SYSTEM_INFO) == sizeof(::SYSTEM_INFO));
LODESTAR_SAME_FIELD(port::SYSTEM_INFO, ::SYSTEM_INFO, wProcessorArchitecture);
LODESTAR_SAME_FIELD(port::SYSTEM_INFO, ::SYSTEM_INFO, dwPageSize);
// The mask is as wide as a pointer, and so are the two addresses before it, so these offsets
// depend on the target: 24 on x64, 16 on x86.
LODESTAR_SAME_FIELD(port::SYSTEM_INFO, ::SYSTEM_INFO, dwActiveProcessorMask);
LODESTAR_SAME_FIELD(port::SYSTEM_INFO, ::SYSTEM_INFO, dwNumberOfProcessors);
LODESTAR_SAME_FIELD(port::SYSTEM_INFO, ::SYSTEM_INFO, wProcessorRevision);

static_assert(sizeof(port::OSVERSIONINFOW) == sizeof(::OSVERSIONINFOW));
LODESTAR_SAME_FIELD(port::OSVERSIONINFOW, ::OSVERSIONINFOW, dwMajorVersion);
LODESTAR_SAME_FIELD(port::OSVERSIONINFOW, ::OSVERSIONINFOW, dwBuildNumber);
LODESTAR_SAME_FIELD(port::OSVERSIONINFOW, ::OSVERSIONINFOW, szCSDVersion);

static_assert(sizeof(port::STARTUPINFOW) == sizeof(::STARTUPINFOW));
LODESTAR_SAME_FIELD(port::STARTUPINFOW, ::STARTUPINFOW, dwFlags);
LODESTAR_SAME_FIELD(port::STARTUPINFOW, ::STARTUPINFOW, wShowWindow);
// On x64 this pointer follows two 16-bit fields ending at 68 and is aligned to 72; the three
// standard handles come after it.
LODESTAR_SAME_FIELD(port::STARTUPINFOW, ::STARTUPINFOW, lpReserved2);
LODESTAR_SAME_FIELD(port::STARTUPINFOW, ::STARTUPINFOW, hStdError);

static_assert(sizeof(port::PROCESS_INFORMATION) == sizeof(::PROCESS_INFORMATION));
LODESTAR_SAME_FIELD(port::PROCESS_INFORMATION, ::PROCESS_INFORMATION, hThread);
LODESTAR_SAME_FIELD(port::PROCESS_INFORMATION, ::PROCESS_INFORMATION, dwThreadId);

#undef LODESTAR_SAME_FIELD

// The port's constants are the Windows values.
static_assert(port_values::kInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER);
static_assert(port_values::kNoSuchDevinst == ERROR_NO_SUCH_DEVINST);
static_assert(port_values::kDiDoDefault == ERROR_DI_DO_DEFAULT);
static_assert(port_values::kInWow64 == ERROR_IN_WOW64);
static_assert(port_values::kLineNotFound == ERROR_LINE_NOT_FOUND);
static_assert(port_values::kWrongInfStyle == ERROR_WRONG_INF_STYLE);
static_assert(port_values::kCrFailure == CR_FAILURE);
static_assert(port_values::kCrBufferSmall == CR_BUFFER_SMALL);
static_assert(port_values::kCrRemoveVetoed == CR_REMOVE_VETOED);
static_assert(port_values::kCrNoSuchDevnode == CR_NO_SUCH_DEVNODE);
static_assert(port_values::kDigcfDeviceInterface == DIGCF_DEVICEINTERFACE);
static_assert(port_values::kDifPropertyChange == DIF_PROPERTYCHANGE);
static_assert(port_values::kDiNeedReboot == DI_NEEDREBOOT);
static_assert(port_values::kSpdrpFriendlyName == SPDRP_FRIENDLYNAME);
static_assert(port_values::kKeyWrite == KEY_WRITE && port_values::kKeyAllAccess == KEY_ALL_ACCESS);
static_assert(port_values::kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES);
static_assert(port_values::kArchitectureArm64 == PROCESSOR_ARCHITECTURE_ARM64);
static_assert(port_values::kInfinite == INFINITE);
static_assert(port_values::kGenericWrite == GENERIC_WRITE &&
              port_values::kOpenAlways == OPEN_ALWAYS && port_values::kFileEnd == FILE_END);
static_assert(port_values::kAlreadyExists == ERROR_ALREADY_EXISTS &&
              port_values::kFileExists == ERROR_FILE_EXISTS &&
              port_values::kNegativeSeek == ERROR_NEGATIVE_SEEK);
static_assert(port_values::kNotOwner == ERROR_NOT_OWNER &&
              port_values::kCantResolveFilename == ERROR_CANT_RESOLVE_FILENAME);
static_assert(port_values::kAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT &&
              port_values::kFlagOpenReparsePoint == FILE_FLAG_OPEN_REPARSE_POINT);
static_assert(port_values::kMoveReplaceExisting == MOVEFILE_REPLACE_EXISTING &&
              port_values::kMoveWriteThrough == MOVEFILE_WRITE_THROUGH);
static_assert(port_values::kWaitAbandoned == WAIT_ABANDONED &&
              port_values::kWaitTimeout == WAIT_TIMEOUT);

// A DLL that Windows does not always take from the system folder is loaded from there by its
// full name on first use, never imported: a copy dropped beside the program would otherwise
// be loaded into the elevated process before main.
struct ModuleFreer {
  void operator()(::HMODULE module) const { ::FreeLibrary(module); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<::HMODULE>, ModuleFreer>;

inline UniqueModule LoadFromSystemFolder(const wchar_t* name) {
  if (::HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
    return UniqueModule(module);
  // Windows 7 and older without the update that added the search flags reject the flag; the
  // full path of the system folder names the same file there, and the altered search path
  // takes the DLL's own imports from that folder too.
  if (::GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  wchar_t folder[MAX_PATH];
  const ::UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring path(folder, length);
  path += L'\\';
  path += name;
  return UniqueModule(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

// A call of a loaded DLL by its name, with the type the Windows header declares; null when the
// DLL or the call is not there.
template <typename Function>
Function Lookup(::HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The port names HKEY_LOCAL_MACHINE by its 32-bit value; Windows sign-extends it on x64.
inline ::HKEY NativeKey(port::HKEY key) {
  // On x64 the port's 0x80000002 has to become 0xFFFFFFFF80000002. Only this root is translated.
  if (key == port::HkeyLocalMachine()) return HKEY_LOCAL_MACHINE;
  // Any other key goes through with its value unchanged.
  return reinterpret_cast<::HKEY>(key);
}

}  // namespace win32
