// The live reader's calls (platform/capture/reads.h) answered on the simulated machine, so the
// reader runs on Linux as it does on a PC. Calls the port has are forwarded to the sim backend;
// the few the installer itself never makes are answered here from the machine, as Windows
// documents them, each counted like every call of the backend.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

#include "platform/capture/reads.h"
#include "platform/sim/devices.h"
#include "platform/sim/files.h"
#include "platform/sim/names.h"
#include "platform/sim/state.h"
#include "platform/sim/wine8.h"
#include "text/text.h"

namespace reads {
namespace {

using namespace sim::backend;

constexpr DWORD kKeyRead = 0x20019;
constexpr DWORD kErrorInvalidName = 123;
// CM_Get_DevNode_Status of a device that is there and has a driver. Departs from Windows: every
// such device is started (DN_DRIVER_LOADED | DN_STARTED).
constexpr DWORD kStartedNode = 0x2 | 0x8;

// A text into a caller's buffer as the kernel32 text calls give it: its length when it fits
// with its terminator, else the size it needs with the terminator.
DWORD TextInto(std::u16string_view text, char16_t* buffer, DWORD size) {
  if (buffer == nullptr || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
  return static_cast<DWORD>(text.size());
}

// A registry value's type and bytes as the registry stores them.
std::pair<DWORD, std::string> Stored(const sim::RegistryValue& value) {
  auto bytesOf = [](std::u16string_view units) {
    std::string bytes;
    for (char16_t unit : units) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
  };
  if (const auto* number = std::get_if<uint32_t>(&value)) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
      bytes += static_cast<char>((*number >> shift) & 0xFF);
    return {port::REG_DWORD, bytes};
  }
  if (const auto* text = std::get_if<std::u16string>(&value)) {
    return {port::REG_SZ, bytesOf(*text + u'\0')};
  }
  std::u16string units;
  for (const std::u16string& item : std::get<std::vector<std::u16string>>(value)) {
    units += item + u'\0';
  }
  return {port::REG_MULTI_SZ, bytesOf(units + u'\0')};
}

const sim::RegistryValue* FindValue(std::u16string_view subkey, std::u16string_view name) {
  for (const auto& [key, values] : sim::CurrentMachine().registry) {
    if (!EqualsNoCase(key, u"HKLM\\" + std::u16string(subkey))) continue;
    for (const auto& [valueName, value] : values) {
      if (EqualsNoCase(valueName, name)) return &value;
    }
  }
  return nullptr;
}

}  // namespace

DWORD GetLastError() { return port::GetLastError(); }
void GetNativeSystemInfo(port::SYSTEM_INFO* info) { port::GetNativeSystemInfo(info); }

bool IsWow64Process(int* wow64) {
  const auto call = reinterpret_cast<port::PFN_IsWow64Process>(
      port::GetProcAddress(port::GetModuleHandleW(u"kernel32.dll"), "IsWow64Process"));
  return call != nullptr && call(port::GetCurrentProcess(), wow64) != 0;
}

// The machine's version is the one it gives every program.
bool RtlGetVersion(port::OSVERSIONINFOW* info) { return port::GetVersionExW(info); }

const char* WineVersion() { return sim::wine8::Active() ? "8.0" : nullptr; }

void GetLocalTime(port::SYSTEMTIME* time) { port::GetLocalTime(time); }

DWORD GetModuleFileNameW(char16_t* buffer, DWORD size) {
  return port::GetModuleFileNameW(nullptr, buffer, size);
}

// Relative paths start at the machine's current folder; a trailing backslash stays.
DWORD GetFullPathNameW(const char16_t* path, DWORD size, char16_t* buffer) {
  const std::u16string_view given = View(path);
  if (const sim::Fault* fault = CountCall("GetFullPathNameW", given)) {
    SetError(fault->error);
    return 0;
  }
  if (given.empty()) {
    SetError(kErrorInvalidName);
    return 0;
  }
  std::u16string full = ResolvePath(given);
  if ((given.back() == u'\\' || given.back() == u'/') && full.back() != u'\\') full += u'\\';
  return TextInto(full, buffer, size);
}

DWORD GetCurrentDirectoryW(DWORD size, char16_t* buffer) {
  if (const sim::Fault* fault = CountCall("GetCurrentDirectoryW", u"")) {
    SetError(fault->error);
    return 0;
  }
  return TextInto(sim::CurrentMachine().system.current_dir, buffer, size);
}

// Departs from Windows: the environment holds the machine's search path alone.
DWORD GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, DWORD size) {
  if (const sim::Fault* fault = CountCall("GetEnvironmentVariableW", View(name))) {
    SetError(fault->error);
    return 0;
  }
  if (!EqualsNoCase(View(name), u"PATH")) {
    SetError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::u16string value;
  for (const std::u16string& folder : sim::CurrentMachine().system.path) {
    if (!value.empty()) value += u';';
    value += folder;
  }
  // A machine that searches no folder has no PATH.
  if (value.empty()) {
    SetError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return TextInto(value, buffer, size);
}

UINT GetSystemWindowsDirectoryW(char16_t* buffer, UINT size) {
  return port::GetSystemWindowsDirectoryW(buffer, size);
}

DWORD GetFileAttributesW(const char16_t* path) { return port::GetFileAttributesW(path); }
HANDLE FindFirstFileW(const char16_t* pattern, port::WIN32_FIND_DATAW* data) {
  return port::FindFirstFileW(pattern, data);
}
bool FindNextFileW(HANDLE find, port::WIN32_FIND_DATAW* data) {
  return port::FindNextFileW(find, data);
}
bool FindClose(HANDLE find) { return port::FindClose(find); }

HANDLE CreateFileForReading(const char16_t* path) {
  return port::CreateFileW(path, port::GENERIC_READ, port::FILE_SHARE_READ | port::FILE_SHARE_WRITE,
                           port::OPEN_EXISTING, port::FILE_ATTRIBUTE_NORMAL);
}
bool ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead) {
  return port::ReadFile(file, buffer, bytesToRead, bytesRead);
}
bool CloseHandle(HANDLE handle) { return port::CloseHandle(handle); }

// The host folder of the mount that is the folder or holds it; a folder of the machine's own
// files has none.
std::string HostFolderOf(std::u16string_view folder) {
  const std::u16string full = ResolvePath(folder);
  for (const sim::Mount& mount : sim::CurrentMachine().mounts) {
    const std::u16string mounted = ResolvePath(mount.machine_folder);
    if (EqualsNoCase(full, mounted)) return mount.host_folder;
    if (full.size() > mounted.size() && full[mounted.size()] == u'\\' &&
        StartsWithNoCase(full, mounted)) {
      std::string below = text::ToUtf8(full.substr(mounted.size() + 1));
      for (char& c : below) c = c == '\\' ? '/' : c;
      return mount.host_folder + "/" + below;
    }
  }
  return "";
}

HDEVINFO SetupDiGetClassDevsW(const port::GUID* classGuid, DWORD flags) {
  return port::SetupDiGetClassDevsW(classGuid, nullptr, flags);
}
bool SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, port::SP_DEVINFO_DATA* data) {
  return port::SetupDiEnumDeviceInfo(set, index, data);
}

