// Reads the live PC into a simulated machine, one function per part of the machine. Every call
// here only reads: device lists and properties, registry keys opened with KEY_READ, folder
// listings, and system facts. What a call cannot give (under Wine 8, CM_Get_Parent and
// CM_Get_DevNode_Status are stubs) is noted, and the machine takes the documented default.

// The port's interface classes are taken before <windows.h> turns the port's names into macros.
// clang-format off
#include "platform/port.h"
#include "platform/sim/interface_classes.h"

namespace {
using sim::InterfaceClass;
using sim::kInterfaceClasses;
}  // namespace

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on

#include "platform/capture/live_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <type_traits>

#include "devmgr/driver_services.h"
#include "devmgr/id_tables.h"
#include "platform/sim/host_path.h"
#include "text/text.h"

namespace capture {
namespace {

static_assert(sizeof(port::GUID) == sizeof(::GUID));
static_assert(sizeof(char16_t) == sizeof(wchar_t));

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
std::u16string FromWide(const wchar_t* text, size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}
std::u16string FromWide(const wchar_t* text) { return FromWide(text, std::wcslen(text)); }

std::string Hex(DWORD value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(value));
  return buffer;
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }
std::u16string Upcase(std::u16string text) {
  for (char16_t& c : text) c = Upper(c);
  return text;
}

// "C:\\..." and the like; the machine's paths all begin with a drive letter.
bool IsFullPath(std::u16string_view path) {
  return path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/') &&
         ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

// A folder as the search joins it with a name: "C:\\Bin\\" and "C:\\Bin" are one folder.
std::u16string WithoutTrailingSlash(std::u16string folder) {
  while (folder.size() > 3 && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  return folder;
}

std::u16string FolderOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// A text that a call fills in and whose size it reports (GetCurrentDirectoryW and the like).
template <typename Call>
std::u16string ReadSizedText(Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return u"";
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    buffer.resize(length + 1);
  }
}

std::u16string ModulePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return u"";
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::u16string FullPath(const std::u16string& path) {
  return ReadSizedText([&](wchar_t* buffer, DWORD size) {
    return ::GetFullPathNameW(Wide(path), size, buffer, nullptr);
  });
}

// --- system -------------------------------------------------------------------------------

void ReadSystem(const LiveRequest& request, sim::System& system, std::vector<std::string>& notes) {
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  system.arch = info.wProcessorArchitecture;

  BOOL wow64 = FALSE;
  if (::IsWow64Process(::GetCurrentProcess(), &wow64)) {
    system.wow64 = wow64 != FALSE;
  } else {
    notes.push_back("IsWow64Process failed (" + Hex(::GetLastError()) + "): not WOW64");
    system.wow64 = false;
  }

  // RtlGetVersion tells the version as it is; GetVersionExW may give an older one.
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto getVersion = ntdll ? reinterpret_cast<RtlGetVersionFunction>(
                                reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                          : nullptr;
  if (getVersion != nullptr && getVersion(&version) == 0) {
    system.windows_major = version.dwMajorVersion;
    system.windows_minor = version.dwMinorVersion;
  } else {
    notes.push_back("RtlGetVersion unavailable: Windows version " +
                    std::to_string(system.windows_major) + "." +
                    std::to_string(system.windows_minor) + " assumed");
  }

  // Under Wine the installer meets Wine's answers, so the machine gives them too.
  using WineVersionFunction = const char*(CDECL*)();
  auto wineVersion = ntdll ? reinterpret_cast<WineVersionFunction>(reinterpret_cast<void*>(
                                 ::GetProcAddress(ntdll, "wine_get_version")))
                           : nullptr;
  if (wineVersion != nullptr) {
    system.behaves_like = sim::Platform::kWine8;
    const std::string version = wineVersion();
    notes.push_back("running under Wine " + version + ": the machine answers as Wine 8 does" +
                    (version.starts_with("8.") ? "" : " (answers measured under Wine 8)"));
  }

  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  system.local_time = {now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                       now.wMinute, now.wSecond, now.wMilliseconds};

  system.program = request.program.empty() ? FolderOf(ModulePath()) + u"\\lodestar64.exe"
                                           : FullPath(request.program);
  system.current_dir = ReadSizedText(
      [](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });

  const std::u16string path = ReadSizedText(
      [](wchar_t* buffer, DWORD size) { return ::GetEnvironmentVariableW(L"PATH", buffer, size); });
  system.path.clear();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u';', start);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string folder = WithoutTrailingSlash(path.substr(start, end - start));
    if (IsFullPath(folder)) {
      system.path.push_back(folder);
    } else if (!folder.empty()) {
      notes.push_back("the PATH folder \"" + text::ToUtf8(folder) +
                      "\" is not a full path with a drive letter: left out");
    }
    start = end + 1;
  }
}

// --- devices ------------------------------------------------------------------------------

struct DeviceListCloser {
  void operator()(void* set) const { ::SetupDiDestroyDeviceInfoList(set); }
};
using DeviceList = std::unique_ptr<void, DeviceListCloser>;

DeviceList OpenDeviceList(const ::GUID* classGuid, DWORD flags) {
  HDEVINFO set = ::SetupDiGetClassDevsW(classGuid, nullptr, nullptr, flags);
  return DeviceList(set == INVALID_HANDLE_VALUE ? nullptr : set);
}

std::optional<std::u16string> InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
  DWORD required = 0;
  ::SetupDiGetDeviceInstanceIdW(set, &device, nullptr, 0, &required);
  if (required == 0) return std::nullopt;
  std::wstring buffer(required, L'\0');
  if (!::SetupDiGetDeviceInstanceIdW(set, &device, buffer.data(), required, &required))
    return std::nullopt;
  return FromWide(buffer.c_str());
}

