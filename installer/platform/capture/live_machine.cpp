// Reads the live PC into a simulated machine, one function per part of the machine. Every call
// is one of the reader's own read-only calls (reads.h): device lists and properties, registry
// keys opened for reading, folder listings and file bytes, and system facts. What a call
// cannot give (under Wine 8, CM_Get_Parent and CM_Get_DevNode_Status are stubs) is noted, and
// the machine takes the documented default.
#include "platform/capture/live_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devmgr/driver_services.h"
#include "devmgr/id_tables.h"
#include "platform/capture/reads.h"
#include "platform/sim/hardware.h"
#include "platform/sim/host_path.h"
#include "platform/sim/interface_classes.h"
#include "platform/size_query.h"
#include "text/text.h"

namespace capture {
namespace {

using port::CONFIGRET;
using port::DEVINST;
using port::DWORD;
using port::HDEVINFO;
using port::HKEY;
using port::LSTATUS;
using port::SizeAnswer;
using sim::InterfaceClass;
using sim::kInterfaceClasses;

// The first buffer of a path query, and the longest device instance ID with its terminator.
constexpr size_t kPathChars = 260;
constexpr size_t kDeviceIdChars = 201;
constexpr size_t kFirstPropertyBytes = 512;
constexpr size_t kFirstValueBytes = 64;

std::string Hex(DWORD value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(value));
  return buffer;
}

std::u16string Upcase(std::u16string_view text) { return text::AsciiUpper(text); }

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

// The strings of a REG_MULTI_SZ, up to the empty one that ends it.
std::vector<std::u16string> SplitList(std::u16string_view units) {
  std::vector<std::u16string> items;
  size_t at = 0;
  while (at < units.size() && units[at] != u'\0') {
    size_t end = units.find(u'\0', at);
    if (end == std::u16string_view::npos) end = units.size();
    items.emplace_back(units.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

// The text of a size query: `read(buffer, size)` says what the call came to in a buffer of
// `size` characters. Nothing when the call failed.
template <typename Read>
std::optional<std::u16string> ReadText(size_t initial, Read read) {
  std::u16string buffer;
  auto makeRoom = [&](size_t size) {
    buffer.assign(size, u'\0');
    return true;
  };
  const std::optional<size_t> length = port::GrowUntilItFits(
      initial, makeRoom, [&](size_t size) { return read(buffer.data(), size); });
  if (!length) return std::nullopt;
  buffer.resize(*length);
  return buffer;
}

// A text that a call fills in and whose length it returns, or the size it needs when the
// buffer is too small (GetCurrentDirectoryW and the like); nothing when the call fails.
template <typename Call>
std::optional<std::u16string> ReadSizedText(Call call) {
  return ReadText(kPathChars, [&](char16_t* buffer, size_t size) {
    const DWORD length = call(buffer, static_cast<DWORD>(size));
    if (length == 0) return SizeAnswer::Failed();
    return length < size ? SizeAnswer::Fits(length) : SizeAnswer::Needs(length + 1);
  });
}

std::optional<std::u16string> ModulePath() {
  return ReadText(kPathChars, [](char16_t* buffer, size_t size) {
    const DWORD length = reads::GetModuleFileNameW(buffer, static_cast<DWORD>(size));
    if (length == 0) return SizeAnswer::Failed();
    // A path that does not fit comes back cut, with the buffer's size as its length.
    return length < size ? SizeAnswer::Fits(length) : SizeAnswer::Needs(2 * size);
  });
}

std::optional<std::u16string> FullPath(const std::u16string& path) {
  return ReadSizedText([&](char16_t* buffer, DWORD size) {
    return reads::GetFullPathNameW(path.c_str(), size, buffer);
  });
}

std::optional<std::u16string> WindowsFolder() {
  return ReadSizedText(
      [](char16_t* buffer, DWORD size) { return reads::GetSystemWindowsDirectoryW(buffer, size); });
}

// --- system -------------------------------------------------------------------------------

// The installer's path, the current folder and the folders searched for a program. What
// cannot be read keeps the machine's default, as a machine file that leaves it out.
void ReadPaths(const LiveRequest& request, sim::System& system, std::vector<std::string>& notes) {
  if (request.program.empty()) {
    if (const auto module = ModulePath()) {
      system.program = FolderOf(*module) + u"\\lodestar64.exe";
    } else {
      notes.push_back("GetModuleFileNameW failed (" + Hex(reads::GetLastError()) +
                      "): the installer's path is " + text::ToUtf8(system.program));
    }
  } else if (const auto program = FullPath(request.program)) {
    system.program = *program;
  } else {
    notes.push_back("GetFullPathNameW failed for " + text::ToUtf8(request.program) + " (" +
                    Hex(reads::GetLastError()) + "): the installer's path is " +
                    text::ToUtf8(system.program));
  }
  if (const auto current = ReadSizedText(
          [](char16_t* buffer, DWORD size) { return reads::GetCurrentDirectoryW(size, buffer); })) {
    system.current_dir = *current;
  } else {
    notes.push_back("GetCurrentDirectoryW failed (" + Hex(reads::GetLastError()) +
                    "): the current folder is " + text::ToUtf8(system.current_dir));
  }

  std::u16string path;
  if (const auto value = ReadSizedText([](char16_t* buffer, DWORD size) {
        return reads::GetEnvironmentVariableW(u"PATH", buffer, size);
      })) {
    path = *value;
  } else if (const DWORD error = reads::GetLastError(); error != reads::ERROR_ENVVAR_NOT_FOUND) {
    notes.push_back("PATH cannot be read (" + Hex(error) + "): no folder is searched");
  }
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

void ReadSystem(const LiveRequest& request, sim::System& system, std::vector<std::string>& notes) {
  port::SYSTEM_INFO info{};
  reads::GetNativeSystemInfo(&info);
  system.arch = info.wProcessorArchitecture;

  int wow64 = 0;
  if (reads::IsWow64Process(&wow64)) {
    system.wow64 = wow64 != 0;
  } else {
    notes.push_back("IsWow64Process failed (" + Hex(reads::GetLastError()) + "): not WOW64");
    system.wow64 = false;
  }

  // RtlGetVersion tells the version as it is; GetVersionExW may give an older one.
  port::OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (reads::RtlGetVersion(&version)) {
    system.windows_major = version.dwMajorVersion;
    system.windows_minor = version.dwMinorVersion;
  } else {
    notes.push_back("RtlGetVersion unavailable: Windows version " +
                    std::to_string(system.windows_major) + "." +
                    std::to_string(system.windows_minor) + " assumed");
  }

  // Under Wine the installer meets Wine's answers, so the machine gives them too.
  if (const char* wine = reads::WineVersion()) {
    system.behaves_like = sim::Platform::kWine8;
    const std::string version = wine;
    notes.push_back("running under Wine " + version + ": the machine answers as Wine 8 does" +
                    (version.starts_with("8.") ? "" : " (answers measured under Wine 8)"));
  }

  port::SYSTEMTIME now{};
  reads::GetLocalTime(&now);
  system.local_time = {now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                       now.wMinute, now.wSecond, now.wMilliseconds};

  ReadPaths(request, system, notes);
}

// --- devices ------------------------------------------------------------------------------

reads::UniqueDevInfo OpenDeviceList(const port::GUID* classGuid, DWORD flags) {
  return reads::UniqueDevInfo(reads::SetupDiGetClassDevsW(classGuid, flags));
}

std::optional<std::u16string> InstanceId(HDEVINFO set, port::SP_DEVINFO_DATA& device) {
  return ReadText(kDeviceIdChars, [&](char16_t* buffer, size_t size) {
    DWORD required = 0;
    if (reads::SetupDiGetDeviceInstanceIdW(set, &device, buffer, static_cast<DWORD>(size),
                                           &required)) {
      return SizeAnswer::Fits(std::u16string_view(buffer).size());
    }
    return reads::GetLastError() == port::ERROR_INSUFFICIENT_BUFFER ? SizeAnswer::Needs(required)
                                                                    : SizeAnswer::Failed();
  });
}

// A device property's units, or the error that reading it gave.
struct Property {
  DWORD error = port::ERROR_SUCCESS;
  std::u16string units;  // the value as UTF-16 units, a REG_MULTI_SZ with its terminating NULs
};

Property ReadProperty(HDEVINFO set, port::SP_DEVINFO_DATA& device, DWORD property) {
  Property result;
  std::vector<uint8_t> bytes;
  auto makeRoom = [&](size_t size) {
    bytes.assign(size, 0);
    return true;
  };
  auto read = [&](size_t size) {
    DWORD type = 0;
    DWORD required = 0;
    if (reads::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, bytes.data(),
                                                 static_cast<DWORD>(size), &required)) {
      // The buffer starts zeroed, so a size the call did not report reads up to the first NULs.
      return SizeAnswer::Fits(required != 0 && required <= size ? required : size);
    }
    result.error = reads::GetLastError();
    // The required size counts only together with ERROR_INSUFFICIENT_BUFFER.
    return result.error == port::ERROR_INSUFFICIENT_BUFFER ? SizeAnswer::Needs(required)
                                                           : SizeAnswer::Failed();
  };
  const std::optional<size_t> size = port::GrowUntilItFits(kFirstPropertyBytes, makeRoom, read);
  if (!size) return result;
  result.error = port::ERROR_SUCCESS;
  result.units.resize(*size / sizeof(char16_t));
  std::memcpy(result.units.data(), bytes.data(), result.units.size() * sizeof(char16_t));
  return result;
}

// CR_SUCCESS and the parent's instance ID, or the CONFIGRET that failed.
CONFIGRET ParentId(DEVINST devinst, std::u16string& parentId) {
  DEVINST parent = 0;
  CONFIGRET result = reads::CM_Get_Parent(&parent, devinst, 0);
  if (result != port::CR_SUCCESS) return result;
  char16_t buffer[kDeviceIdChars] = {};
  result = reads::CM_Get_Device_IDW(parent, buffer, kDeviceIdChars, 0);
  if (result == port::CR_SUCCESS) parentId = buffer;
  return result;
}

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

// An ID list; a list that is not set (ERROR_INVALID_DATA) stays absent, and any other error
// becomes the device's fault.
void ReadIdList(HDEVINFO set, port::SP_DEVINFO_DATA& data, DWORD property,
                std::optional<std::vector<std::u16string>>& ids, std::optional<uint32_t>& fault) {
  const Property read = ReadProperty(set, data, property);
  if (read.error == port::ERROR_SUCCESS) {
    ids = SplitList(read.units);
  } else if (read.error != port::ERROR_INVALID_DATA) {
    fault = read.error;
  }
}

// A name; one that is not set stays absent, one that cannot be read is counted.
void ReadName(HDEVINFO set, port::SP_DEVINFO_DATA& data, DWORD property,
              std::optional<std::u16string>& name, FailureCount& failures) {
  const Property read = ReadProperty(set, data, property);
  if (read.error == port::ERROR_SUCCESS) {
    name = std::u16string(read.units.c_str());
  } else if (read.error != port::ERROR_INVALID_DATA) {
    failures.Add(read.error);
  }
}

// A list read with SetupDiEnumDeviceInfo ends with ERROR_NO_MORE_ITEMS; any other error cut it.
void NoteListEnd(std::vector<std::string>& notes, const std::string& list, DWORD read,
                 const std::string& consequence) {
  const DWORD error = reads::GetLastError();
  if (error == port::ERROR_NO_MORE_ITEMS) return;
  notes.push_back(list + " ended after " + std::to_string(read) + " members (" + Hex(error) +
                  "): " + consequence);
}

void ReadInterfaces(sim::DeviceList& devices, std::vector<std::string>& notes) {
  FailureCount idFailures;
  std::map<std::u16string, size_t> byId;
  for (size_t i = 0; i < devices.size(); ++i) byId[Upcase(devices[i].instance_id)] = i;
  for (const InterfaceClass& cls : kInterfaceClasses) {
    // Without DIGCF_PRESENT: the interfaces of detached devices count too.
    const reads::UniqueDevInfo set = OpenDeviceList(&cls.guid, port::DIGCF_DEVICEINTERFACE);
    if (!set.Valid()) {
      notes.push_back(std::string("the ") + cls.name + " interface list cannot be opened (" +
                      Hex(reads::GetLastError()) + "): no device has that interface");
      continue;
    }
    port::SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    DWORD members = 0;
    for (; reads::SetupDiEnumDeviceInfo(set.Get(), members, &data); ++members) {
      auto id = InstanceId(set.Get(), data);
      if (!id) {
        idFailures.Add(reads::GetLastError());
        continue;
      }
      auto it = byId.find(Upcase(*id));
      if (it == byId.end()) continue;
      std::vector<std::string>& interfaces = devices[it->second].interfaces;
      if (interfaces.empty() || interfaces.back() != cls.name) interfaces.push_back(cls.name);
    }
    NoteListEnd(notes, std::string("the ") + cls.name + " interface list", members,
                "the interfaces of the devices after them are left out");
  }
  idFailures.Note(notes, "SetupDiGetDeviceInstanceIdW in the interface lists",
                  "those devices' interfaces are left out");
}

void ReadDevices(sim::DeviceList& devices, std::vector<std::string>& notes) {
  const reads::UniqueDevInfo set = OpenDeviceList(nullptr, port::DIGCF_ALLCLASSES);
  if (!set.Valid()) {
    notes.push_back("the device list cannot be opened (" + Hex(reads::GetLastError()) +
                    "): the machine has no devices");
    return;
  }
  FailureCount parentFailures, statusFailures, silentStatus, idFailures, nameFailures;
  std::map<std::u16string, size_t> seen;
  bool devinstsUsable = true;
  std::set<DWORD> devinstsSeen;

  port::SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  DWORD members = 0;
  for (; reads::SetupDiEnumDeviceInfo(set.Get(), members, &data); ++members) {
    sim::Device device;
    auto id = InstanceId(set.Get(), data);
    if (!id || id->empty() || !seen.emplace(Upcase(*id), devices.size()).second) {
      idFailures.Add(reads::GetLastError());
      continue;
    }
    device.instance_id = *id;
    device.devinst = data.DevInst;
    if (data.DevInst == 0 || data.DevInst == sim::kRootDevinst ||
        !devinstsSeen.insert(data.DevInst).second) {
      devinstsUsable = false;
    }

    {
      DWORD status = 0, problem = 0;
      const CONFIGRET result = reads::CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0);
      // A node that is not in the tree is a device that is not attached.
      if (result == port::CR_NO_SUCH_DEVNODE) {
        device.present = false;
      } else if (result != port::CR_SUCCESS) {
        statusFailures.Add(result);
      } else if (status == 0) {
        silentStatus.Add(result);
      } else if ((status & reads::DN_HAS_PROBLEM) != 0) {
        device.problem = problem;
      }
    }
    {
      std::u16string parent;
      const CONFIGRET result = ParentId(data.DevInst, parent);
      if (result == port::CR_SUCCESS) {
        if (Upcase(parent) != Upcase(sim::kRootInstanceId)) device.parent = parent;
      } else if (device.present || result != port::CR_NO_SUCH_DEVNODE) {
        // A device that is not attached has no node in the tree, so no parent to tell.
        parentFailures.Add(result);
      }
    }

    // An absent list reads as ERROR_INVALID_DATA on the machine; any other error is kept as
    // the device's fault, so the run meets it again.
    ReadIdList(set.Get(), data, port::SPDRP_HARDWAREID, device.hardware_ids,
               device.faults.hardware_ids_error);
    ReadIdList(set.Get(), data, port::SPDRP_COMPATIBLEIDS, device.compatible_ids,
               device.faults.compatible_ids_error);
    ReadName(set.Get(), data, port::SPDRP_FRIENDLYNAME, device.friendly_name, nameFailures);
    ReadName(set.Get(), data, port::SPDRP_DEVICEDESC, device.device_desc, nameFailures);
    devices.push_back(std::move(device));
  }
  NoteListEnd(notes, "the device list", members, "the devices after them are left out");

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

std::optional<sim::RegistryValue> ReadValue(HKEY key, const char16_t* name,
                                            std::vector<std::string>& notes,
                                            const std::u16string& keyPath) {
  DWORD type = 0;
  LSTATUS status = port::ERROR_SUCCESS;
  std::vector<uint8_t> data;
  // Room for two NULs after the data, for a text stored without its own.
  auto makeRoom = [&](size_t size) {
    data.assign(size + 2 * sizeof(char16_t), 0);
    return true;
  };
  auto read = [&](size_t size) {
    DWORD bytes = static_cast<DWORD>(size);
    status = reads::RegQueryValueExW(key, name, &type, data.data(), &bytes);
    if (status == port::ERROR_SUCCESS) return SizeAnswer::Fits(bytes);
    return status == reads::ERROR_MORE_DATA ? SizeAnswer::Needs(bytes) : SizeAnswer::Failed();
  };
  const std::optional<size_t> size = port::GrowUntilItFits(kFirstValueBytes, makeRoom, read);
  if (status == port::ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (!size) {
    notes.push_back("the value " + text::ToUtf8(keyPath) + "\\" + text::ToUtf8(name) +
                    " cannot be read (" + std::to_string(status) + "): left out");
    return std::nullopt;
  }
  std::u16string units((*size + 1) / sizeof(char16_t) + 1, u'\0');
  std::memcpy(units.data(), data.data(), units.size() * sizeof(char16_t));
  if (type == port::REG_DWORD && *size == sizeof(uint32_t)) {
    uint32_t number = 0;
    std::memcpy(&number, data.data(), sizeof number);
    return number;
  }
  if (type == port::REG_SZ || type == reads::REG_EXPAND_SZ) return std::u16string(units.c_str());
  if (type == port::REG_MULTI_SZ) return SplitList(units);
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
    const LSTATUS status = reads::RegOpenKeyExW(port::HkeyLocalMachine(), path.c_str(), &opened);
    if (status == port::ERROR_FILE_NOT_FOUND) continue;
    if (status != port::ERROR_SUCCESS) {
      notes.push_back("the key HKLM\\" + text::ToUtf8(path) + " cannot be opened (" +
                      std::to_string(status) + "): left out");
      continue;
    }
    const reads::UniqueRegKey key(opened);
    sim::RegistryKey captured;
    for (const char16_t* name : kPowerManagementValues) {
      if (auto value = ReadValue(key.Get(), name, notes, path)) captured.emplace_back(name, *value);
    }
    machine.registry.emplace_back(u"HKLM\\" + path, std::move(captured));
  }
}

// --- files --------------------------------------------------------------------------------

// Whether a path is a file or a folder; a path whose attributes cannot be read for any other
// reason than that it is not there is noted and counts as not there.
enum class Kind { kNone, kFile, kFolder };
Kind KindOf(const std::u16string& path, std::vector<std::string>& notes) {
  const DWORD attributes = reads::GetFileAttributesW(path.c_str());
  if (attributes != port::INVALID_FILE_ATTRIBUTES)
    return (attributes & port::FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::kFolder : Kind::kFile;
  const DWORD error = reads::GetLastError();
  if (error != port::ERROR_FILE_NOT_FOUND && error != port::ERROR_PATH_NOT_FOUND) {
    notes.push_back("the attributes of " + text::ToUtf8(path) + " cannot be read (" + Hex(error) +
                    "): taken as not there");
  }
  return Kind::kNone;
}

// The names of the files (not folders) of a folder, as its listing gives them; a listing that
// fails or ends early is noted.
std::vector<std::u16string> FilesOf(const std::u16string& folder, std::vector<std::string>& notes) {
  std::vector<std::u16string> names;
  port::WIN32_FIND_DATAW found{};
  const reads::UniqueFind find(reads::FindFirstFileW((folder + u"\\*").c_str(), &found));
  if (!find.Valid()) {
    const DWORD error = reads::GetLastError();
    if (error != port::ERROR_FILE_NOT_FOUND) {
      notes.push_back("the folder " + text::ToUtf8(folder) + " cannot be listed (" + Hex(error) +
                      "): its files are not looked at");
    }
    return names;
  }
  do {
    if ((found.dwFileAttributes & port::FILE_ATTRIBUTE_DIRECTORY) == 0)
      names.emplace_back(found.cFileName);
  } while (reads::FindNextFileW(find.Get(), &found));
  if (const DWORD error = reads::GetLastError(); error != port::ERROR_NO_MORE_FILES) {
    notes.push_back("the listing of " + text::ToUtf8(folder) + " ended after " +
                    std::to_string(names.size()) + " files (" + Hex(error) +
                    "): the files after them are not looked at");
  }
  return names;
}

// A file's bytes; a file that cannot be read is noted with what follows from it.
std::optional<std::string> FileBytes(const std::u16string& path, std::vector<std::string>& notes,
                                     const char* consequence) {
  auto refused = [&](const char* call) {
    notes.push_back(std::string(call) + " failed for " + text::ToUtf8(path) + " (" +
                    Hex(reads::GetLastError()) + "): " + consequence);
    return std::nullopt;
  };
  const reads::UniqueFile file(reads::CreateFileForReading(path.c_str()));
  if (!file.Valid()) return refused("CreateFileW");
  std::string bytes;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    DWORD read = 0;
    if (!reads::ReadFile(file.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read))
      return refused("ReadFile");
    if (read == 0) return bytes;
    bytes.append(chunk.data(), read);
  }
}

// The store files a run can reach, by their names in upper case: the OEM INF files and their
// precompiled files, which the installer lists and deletes, and any INF (with its precompiled
// file) whose bytes equal one of the package's INF files, which the driver tool finds as the
// package's staged copy.
std::set<std::u16string> StoreFilesOfTheRun(const std::u16string& store,
                                            const std::u16string& package,
                                            std::vector<std::string>& notes) {
  std::vector<std::string> packageInfs;
  if (!package.empty()) {
    for (const std::u16string& name : FilesOf(package, notes)) {
      if (!Upcase(name).ends_with(u".INF")) continue;
      if (auto bytes =
              FileBytes(package + u"\\" + name, notes, "the store's copies of it are not captured"))
        packageInfs.push_back(std::move(*bytes));
    }
  }
  auto isPackageCopy = [&](const std::u16string& inf) {
    if (packageInfs.empty()) return false;
    const auto bytes =
        FileBytes(store + u"\\" + inf, notes, "not compared with the package's INF files");
    return bytes && std::find(packageInfs.begin(), packageInfs.end(), *bytes) != packageInfs.end();
  };
  const std::vector<std::u16string> files = FilesOf(store, notes);
  std::set<std::u16string> wanted;
  std::set<std::u16string> copies;  // the names of the package's copies without ".INF"
  for (const std::u16string& file : files) {
    const std::u16string name = Upcase(file);
    const bool inf = name.ends_with(u".INF");
    if (!inf && !name.ends_with(u".PNF")) continue;
    if (name.starts_with(u"OEM")) {
      wanted.insert(name);
    } else if (inf && isPackageCopy(file)) {
      wanted.insert(name);
      copies.insert(name.substr(0, name.size() - 4));
    }
  }
  // A precompiled file goes with its INF, whatever the letter case of that INF's name.
  for (const std::u16string& file : files) {
    const std::u16string name = Upcase(file);
    if (name.ends_with(u".PNF") && copies.contains(name.substr(0, name.size() - 4)))
      wanted.insert(name);
  }
  return wanted;
}

void Mount(LiveMachine& live, const std::u16string& machineFolder, const std::u16string& folder,
           const char* captureName, std::optional<std::set<std::u16string>> wanted) {
  sim::Mount mount;
  mount.machine_folder = machineFolder;
  mount.host_folder = reads::HostFolderOf(folder);
  if (mount.host_folder.empty()) {
    live.notes.push_back("the files of " + text::ToUtf8(folder) +
                         " lie nowhere a copy can be made from: left out");
    return;
  }
  mount.host_folder_as_given = mount.host_folder;
  live.machine.mounts.push_back(mount);
  sim::CapturedFolder captured{machineFolder, captureName, nullptr};
  if (wanted) {
    captured.wanted = [names = std::move(*wanted)](const std::filesystem::path& file) {
      return names.contains(Upcase(text::ToUtf16(sim::HostPathText(file.filename()))));
    };
  }
  live.folders.push_back(std::move(captured));
}

// The INF store and the package folder, mounted: their files are read when the run reads them.
void ReadFiles(const LiveRequest& request, LiveMachine& live) {
  std::vector<std::string>& notes = live.notes;
  const std::optional<std::u16string> windows = WindowsFolder();
  if (!windows) {
    notes.push_back("GetSystemWindowsDirectoryW failed (" + Hex(reads::GetLastError()) +
                    "): the INF store is left out");
  }
  // The installer names the store by its usual path; the machine shows this PC's store there.
  const std::u16string store = windows.value_or(u"") + u"\\Inf";
  std::u16string package;
  if (!request.package_folder.empty()) {
    if (const auto full = FullPath(request.package_folder)) {
      package = *full;
    } else {
      notes.push_back("GetFullPathNameW failed for the package folder " +
                      text::ToUtf8(request.package_folder) + " (" + Hex(reads::GetLastError()) +
                      "): left out");
    }
    if (!package.empty() && KindOf(package, notes) != Kind::kFolder) {
      notes.push_back("the package folder " + text::ToUtf8(package) + " is not a folder: left out");
      package.clear();
    }
  }
  if (windows && KindOf(store, notes) == Kind::kFolder) {
    Mount(live, u"C:\\Windows\\Inf", store, "inf-store",
          request.capture ? StoreFilesOfTheRun(store, package, notes) : std::set<std::u16string>{});
  } else if (windows) {
    notes.push_back("the INF store " + text::ToUtf8(store) + " is not a folder: left out");
  }
  // GetFullPathNameW keeps a \\?\ prefix; the machine names the folder by its drive path, the
  // only form its machine file takes (and reads it there).
  std::u16string machinePackage = package;
  if (machinePackage.starts_with(u"\\\\?\\") && IsFullPath(machinePackage.substr(4))) {
    machinePackage.erase(0, 4);
  }
  if (!package.empty()) Mount(live, machinePackage, machinePackage, "package", std::nullopt);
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
  std::vector<std::string>& notes = live.notes;
  const std::u16string programFolder = FolderOf(machine.system.program);
  // The folder itself, so that a tool missing from it is a missing file, not a missing folder.
  if (KindOf(programFolder, notes) == Kind::kFolder) {
    sim::File folder;
    folder.kind = sim::File::Kind::kDirectory;
    machine.files.emplace_back(programFolder, folder);
  }
  for (const ToolName& tool : kProgramFolderTools) {
    const std::u16string path = programFolder + u"\\" + tool.file;
    if (KindOf(path, notes) == Kind::kFile) AddTool(machine, path, tool.kind);
  }
  const std::optional<std::u16string> windows = WindowsFolder();
  if (!windows) {
    notes.push_back("GetSystemWindowsDirectoryW failed (" + Hex(reads::GetLastError()) +
                    "): the system folder's tools are left out");
    return;
  }
  for (const ToolName& tool : kSystemTools) {
    if (KindOf(*windows + u"\\system32\\" + tool.file, notes) == Kind::kFile) {
      AddTool(machine, std::u16string(u"C:\\Windows\\system32\\") + tool.file, tool.kind);
    }
  }
}

}  // namespace

LiveMachine ReadLiveMachine(const LiveRequest& request) {
  LiveMachine live;
  ReadSystem(request, live.machine.system, live.notes);
  ReadDevices(live.machine.devices, live.notes);
  // What is plugged in, recorded apart from the nodes: the hardware of each present node.
  live.machine.hardware = sim::PluggedHardware(live.machine);
  ReadRegistryValues(live.machine, live.notes);
  ReadFiles(request, live);
  ReadTools(live);
  return live;
}

}  // namespace capture