// The ID of a member of the list, which it keeps when its device has gone; the size needed
// counts the terminator.
bool SetupDiGetDeviceInstanceIdW(HDEVINFO set, port::SP_DEVINFO_DATA* data, char16_t* buffer,
                                 DWORD size, DWORD* requiredSize) {
  if (const sim::Fault* fault = CountCall("SetupDiGetDeviceInstanceIdW", u"")) {
    SetError(fault->error);
    return false;
  }
  const auto list = CurrentState().device_lists.find(Key(set));
  if (list == CurrentState().device_lists.end()) {
    SetError(port::ERROR_INVALID_HANDLE);
    return false;
  }
  if (data == nullptr || data->cbSize != sizeof(port::SP_DEVINFO_DATA)) {
    SetError(port::ERROR_INVALID_USER_BUFFER);
    return false;
  }
  const auto& members = list->second.members;
  const auto member = std::find_if(members.begin(), members.end(), [&](const DevInfoMember& m) {
    return m.devinst == data->DevInst;
  });
  if (member == members.end()) {
    SetError(port::ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::u16string& id = member->instance_id;
  if (requiredSize != nullptr) *requiredSize = static_cast<DWORD>(id.size() + 1);
  if (buffer == nullptr || size <= id.size()) {
    SetError(port::ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  TextInto(id, buffer, size);
  SetError(port::ERROR_SUCCESS);
  return true;
}

bool SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, port::SP_DEVINFO_DATA* data, DWORD property,
                                       DWORD* regDataType, uint8_t* buffer, DWORD bufferSize,
                                       DWORD* requiredSize) {
  return port::SetupDiGetDeviceRegistryPropertyW(set, data, property, regDataType, buffer,
                                                 bufferSize, requiredSize);
}
bool SetupDiDestroyDeviceInfoList(HDEVINFO set) { return port::SetupDiDestroyDeviceInfoList(set); }

// Only a device that is there is a node of the tree: one that is not attached has none, and
// so no parent and no status.
CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST devInst, DWORD flags) {
  if (const sim::Fault* fault = CountCall("CM_Get_Parent", u"")) return fault->error;
  if (flags != 0) return port::CR_INVALID_FLAG;
  if (parent == nullptr) return port::CR_INVALID_POINTER;
  *parent = 0;
  const sim::Device* device = FindDevice(devInst);
  if (device == nullptr || !device->present) return port::CR_NO_SUCH_DEVNODE;
  const sim::Device* above = ParentDevice(*device);
  *parent = above == nullptr ? sim::kRootDevinst : above->devinst;
  return port::CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Status(DWORD* status, DWORD* problem, DEVINST devInst, DWORD flags) {
  if (const sim::Fault* fault = CountCall("CM_Get_DevNode_Status", u"")) return fault->error;
  if (flags != 0) return port::CR_INVALID_FLAG;
  if (status == nullptr || problem == nullptr) return port::CR_INVALID_POINTER;
  const sim::Device* device = FindDevice(devInst);
  if (device == nullptr || !device->present) return port::CR_NO_SUCH_DEVNODE;
  if (device->problem.value_or(0) != 0) {
    // A node left without a driver: Windows shows its problem code and does not start it.
    *status = reads::DN_HAS_PROBLEM;
    *problem = *device->problem;
  } else {
    *status = kStartedNode;
    *problem = 0;
  }
  return port::CR_SUCCESS;
}

CONFIGRET CM_Get_Device_IDW(DEVINST devInst, char16_t* buffer, DWORD bufferLen, DWORD flags) {
  return port::CM_Get_Device_IDW(devInst, buffer, bufferLen, flags);
}

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, HKEY* result) {
  return port::RegOpenKeyExW(key, subKey, 0, kKeyRead, result);
}

// The registry's status comes back; the thread's last error stays as it was.
LSTATUS RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD* type, uint8_t* data,
                         DWORD* dataSize) {
  if (const sim::Fault* fault = CountCall("RegQueryValueExW", View(valueName))) {
    return fault->error;
  }
  std::u16string subkey;
  if (key != port::HkeyLocalMachine()) {
    const auto it = CurrentState().keys.find(Key(key));
    if (it == CurrentState().keys.end()) return port::ERROR_INVALID_HANDLE;
    subkey = it->second.subkey;
  }
  const sim::RegistryValue* value = FindValue(subkey, View(valueName));
  if (value == nullptr) return port::ERROR_FILE_NOT_FOUND;
  if (data != nullptr && dataSize == nullptr) return port::ERROR_INVALID_PARAMETER;
  const auto [storedType, stored] = Stored(*value);
  const DWORD bytes = static_cast<DWORD>(stored.size());
  if (type != nullptr) *type = storedType;
  if (data != nullptr && *dataSize < bytes) {
    *dataSize = bytes;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr) std::memcpy(data, stored.data(), bytes);
  if (dataSize != nullptr) *dataSize = bytes;
  return port::ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) { return port::RegCloseKey(key); }

}  // namespace reads