// A device property's bytes, or the error that reading it gave.
struct Property {
  DWORD error = ERROR_SUCCESS;
  std::wstring text;  // the value as UTF-16 units, a REG_MULTI_SZ with its terminating NULs
};

Property ReadProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  Property result;
  DWORD required = 0;
  DWORD type = 0;
  std::vector<BYTE> bytes(512);
  for (;;) {
    if (::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, bytes.data(),
                                            static_cast<DWORD>(bytes.size()), &required)) {
      break;
    }
    const DWORD error = ::GetLastError();
    // The required size counts only together with ERROR_INSUFFICIENT_BUFFER.
    if (error != ERROR_INSUFFICIENT_BUFFER || required <= bytes.size()) {
      result.error = error;
      return result;
    }
    bytes.resize(required);
  }
  // The buffer starts zeroed, so a size the call did not report reads up to the first NULs.
  const size_t size = required != 0 && required <= bytes.size() ? required : bytes.size();
  result.text.assign(reinterpret_cast<const wchar_t*>(bytes.data()), size / sizeof(wchar_t));
  return result;
}

std::u16string PropertyText(const Property& property) { return FromWide(property.text.c_str()); }

std::vector<std::u16string> PropertyList(const Property& property) {
  std::vector<std::u16string> items;
  const wchar_t* at = property.text.c_str();
  const wchar_t* end = at + property.text.size();
  while (at < end && *at != L'\0') {
    const size_t length = std::wcslen(at);
    items.push_back(FromWide(at, length));
    at += length + 1;
  }
  return items;
}

