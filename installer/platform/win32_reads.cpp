// The live reader's calls (platform/capture/reads.h) forwarded to Windows, for the preview only:
// its port is the simulated machine's, so these reach the PC apart from it. Each only reads.
// cfgmgr32.dll is loaded from the system folder, as the win32 backend does, and ntdll's calls
// are looked up by name.
#include "platform/capture/reads.h"
#include "platform/win32/native.h"
#include "text/text.h"

namespace reads {

using ::win32::OutDword;
using ::win32::Wide;

namespace {

const ::GUID* Native(const port::GUID* guid) { return reinterpret_cast<const ::GUID*>(guid); }
::SP_DEVINFO_DATA* Native(port::SP_DEVINFO_DATA* data) {
  return reinterpret_cast<::SP_DEVINFO_DATA*>(data);
}

// What a device-node call that cannot be had gives, as in the win32 backend.
constexpr CONFIGRET kCallMissing = ::win32::port_values::kCrFailure;

struct DeviceNodeCalls {
  ::win32::UniqueModule module = ::win32::LoadFromSystemFolder(L"cfgmgr32.dll");
  decltype(&::CM_Get_Parent) getParent =
      ::win32::Lookup<decltype(getParent)>(module.get(), "CM_Get_Parent");
  decltype(&::CM_Get_DevNode_Status) getStatus =
      ::win32::Lookup<decltype(getStatus)>(module.get(), "CM_Get_DevNode_Status");
  decltype(&::CM_Get_Device_IDW) getId =
      ::win32::Lookup<decltype(getId)>(module.get(), "CM_Get_Device_IDW");
};
const DeviceNodeCalls& Nodes() {
  static const DeviceNodeCalls calls;
  return calls;
}

template <typename Function>
Function FromNtdll(const char* name) {
  return ::win32::Lookup<Function>(::GetModuleHandleW(L"ntdll.dll"), name);
}

}  // namespace

DWORD GetLastError() { return ::GetLastError(); }

void GetNativeSystemInfo(port::SYSTEM_INFO* info) {
  ::GetNativeSystemInfo(reinterpret_cast<::SYSTEM_INFO*>(info));
}

bool IsWow64Process(int* wow64) {
  BOOL native = FALSE;
  if (!::IsWow64Process(::GetCurrentProcess(), &native)) return false;
  *wow64 = native != FALSE;
  return true;
}

bool RtlGetVersion(port::OSVERSIONINFOW* info) {
  using Function = LONG(WINAPI*)(::OSVERSIONINFOW*);
  const auto call = FromNtdll<Function>("RtlGetVersion");
  return call != nullptr && call(reinterpret_cast<::OSVERSIONINFOW*>(info)) == 0;
}

const char* WineVersion() {
  using Function = const char*(CDECL*)();
  const auto call = FromNtdll<Function>("wine_get_version");
  return call != nullptr ? call() : nullptr;
}

void GetLocalTime(port::SYSTEMTIME* time) { ::GetLocalTime(reinterpret_cast<::SYSTEMTIME*>(time)); }

DWORD GetModuleFileNameW(char16_t* buffer, DWORD size) {
  return ::GetModuleFileNameW(nullptr, Wide(buffer), size);
}

DWORD GetFullPathNameW(const char16_t* path, DWORD size, char16_t* buffer) {
  return ::GetFullPathNameW(Wide(path), size, Wide(buffer), nullptr);
}

DWORD GetCurrentDirectoryW(DWORD size, char16_t* buffer) {
  return ::GetCurrentDirectoryW(size, Wide(buffer));
}

DWORD GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, DWORD size) {
  return ::GetEnvironmentVariableW(Wide(name), Wide(buffer), size);
}

UINT GetSystemWindowsDirectoryW(char16_t* buffer, UINT size) {
  return ::GetSystemWindowsDirectoryW(Wide(buffer), size);
}

DWORD GetFileAttributesW(const char16_t* path) { return ::GetFileAttributesW(Wide(path)); }