// The device-node calls, looked up at run time in the system folder's cfgmgr32: the program
// imports nothing from it, and a missing function only leaves its part of the machine out.
class DeviceNodes {
 public:
  DeviceNodes()
      : module_(::LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    if (module_ == nullptr) return;
    getParent_ = Find<GetParentFunction>("CM_Get_Parent");
    getStatus_ = Find<GetStatusFunction>("CM_Get_DevNode_Status");
    getId_ = Find<GetIdFunction>("CM_Get_Device_IDW");
  }
  ~DeviceNodes() {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  DeviceNodes(const DeviceNodes&) = delete;
  DeviceNodes& operator=(const DeviceNodes&) = delete;

  bool HasParents() const { return getParent_ != nullptr && getId_ != nullptr; }
  bool HasStatus() const { return getStatus_ != nullptr; }

  // CR_SUCCESS and the parent's instance ID, or the CONFIGRET that failed.
  CONFIGRET Parent(DEVINST devinst, std::u16string& parentId) const {
    DEVINST parent = 0;
    CONFIGRET result = getParent_(&parent, devinst, 0);
    if (result != CR_SUCCESS) return result;
    wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
    result = getId_(parent, buffer, MAX_DEVICE_ID_LEN + 1, 0);
    if (result == CR_SUCCESS) parentId = FromWide(buffer);
    return result;
  }

  CONFIGRET Status(DEVINST devinst, ULONG& status, ULONG& problem) const {
    return getStatus_(&status, &problem, devinst, 0);
  }

 private:
  using GetParentFunction = CONFIGRET(WINAPI*)(PDEVINST, DEVINST, ULONG);
  using GetStatusFunction = CONFIGRET(WINAPI*)(PULONG, PULONG, DEVINST, ULONG);
  using GetIdFunction = CONFIGRET(WINAPI*)(DEVINST, PWSTR, ULONG, ULONG);

  template <typename Function>
  Function Find(const char* name) const {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
  }

  HMODULE module_;
  GetParentFunction getParent_ = nullptr;
  GetStatusFunction getStatus_ = nullptr;
  GetIdFunction getId_ = nullptr;
};

// Counts the devices for which one call failed, so that a stub gives one note, not thousands.
struct FailureCount {
  size_t count = 0;
  DWORD first = 0;
  void Add(DWORD error) {
    if (count++ == 0) first = error;
  }
  void Note(std::vector<std::string>& notes, const std::string& what,
            const std::string& consequence) const {
    if (count == 0) return;
    notes.push_back(what + " failed for " + std::to_string(count) + " devices (first " +
                    Hex(first) + "): " + consequence);
  }
  // For a call that reported success without giving its result.
  void NoteSilent(std::vector<std::string>& notes, const std::string& what,
                  const std::string& consequence) const {
    if (count == 0) return;
    notes.push_back(what + " gave nothing for " + std::to_string(count) +
                    " devices: " + consequence);
  }
};

void ReadInterfaces(sim::DeviceList& devices, std::vector<std::string>& notes) {
  std::map<std::u16string, size_t> byId;
  for (size_t i = 0; i < devices.size(); ++i) byId[Upcase(devices[i].instance_id)] = i;
  for (const InterfaceClass& cls : kInterfaceClasses) {
    // Without DIGCF_PRESENT: the interfaces of detached devices count too.
    DeviceList set(
        OpenDeviceList(reinterpret_cast<const ::GUID*>(&cls.guid), DIGCF_DEVICEINTERFACE));
    if (!set) {
      notes.push_back(std::string("the ") + cls.name + " interface list cannot be opened (" +
                      Hex(::GetLastError()) + "): no device has that interface");
      continue;
    }
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set.get(), i, &data); ++i) {
      auto id = InstanceId(set.get(), data);
      if (!id) continue;
      auto it = byId.find(Upcase(*id));
      if (it == byId.end()) continue;
      std::vector<std::string>& interfaces = devices[it->second].interfaces;
      if (interfaces.empty() || interfaces.back() != cls.name) interfaces.push_back(cls.name);
    }
  }
}

void ReadDevices(sim::DeviceList& devices, std::vector<std::string>& notes) {
  DeviceList set(OpenDeviceList(nullptr, DIGCF_ALLCLASSES));
  if (!set) {
    notes.push_back("the device list cannot be opened (" + Hex(::GetLastError()) +
                    "): the machine has no devices");
    return;
  }
  const DeviceNodes nodes;
  if (!nodes.HasParents()) notes.push_back("CM_Get_Parent unavailable: no device has a parent");
  if (!nodes.HasStatus())
    notes.push_back("CM_Get_DevNode_Status unavailable: every device present");
  FailureCount parentFailures, statusFailures, silentStatus, idFailures, nameFailures;
  std::map<std::u16string, size_t> seen;
  bool devinstsUsable = true;
  std::set<DWORD> devinstsSeen;

  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set.get(), i, &data); ++i) {
    sim::Device device;
    auto id = InstanceId(set.get(), data);
    if (!id || id->empty() || !seen.emplace(Upcase(*id), devices.size()).second) {
      idFailures.Add(::GetLastError());
      continue;
    }
    device.instance_id = *id;
    device.devinst = data.DevInst;
    if (data.DevInst == 0 || data.DevInst == sim::kRootDevinst ||
        !devinstsSeen.insert(data.DevInst).second) {
      devinstsUsable = false;
    }

    if (nodes.HasStatus()) {
      ULONG status = 0, problem = 0;
      const CONFIGRET result = nodes.Status(data.DevInst, status, problem);
      // A node that is not in the tree is a device that is not attached.
      if (result == CR_NO_SUCH_DEVNODE) {
        device.present = false;
      } else if (result != CR_SUCCESS) {
        statusFailures.Add(result);
      } else if (status == 0) {
        silentStatus.Add(result);
      }
    }
    if (nodes.HasParents()) {
      std::u16string parent;
      const CONFIGRET result = nodes.Parent(data.DevInst, parent);
      if (result != CR_SUCCESS) {
        parentFailures.Add(result);
      } else if (Upcase(parent) != Upcase(sim::kRootInstanceId)) {
        device.parent = parent;
      }
    }

    // An absent list reads as ERROR_INVALID_DATA on the machine; any other error is kept as
    // the device's fault, so the run meets it again.
    const Property hardware = ReadProperty(set.get(), data, SPDRP_HARDWAREID);
    if (hardware.error == ERROR_SUCCESS) {
      device.hardware_ids = PropertyList(hardware);
    } else if (hardware.error != ERROR_INVALID_DATA) {
      device.faults.hardware_ids_error = hardware.error;
    }
    const Property compatible = ReadProperty(set.get(), data, SPDRP_COMPATIBLEIDS);
    if (compatible.error == ERROR_SUCCESS) {
      device.compatible_ids = PropertyList(compatible);
    } else if (compatible.error != ERROR_INVALID_DATA) {
      device.faults.compatible_ids_error = compatible.error;
    }
    const Property friendly = ReadProperty(set.get(), data, SPDRP_FRIENDLYNAME);
    if (friendly.error == ERROR_SUCCESS) {
      device.friendly_name = PropertyText(friendly);
    } else if (friendly.error != ERROR_INVALID_DATA) {
      nameFailures.Add(friendly.error);
    }
    const Property description = ReadProperty(set.get(), data, SPDRP_DEVICEDESC);
    if (description.error == ERROR_SUCCESS) {
      device.device_desc = PropertyText(description);
    } else if (description.error != ERROR_INVALID_DATA) {
      nameFailures.Add(description.error);
    }
    devices.push_back(std::move(device));
  }

  idFailures.Note(notes, "SetupDiGetDeviceInstanceIdW (or a unique ID)",
                  "those devices are left out");
  statusFailures.Note(notes, "CM_Get_DevNode_Status", "those devices are recorded as present");
  silentStatus.NoteSilent(notes, "CM_Get_DevNode_Status", "those devices are recorded as present");
  parentFailures.Note(notes, "CM_Get_Parent", "those devices are children of the root node");
  nameFailures.Note(notes, "reading a device name", "that name is left out");

  // A parent that is not in the list (a node without a device entry) leaves an orphan.
  size_t orphans = 0;
  for (sim::Device& device : devices) {
    if (!device.parent.empty() && !seen.contains(Upcase(device.parent))) {
      device.parent.clear();
      ++orphans;
    }
  }
  if (orphans != 0) {
    notes.push_back(std::to_string(orphans) +
                    " devices have a parent outside the device list: children of the root node");
  }

  // The machine numbers devices from 1; where the PC uses 0, the root's number or one number
  // twice, the machine's own numbering stands in for all of them.
  for (size_t i = 0; i < devices.size(); ++i) {
    devices[i].devinst_given = devinstsUsable;
    if (!devinstsUsable) devices[i].devinst = static_cast<uint32_t>(i + 1);
  }
  if (!devinstsUsable && !devices.empty()) {
    notes.push_back(
        "device numbers include 0, the root's or one twice: numbered by position from 1");
  }

  ReadInterfaces(devices, notes);
}

// --- registry values ----------------------------------------------------------------------