HANDLE FindFirstFileW(const char16_t* pattern, port::WIN32_FIND_DATAW* data) {
  return ::FindFirstFileW(Wide(pattern), reinterpret_cast<::WIN32_FIND_DATAW*>(data));
}

bool FindNextFileW(HANDLE find, port::WIN32_FIND_DATAW* data) {
  return ::FindNextFileW(find, reinterpret_cast<::WIN32_FIND_DATAW*>(data)) != FALSE;
}

bool FindClose(HANDLE find) { return ::FindClose(find) != FALSE; }

HANDLE CreateFileForReading(const char16_t* path) {
  return ::CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead) {
  OutDword read(bytesRead);
  return ::ReadFile(file, buffer, bytesToRead, read.Get(), nullptr) != FALSE;
}

bool CloseHandle(HANDLE handle) { return ::CloseHandle(handle) != FALSE; }

// The PC's folders are the host's: the capture copies them where they are.
std::string HostFolderOf(std::u16string_view folder) { return text::ToUtf8(folder); }

HDEVINFO SetupDiGetClassDevsW(const port::GUID* classGuid, DWORD flags) {
  return ::SetupDiGetClassDevsW(Native(classGuid), nullptr, nullptr, flags);
}

bool SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, port::SP_DEVINFO_DATA* data) {
  return ::SetupDiEnumDeviceInfo(set, index, Native(data)) != FALSE;
}

bool SetupDiGetDeviceInstanceIdW(HDEVINFO set, port::SP_DEVINFO_DATA* data, char16_t* buffer,
                                 DWORD size, DWORD* requiredSize) {
  OutDword required(requiredSize);
  return ::SetupDiGetDeviceInstanceIdW(set, Native(data), Wide(buffer), size, required.Get()) !=
         FALSE;
}

bool SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, port::SP_DEVINFO_DATA* data, DWORD property,
                                       DWORD* regDataType, uint8_t* buffer, DWORD bufferSize,
                                       DWORD* requiredSize) {
  OutDword type(regDataType);
  OutDword required(requiredSize);
  return ::SetupDiGetDeviceRegistryPropertyW(set, Native(data), property, type.Get(), buffer,
                                             bufferSize, required.Get()) != FALSE;
}

bool SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  return ::SetupDiDestroyDeviceInfoList(set) != FALSE;
}

CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST devInst, DWORD flags) {
  if (Nodes().getParent == nullptr) return kCallMissing;
  ::win32::OutParam<::DEVINST, DEVINST> result(parent);
  return Nodes().getParent(result.Get(), devInst, flags);
}

CONFIGRET CM_Get_DevNode_Status(DWORD* status, DWORD* problem, DEVINST devInst, DWORD flags) {
  if (Nodes().getStatus == nullptr) return kCallMissing;
  ::win32::OutParam<::ULONG, DWORD> statusOut(status);
  ::win32::OutParam<::ULONG, DWORD> problemOut(problem);
  return Nodes().getStatus(statusOut.Get(), problemOut.Get(), devInst, flags);
}

CONFIGRET CM_Get_Device_IDW(DEVINST devInst, char16_t* buffer, DWORD bufferLen, DWORD flags) {
  if (Nodes().getId == nullptr) return kCallMissing;
  return Nodes().getId(devInst, Wide(buffer), bufferLen, flags);
}

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, HKEY* result) {
  return static_cast<LSTATUS>(::RegOpenKeyExW(::win32::NativeKey(key), Wide(subKey), 0, KEY_READ,
                                              reinterpret_cast<::HKEY*>(result)));
}

LSTATUS RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD* type, uint8_t* data,
                         DWORD* dataSize) {
  OutDword typeOut(type);
  OutDword size(dataSize);
  return static_cast<LSTATUS>(::RegQueryValueExW(::win32::NativeKey(key), Wide(valueName), nullptr,
                                                 typeOut.Get(), data, size.Get()));
}

LSTATUS RegCloseKey(HKEY key) {
  return static_cast<LSTATUS>(::RegCloseKey(::win32::NativeKey(key)));
}

}  // namespace reads