struct RegistryKeyCloser {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using RegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

std::optional<sim::RegistryValue> ReadValue(HKEY key, const char16_t* name,
                                            std::vector<std::string>& notes,
                                            const std::u16string& keyPath) {
  DWORD type = 0, size = 0;
  LSTATUS status = ::RegQueryValueExW(key, Wide(name), nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  std::vector<BYTE> data(size + 2 * sizeof(wchar_t));
  if (status == ERROR_SUCCESS) {
    status = ::RegQueryValueExW(key, Wide(name), nullptr, &type, data.data(), &size);
  }
  if (status != ERROR_SUCCESS) {
    notes.push_back("the value " + text::ToUtf8(keyPath) + "\\" + text::ToUtf8(name) +
                    " cannot be read (" + std::to_string(status) + "): left out");
    return std::nullopt;
  }
  const auto* units = reinterpret_cast<const wchar_t*>(data.data());
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD number = 0;
    std::memcpy(&number, data.data(), sizeof number);
    return number;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) return FromWide(units);
  if (type == REG_MULTI_SZ) {
    Property list;
    list.text.assign(units, size / sizeof(wchar_t));
    return PropertyList(list);
  }
  // The installer only deletes these values: their name is what counts. A type the machine
  // does not model is kept as a number, so the value is still there to delete.
  notes.push_back("the value " + text::ToUtf8(keyPath) + "\\" + text::ToUtf8(name) + " has type " +
                  std::to_string(type) + ": recorded as the number 0");
  return uint32_t{0};
}

void ReadRegistryValues(sim::Machine& machine, std::vector<std::string>& notes) {
  // The service keys the installer opens and the values it deletes there. The serial
  // service's key carries the edition's short code at its end.
  std::vector<std::u16string> keys(kDriverServiceKeys.begin(), kDriverServiceKeys.end());
  for (const CatalogueRow& row : OemCatalogue()) {
    const std::u16string key = kSerialServiceKey + std::u16string(row.shortCode);
    bool known = false;
    for (const std::u16string& k : keys) known = known || Upcase(k) == Upcase(key);
    if (!known) keys.push_back(key);
  }

  for (const std::u16string& path : keys) {
    HKEY opened = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path), 0, KEY_READ, &opened);
    if (status == ERROR_FILE_NOT_FOUND) continue;
    if (status != ERROR_SUCCESS) {
      notes.push_back("the key HKLM\\" + text::ToUtf8(path) + " cannot be opened (" +
                      std::to_string(status) + "): left out");
      continue;
    }
    RegistryKey key(opened);
    sim::RegistryKey captured;
    for (const char16_t* name : kPowerManagementValues) {
      if (auto value = ReadValue(key.get(), name, notes, path)) captured.emplace_back(name, *value);
    }
    machine.registry.emplace_back(u"HKLM\\" + path, std::move(captured));
  }
}

// --- files --------------------------------------------------------------------------------

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::string> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::u16string NameOf(const std::filesystem::path& path) {
  return text::ToUtf16(sim::HostPathText(path.filename()));
}

// The store files a run can reach: the OEM INF files and their precompiled files, which the
// installer lists and deletes, and any INF (with its precompiled file) whose bytes equal one
// of the package's INF files, which the driver tool finds as the package's staged copy.
std::function<bool(const std::filesystem::path&)> StoreFilesOfTheRun(
    const std::u16string& packageFolder) {
  std::vector<std::string> packageInfs;
  std::error_code error;
  if (!packageFolder.empty()) {
    const std::filesystem::path folder(reinterpret_cast<const wchar_t*>(packageFolder.c_str()));
    for (std::filesystem::directory_iterator it(folder, error), last; !error && it != last;
         it.increment(error)) {
      if (!Upcase(NameOf(it->path())).ends_with(u".INF")) continue;
      if (auto bytes = FileBytes(it->path())) packageInfs.push_back(std::move(*bytes));
    }
  }
  auto isPackageCopy = [packageInfs](const std::filesystem::path& inf) {
    if (packageInfs.empty()) return false;
    const auto bytes = FileBytes(inf);
    return bytes && std::find(packageInfs.begin(), packageInfs.end(), *bytes) != packageInfs.end();
  };
  return [isPackageCopy](const std::filesystem::path& file) {
    const std::u16string name = Upcase(NameOf(file));
    const bool inf = name.ends_with(u".INF");
    if (!inf && !name.ends_with(u".PNF")) return false;
    if (name.starts_with(u"OEM")) return true;
    if (inf) return isPackageCopy(file);
    // A precompiled file goes with its INF, whatever the letter case of that INF's name.
    const std::u16string base = name.substr(0, name.size() - 4);
    std::error_code error;
    for (std::filesystem::directory_iterator it(file.parent_path(), error), last;
         !error && it != last; it.increment(error)) {
      if (Upcase(NameOf(it->path())) == base + u".INF") return isPackageCopy(it->path());
    }
    return false;
  };
}

void Mount(sim::Machine& machine, LiveMachine& live, const std::u16string& machineFolder,
           const std::u16string& hostFolder, const char* captureName,
           std::function<bool(const std::filesystem::path&)> wanted) {
  sim::Mount mount;
  mount.machine_folder = machineFolder;
  mount.host_folder = text::ToUtf8(hostFolder);
  mount.host_folder_as_given = mount.host_folder;
  machine.mounts.push_back(mount);
  live.folders.push_back({machineFolder, captureName, std::move(wanted)});
}

// The INF store and the package folder, mounted: their files are read when the run reads them.
void ReadFiles(const LiveRequest& request, LiveMachine& live) {
  sim::Machine& machine = live.machine;
  const std::u16string windows = ReadSizedText(
      [](wchar_t* buffer, DWORD size) { return ::GetWindowsDirectoryW(buffer, size); });
  // The installer names the store by its usual path; the machine shows this PC's store there.
  const std::u16string store = windows + u"\\Inf";
  std::u16string package;
  if (!request.package_folder.empty()) {
    package = FullPath(request.package_folder);
    if (!IsFolder(package)) {
      live.notes.push_back("the package folder " + text::ToUtf8(package) +
                           " is not a folder: left out");
      package.clear();
    }
  }
  if (IsFolder(store)) {
    Mount(machine, live, u"C:\\Windows\\Inf", store, "inf-store", StoreFilesOfTheRun(package));
  } else {
    live.notes.push_back("the INF store " + text::ToUtf8(store) + " is not a folder: left out");
  }
  if (!package.empty()) Mount(machine, live, package, package, "package", nullptr);
}

// --- tools --------------------------------------------------------------------------------

struct ToolName {
  const char16_t* file;
  const char* kind;
};
// The programs the installer starts from its own folder, and those of the system folder.
constexpr ToolName kProgramFolderTools[] = {
    {u"dpinst64.exe", "dpinst"},  {u"dpinst32.exe", "dpinst"},   {u"Vxdclr32.exe", "cleaner"},
    {u"Vxdclr64.exe", "cleaner"}, {u"Vxdclrarm.exe", "cleaner"}, {u"Vxdclrarm64.exe", "cleaner"},
};
constexpr ToolName kSystemTools[] = {{u"pnputil.exe", "pnputil"}, {u"cmd.exe", "cmd"}};

bool IsFile(const std::u16string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void AddTool(sim::Machine& machine, const std::u16string& path, const char* kind) {
  for (const auto& [known, file] : machine.files) {
    if (Upcase(known) == Upcase(path)) return;
  }
  sim::File tool;
  tool.kind = sim::File::Kind::kTool;
  tool.tool = kind;
  machine.files.emplace_back(path, tool);
}

// The tools the installer would start, where it starts them: by full path in its own folder
// and in the system folder. Only whether each is there is read, not its bytes.
void ReadTools(LiveMachine& live) {
  sim::Machine& machine = live.machine;
  const std::u16string windows = ReadSizedText(
      [](wchar_t* buffer, DWORD size) { return ::GetWindowsDirectoryW(buffer, size); });
  const std::u16string programFolder = FolderOf(machine.system.program);
  // The folder itself, so that a tool missing from it is a missing file, not a missing folder.
  if (IsFolder(programFolder)) {
    sim::File folder;
    folder.kind = sim::File::Kind::kDirectory;
    machine.files.emplace_back(programFolder, folder);
  }
  for (const ToolName& tool : kProgramFolderTools) {
    const std::u16string path = programFolder + u"\\" + tool.file;
    if (IsFile(path)) AddTool(machine, path, tool.kind);
  }
  for (const ToolName& tool : kSystemTools) {
    if (IsFile(windows + u"\\system32\\" + tool.file)) {
      AddTool(machine, std::u16string(u"C:\\Windows\\system32\\") + tool.file, tool.kind);
    }
  }
}

}  // namespace

LiveMachine ReadLiveMachine(const LiveRequest& request) {
  LiveMachine live;
  ReadSystem(request, live.machine.system, live.notes);
  ReadDevices(live.machine.devices, live.notes);
  ReadRegistryValues(live.machine, live.notes);
  ReadFiles(request, live);
  ReadTools(live);
  return live;
}

}  // namespace capture
