// Reading machine files with nlohmann-json (ordered, so registry values and files keep the order
// they were written in), checking every member and naming the place of each problem.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/port.h"
#include "platform/sim/host_io.h"
#include "platform/sim/host_path.h"
#include "platform/sim/interface_classes.h"
#include "platform/sim/machine_file.h"
#include "platform/sim/machine_file_codecs.h"
#include "platform/sim/names.h"
#include "platform/sim/state.h"
#include "text/text.h"

namespace sim {
namespace {

using Json = nlohmann::ordered_json;
// The place of a value in the file, as messages name it: "/devices/3/faults/remove".
using Pointer = Json::json_pointer;
namespace fs = std::filesystem;

// The spellings accepted for a file entry's "tool", compared exactly, letter case included.
// ReadFileEntry writes the same list out by hand in its error message, so a new tool has to be
// added in both places.
constexpr const char* kToolNames[] = {"pnputil", "dpinst", "cleaner", "cmd", "plain"};
// The calls that a fault may name, again matched exactly. "any" is left out on purpose here:
// ReadFault accepts it under a condition of its own.
constexpr const char* kFaultCalls[] = {"CreateProcessW",
                                       "CreateFileW",
                                       "DeleteFileW",
                                       "MoveFileExW",
                                       "CreateMutexW",
                                       "ReadFile",
                                       "WriteFile",
                                       "SetEndOfFile",
                                       "alloc",
                                       "SetupDiGetClassDevsW",
                                       "SetupDiGetClassDevsExW",
                                       "SetupDiGetDeviceInfoListDetailW",
                                       "SetupDiCreateDeviceInfoList",
                                       "SetupDiSetClassInstallParamsW",
                                       "SetupDiGetDeviceRegistryPropertyW",
                                       "GetProcAddress",
                                       "IsWow64Process"};

// Control characters as JSON escapes, so that a message stays on one line whatever the file's
// names and values hold.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Where char is signed, the bytes of UTF-8 text from 0x80 up are negative and would pass the
    // test below 0x20. The cast keeps them out of the escapes, so "é" in a path stays readable.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

// No device tree is deeper than this: USB allows five hubs below a root hub, and the buses
// above add a few levels more. A deeper chain in a machine file is a mistake, and refusing it
// keeps every walk of the tree, recursive or not, well inside its stack.
constexpr size_t kMaxDeviceDepth = 64;
// What the files of one machine may hold in all, padding included.
constexpr uint64_t kMaxFileBytes = 256u << 20;
// The largest machine file read: room for those files in base64 and a device tree of 100,000s
// of devices, well below what would exhaust the memory of the parse.
constexpr uint64_t kMaxMachineFileBytes = 512u << 20;

// A full Windows path as Windows resolves it: either slash separates, "." and empty names
// drop out, ".." takes the name before it away (never the drive), the drive letter in upper
// case.
std::u16string FullWindowsPath(std::u16string_view path) {
  // These are views into `path`, copied when the result is put together at the end.
  std::vector<std::u16string_view> names;
  // Relies on CheckWindowsPath having passed: the path has at least three characters and starts
  // with a letter, a colon and a slash.
  size_t start = 3;  // after "C:\"
  // With `<=` a path that is just the drive, or ends in a slash, gives one last empty name, which
  // drops out below. "c:\a\..\..\b\" collects a, removes it, finds nothing more to remove,
  // collects b and ends as "C:\b".
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view name = path.substr(start, end - start);
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != u".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  // The drive keeps its backslash even when no names are left, so "c:/x/.." gives "C:\". With
  // names there is no backslash at the end, which lets two spellings of one path compare equal.
  std::u16string full{backend::Upcase(path[0]), u':', u'\\'};
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) full += u'\\';
    full += names[i];
  }
  return full;
}

// Turns one machine file into a Machine in two steps: Parse builds the JSON document and refuses
// repeated members, then Read checks the document and fills the Machine. Both report problems
// through Fail, which throws, so a caller gets a complete Machine or none. The count of file bytes
// runs on from entry to entry and is not reset, so use a new Reader for each machine.
class Reader {
 public:
  Reader(std::string name, std::string base_folder)
      : name_(std::move(name)), base_(std::move(base_folder)) {}

  // Being [[noreturn]], it lets callers go on without an else branch: after a failed check the
  // code below may count on the value being good, for example when it dereferences an optional.
  [[noreturn]] void Fail(const Pointer& where, const std::string& problem) const {
    // The pointer to the whole document prints as empty text, which would leave a gap in the
    // message.
    const std::string place = where.empty() ? "/" : where.to_string();
    // The whole message goes through OneLine because the file name, the member names in the
    // pointer and the quoted values can each hold line breaks.
    throw MachineFileError(OneLine(name_ + ": " + place + ": " + problem));
  }

  static std::string TypeName(const Json& j) { return j.type_name(); }

  // Compares the JSON type itself and converts nothing, so 1 does not pass for true, nor "5" for a
  // number. `expected` is the wording for the message.
  void Expect(const Json& j, Json::value_t type, const Pointer& where, const char* expected) const {
    bool ok = j.type() == type;
    if (type == Json::value_t::number_unsigned) ok = j.is_number_unsigned();
    if (!ok) Fail(where, std::string("expected ") + expected + ", found " + TypeName(j));
  }

  // Members of an object, each checked against the allowed names.
  void CheckMembers(const Json& j, const Pointer& where,
                    std::initializer_list<const char*> allowed) const {
    // Makes sure of the object first, so callers may use contains() and [] freely once this
    // returns.
    Expect(j, Json::value_t::object, where, "an object");
    for (const auto& [key, value] : j.items()) {
      bool known = false;
      // Letter case counts: "Devices" is an unknown member, not another spelling of "devices".
      for (const char* name : allowed) known = known || key == name;
      if (!known) Fail(where / key, "unknown member \"" + key + "\"");
    }
  }

  std::u16string String(const Json& j, const Pointer& where) const {
    Expect(j, Json::value_t::string, where, "a string");
    return text::ToUtf16(j.get_ref<const std::string&>());
  }
  bool Bool(const Json& j, const Pointer& where) const {
    Expect(j, Json::value_t::boolean, where, "true or false");
    return j.get<bool>();
  }
  // `max` itself is allowed. The tests run from the special forms to the plain one, so that each
  // kind of bad number gets its own message before the value is converted.
  uint64_t Unsigned(const Json& j, const Pointer& where, uint64_t max) const {
    // A negative number has to be caught before get<uint64_t>(), which would turn -1 into
    // 18446744073709551615 and let it through wherever `max` is UINT64_MAX.
    if (j.is_number_integer() && !j.is_number_unsigned() && j.get<int64_t>() < 0) {
      Fail(where, "value " + j.dump() + " is out of range");
    }
    if (j.is_number_float()) {
      // A whole number beyond 64 bits reads as a floating-point number.
      const double number = j.get<double>();
      // Both branches refuse the number; the test picks the message. For a 32-bit member, 5e9 is
      // whole and too large, so it is out of range, while 2.5 and 2.0 are told that a fraction or
      // an exponent does not belong there.
      if (std::floor(number) == number && (number < 0 || number > static_cast<double>(max))) {
        Fail(where, "value " + j.dump() + " is out of range");
      }
      Fail(where, "expected an unsigned integer, found a number with a fraction or an exponent");
    }
    if (!j.is_number_integer()) Fail(where, "expected an unsigned integer, found " + TypeName(j));
    uint64_t value = j.get<uint64_t>();
    if (value > max) Fail(where, "value " + std::to_string(value) + " is out of range");
    return value;
  }
  uint32_t U32(const Json& j, const Pointer& where) const {
    // The cast loses nothing, as Unsigned has already refused whatever is above 0xFFFFFFFF.
    return static_cast<uint32_t>(Unsigned(j, where, 0xFFFFFFFFu));
  }
  // An exit code: 32 bits, negative values as the signed form of the same bits.
  uint32_t ExitCode(const Json& j, const Pointer& where) const {
    if (j.is_number_float() && j.get<double>() < INT32_MIN &&
        std::floor(j.get<double>()) == j.get<double>()) {
      Fail(where, "value " + j.dump() + " is out of range");
    }
    // -1 leaves this branch as 0xFFFFFFFF and -2147483648 as 0x80000000; -2147483649 is refused.
    if (j.is_number_integer() && !j.is_number_unsigned() && j.get<int64_t>() < 0) {
      int64_t value = j.get<int64_t>();
      if (value < INT32_MIN) Fail(where, "value " + std::to_string(value) + " is out of range");
      return static_cast<uint32_t>(static_cast<int32_t>(value));
    }
    // Values from 0 to 4294967295 are taken as they are, so 4294967295 and -1 give the same exit
    // code.
    return U32(j, where);
  }
  std::vector<std::u16string> Strings(const Json& j, const Pointer& where) const {
    Expect(j, Json::value_t::array, where, "an array of strings");
    std::vector<std::u16string> out;
    // Keeps the order and any repeated strings. The index goes into the pointer, so a message
    // names the very element that is wrong; an empty array gives an empty list.
    for (size_t i = 0; i < j.size(); ++i) out.push_back(String(j[i], where / i));
    return out;
  }
  std::u16string WindowsPath(const Json& j, const Pointer& where) const {
    std::u16string path = String(j, where);
    CheckWindowsPath(path, where);
    return path;
  }
  void CheckWindowsPath(std::u16string_view path, const Pointer& where) const {
    // The length is tested first because the rest reads the first three characters. "C:\a" and
    // "c:/a" pass; "C:a", "\a" and "\\server\share" do not, since FullWindowsPath and its fixed
    // start after the drive need this exact form.
    bool absolute = path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/') &&
                    ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    if (!absolute) Fail(where, "\"" + text::ToUtf8(path) + "\" is not a full Windows path");
  }

  // `system` arrives holding the defaults, and a member of the file overwrites just its own field.
  // A file can thus change the architecture and keep the rest.
  void ReadSystem(const Json& j, System& system) const {
    const Pointer at("/system");
    CheckMembers(j, at,
                 {"arch", "wow64", "windows_version", "local_time", "program", "current_dir",
                  "path", "behaves_like"});
    // The document is const here, and [] on a const Json is undefined for a missing name. The
    // contains() test therefore has to come before each lookup of an optional member, here and in
    // the methods below.
    if (j.contains("arch")) {
      const Json& arch = j["arch"];
      if (arch.is_string()) {
        bool found = false;
        for (const codecs::ArchName& known : codecs::kArchNames) {
          if (arch.get<std::string>() == known.name) {
            system.arch = known.value;
            found = true;
          }
        }
        if (!found) {
          Fail(at / "arch", "unknown architecture \"" + arch.get<std::string>() +
                                "\" (x86, amd64, arm, arm64, ia64 or a number)");
        }
      } else {
        // A number up to 0xFFFF is taken as it stands, which allows architectures that kArchNames
        // has no name for.
        system.arch = static_cast<uint16_t>(Unsigned(arch, at / "arch", 0xFFFF));
      }
    }
    if (j.contains("wow64")) system.wow64 = Bool(j["wow64"], at / "wow64");
    if (j.contains("windows_version")) {
      const Json& version = j["windows_version"];
      Expect(version, Json::value_t::array, at / "windows_version", "[major, minor]");
      // The length must be exactly two before the elements are read by index; [10] would otherwise
      // be read past its end.
      if (version.size() != 2) Fail(at / "windows_version", "expected [major, minor]");
      system.windows_major = U32(version[0], at / "windows_version" / 0);
      system.windows_minor = U32(version[1], at / "windows_version" / 1);
    }
    if (j.contains("local_time")) {
      const std::string text = text::ToUtf8(String(j["local_time"], at / "local_time"));
      std::optional<LocalTime> time = codecs::ParseLocalTime(text);
      if (!time) {
        Fail(at / "local_time",
             "\"" + text + "\" is not a local time like 2026-12-15T09:30:00.000");
      }
      system.local_time = *time;
    }
    if (j.contains("program")) system.program = WindowsPath(j["program"], at / "program");
    if (j.contains("current_dir")) {
      system.current_dir = WindowsPath(j["current_dir"], at / "current_dir");
    }
    if (j.contains("path")) {
      // The list from the file replaces the default list as a whole, and an empty array leaves no
      // folders. The entries are checked after the conversion, each under its own index.
      system.path = Strings(j["path"], at / "path");
      for (size_t i = 0; i < system.path.size(); ++i) {
        CheckWindowsPath(system.path[i], at / "path" / i);
      }
    }
    if (j.contains("behaves_like")) {
      // Both names are matched exactly. A third platform needs a branch here and a mention in the
      // message below.
      const std::string platform = text::ToUtf8(String(j["behaves_like"], at / "behaves_like"));
      if (platform == "windows") {
        system.behaves_like = Platform::kWindows;
      } else if (platform == "wine8") {
        system.behaves_like = Platform::kWine8;
      } else {
        Fail(at / "behaves_like", "unknown platform \"" + platform + "\" (windows or wine8)");
      }
    }
  }

  // Accepts just the names found in kInterfaceClasses, spelled the same way, and keeps their order
  // and any repeats. Used for devices and for plugged hardware alike, so the two cannot drift
  // apart.
  std::vector<std::string> Interfaces(const Json& list, const Pointer& at) const {
    Expect(list, Json::value_t::array, at, "an array of strings");
    std::vector<std::string> names;
    for (size_t i = 0; i < list.size(); ++i) {
      Expect(list[i], Json::value_t::string, at / i, "a string");
      std::string name = list[i].get<std::string>();
      bool known = false;
      for (const InterfaceClass& known_class : kInterfaceClasses)
        known = known || name == known_class.name;
      if (!known) {
        Fail(at / i, "unknown interface class \"" + name +
                         "\" (net, modem, comport, usb_device or usb_hub)");
      }
      names.push_back(name);
    }
    return names;
  }

  // What is plugged in apart from the present nodes (machine.h, Hardware).
  std::vector<Hardware> ReadHardware(const Json& list) const {
    const Pointer at("/hardware");
    Expect(list, Json::value_t::array, at, "an array");
    std::vector<Hardware> out;
    // IDs seen so far, in upper case, because instance IDs are compared without regard to letter
    // case: "usb\x" after "USB\X" is a repeat. The ID stored in the machine keeps the file's
    // spelling.
    std::set<std::u16string> ids;
    for (size_t i = 0; i < list.size(); ++i) {
      const Json& j = list[i];
      const Pointer where = at / i;
      CheckMembers(j, where,
                   {"instance_id", "parent", "hardware_ids", "compatible_ids", "friendly_name",
                    "device_desc", "interfaces"});
      Hardware hardware;
      // The one member an entry must have; the others keep the defaults of Hardware when they are
      // left out.
      if (!j.contains("instance_id")) Fail(where, "missing member \"instance_id\"");
      hardware.instance_id = String(j["instance_id"], where / "instance_id");
      if (hardware.instance_id.empty()) Fail(where / "instance_id", "empty instance ID");
      if (!ids.insert(backend::Upcase(hardware.instance_id)).second) {
        Fail(where / "instance_id",
             "instance ID \"" + text::ToUtf8(hardware.instance_id) + "\" appears twice");
      }
      if (j.contains("parent")) hardware.parent = String(j["parent"], where / "parent");
      if (j.contains("hardware_ids"))
        hardware.hardware_ids = Strings(j["hardware_ids"], where / "hardware_ids");
      if (j.contains("compatible_ids"))
        hardware.compatible_ids = Strings(j["compatible_ids"], where / "compatible_ids");
      if (j.contains("friendly_name"))
        hardware.friendly_name = String(j["friendly_name"], where / "friendly_name");
      if (j.contains("device_desc"))
        hardware.device_desc = String(j["device_desc"], where / "device_desc");
      if (j.contains("interfaces"))
        hardware.interfaces = Interfaces(j["interfaces"], where / "interfaces");
      out.push_back(std::move(hardware));
    }
    return out;
  }

  // Reads one device by itself. What takes the whole list to judge, such as repeated IDs, missing
  // parents and shared devinsts, is checked by Read after this returns.
  Device ReadDevice(const Json& j, const Pointer& at) const {
    CheckMembers(j, at,
                 {"instance_id", "parent", "devinst", "present", "hardware_ids", "compatible_ids",
                  "friendly_name", "device_desc", "interfaces", "faults", "driver", "problem"});
    Device device;
    if (!j.contains("instance_id")) Fail(at, "missing member \"instance_id\"");
    device.instance_id = String(j["instance_id"], at / "instance_id");
    if (device.instance_id.empty()) Fail(at / "instance_id", "empty instance ID");
    if (j.contains("parent")) device.parent = String(j["parent"], at / "parent");
    if (j.contains("devinst")) {
      device.devinst = U32(j["devinst"], at / "devinst");
      // Marks a number that came from the file. Read uses the mark to point its message at a
      // device whose entry really has a "devinst" member.
      device.devinst_given = true;
      // Refused here, where the place of the member is known, so that no device of the file can
      // take the number of the root node.
      if (device.devinst == 0 || device.devinst == kRootDevinst) {
        Fail(at / "devinst",
             "devinst " + std::to_string(device.devinst) + " is reserved (0 and the root node's)");
      }
    }
    if (j.contains("present")) device.present = Bool(j["present"], at / "present");
    if (j.contains("hardware_ids"))
      device.hardware_ids = Strings(j["hardware_ids"], at / "hardware_ids");
    if (j.contains("compatible_ids")) {
      device.compatible_ids = Strings(j["compatible_ids"], at / "compatible_ids");
    }
    if (j.contains("friendly_name")) {
      device.friendly_name = String(j["friendly_name"], at / "friendly_name");
    }
    if (j.contains("device_desc"))
      device.device_desc = String(j["device_desc"], at / "device_desc");
    if (j.contains("interfaces"))
      device.interfaces = Interfaces(j["interfaces"], at / "interfaces");
    if (j.contains("driver")) device.driver_inf = String(j["driver"], at / "driver");
    if (j.contains("problem")) device.problem = U32(j["problem"], at / "problem");
    if (j.contains("faults")) {
      // The faults have their own member list and their own pointer, so a mistake inside is named
      // as "/devices/3/faults/remove" and not just by its device.
      const Json& f = j["faults"];
      const Pointer fat = at / "faults";
      CheckMembers(f, fat,
                   {"remove", "property_change", "needs_reboot", "restart", "hardware_ids_error",
                    "compatible_ids_error", "unterminated_ids"});
      if (f.contains("remove")) device.faults.remove = U32(f["remove"], fat / "remove");
      if (f.contains("property_change")) {
        device.faults.property_change = U32(f["property_change"], fat / "property_change");
      }
      if (f.contains("needs_reboot")) {
        device.faults.needs_reboot = Bool(f["needs_reboot"], fat / "needs_reboot");
      }
      if (f.contains("restart")) device.faults.restart = U32(f["restart"], fat / "restart");
      if (f.contains("hardware_ids_error")) {
        device.faults.hardware_ids_error = U32(f["hardware_ids_error"], fat / "hardware_ids_error");
      }
      if (f.contains("compatible_ids_error")) {
        device.faults.compatible_ids_error =
            U32(f["compatible_ids_error"], fat / "compatible_ids_error");
      }
      if (f.contains("unterminated_ids")) {
        device.faults.unterminated_ids = Bool(f["unterminated_ids"], fat / "unterminated_ids");
      }
    }
    return device;
  }

  // A device tree has no cycles: a parent chain that comes round to a device again would send
  // every walk of the tree round for ever. A parent names a device of the machine, or plugged
  // hardware whose node is gone (the parent of a node that is not present): Windows has no node
  // whose parent is missing, and a run would meet a tree that cannot exist.
  // Each device is walked once: a chain stops at a device whose depth is known.
  void CheckParentChains(const std::vector<Device>& devices,
                         const std::vector<Hardware>& hardware) const {
    // From the upper-case ID to the position in `devices`. Read has already refused repeated IDs,
    // so no entry is lost in the emplace.
    std::unordered_map<std::u16string, size_t> index;
    for (size_t i = 0; i < devices.size(); ++i)
      index.emplace(backend::Upcase(devices[i].instance_id), i);
    std::unordered_set<std::u16string> plugged;
    for (const Hardware& entry : hardware) plugged.insert(backend::Upcase(entry.instance_id));
    // Real depths begin at 1, which leaves 0 free for "not walked yet"; SIZE_MAX is far beyond any
    // depth the list can give and marks the devices of the chain being walked.
    constexpr size_t kUnknown = 0, kOnPath = SIZE_MAX;
    std::vector<size_t> depth(devices.size(), kUnknown);
    std::vector<size_t> path;
    for (size_t i = 0; i < devices.size(); ++i) {
      path.clear();
      size_t above = 0;  // depth of the device the chain ends on
      // Climbs from device i towards the top. The climb ends at a device without a parent, at one
      // whose depth is known, or at a missing node's plugged parent; a cycle or an unknown parent
      // throws.
      for (size_t at = i;;) {
        // This test must come before the next one, which would take the mark for a depth. With A
        // under B and B under A, the walk marks A, then B, and meets A again marked: a cycle. A
        // device that is its own parent is caught on the second turn.
        if (depth[at] == kOnPath) {
          Fail(Pointer("/devices") / i / "parent",
               "the parent chain of \"" + text::ToUtf8(devices[i].instance_id) +
                   "\" runs in a cycle through \"" + text::ToUtf8(devices[at].instance_id) + "\"");
        }
        if (depth[at] != kUnknown) {
          above = depth[at];
          break;
        }
        depth[at] = kOnPath;
        path.push_back(at);
        // The device is already on the path, so the numbering below still reaches it and gives it
        // depth 1 as the top of its tree.
        if (devices[at].parent.empty()) break;
        auto parent = index.find(backend::Upcase(devices[at].parent));
        // Just for a device that is not present may the parent be plugged hardware without a node.
        // The chain ends here and the device counts as depth 1; a present device with such a
        // parent falls through to the error.
        if (parent == index.end() && !devices[at].present &&
            plugged.contains(backend::Upcase(devices[at].parent))) {
          break;
        }
        if (parent == index.end()) {
          Fail(Pointer("/devices") / at / "parent", "parent \"" + text::ToUtf8(devices[at].parent) +
                                                        "\" names no device of the machine");
        }
        at = parent->second;
      }
      // The path runs from device i upwards, so going backwards numbers it from the top down. If C
      // hangs under B, and B under a device of known depth 2, the path is C, B; B gets 3 and C
      // gets 4. This also replaces every mark of the walk, without which the next walk would
      // report a cycle that is not there.
      for (size_t n = path.size(); n-- > 0;) depth[path[n]] = ++above;
      // A depth of 64 passes and 65 fails. Each device is tested in its turn, so the message names
      // the first one in file order that lies too deep.
      if (depth[i] > kMaxDeviceDepth) {
        Fail(Pointer("/devices") / i / "parent",
             "the parent chain of \"" + text::ToUtf8(devices[i].instance_id) + "\" is " +
                 std::to_string(depth[i]) + " devices deep; no device tree is deeper than " +
                 std::to_string(kMaxDeviceDepth));
      }
    }
  }

  File ReadFileEntry(const Json& j, const Pointer& at) const {
    CheckMembers(
        j, at,
        {"text", "utf16le", "bom", "base64", "pad_to", "directory", "tool", "exit_code", "link"});
    File file;
    // A link is settled first and returns at once: it has no bytes, so it adds nothing to the
    // count and leaves padded_size_ alone.
    if (j.contains("link")) {
      if (j.size() != 1) Fail(at, "a link has no other members");
      file.kind = File::Kind::kLink;
      // Kept as the file spells it; the next line checks the form without changing the text.
      file.link_target = String(j["link"], at / "link");
      CheckWindowsPath(file.link_target, at / "link");
      return file;
    }
    // None of the three is allowed too: {} is an empty file, and {"pad_to": 1000} is a file of
    // 1000 blanks.
    int contents = int(j.contains("text")) + int(j.contains("utf16le")) + int(j.contains("base64"));
    if (contents > 1) Fail(at, "give only one of \"text\", \"utf16le\" and \"base64\"");
    if (j.contains("directory")) {
      // A value of false is refused instead of ignored, so that a directory has one spelling in
      // the file.
      if (!Bool(j["directory"], at / "directory")) Fail(at / "directory", "must be true");
      if (j.size() != 1) Fail(at, "a directory has no other members");
      file.kind = File::Kind::kDirectory;
      return file;
    }
    // These two checks refuse members that would have no effect, instead of dropping them without
    // a word.
    if (j.contains("bom") && !j.contains("utf16le"))
      Fail(at / "bom", "\"bom\" goes with \"utf16le\"");
    if (j.contains("exit_code") && !j.contains("tool")) {
      Fail(at / "exit_code", "\"exit_code\" goes with \"tool\"");
    }
    if (j.contains("text")) file.bytes = text::ToUtf8(String(j["text"], at / "text"));
    if (j.contains("utf16le")) {
      std::u16string content = String(j["utf16le"], at / "utf16le");
      // The mark goes in as an ordinary first character, and the loop below then writes it as the
      // bytes FF FE.
      if (j.contains("bom") && Bool(j["bom"], at / "bom")) content.insert(content.begin(), 0xFEFF);
      // Low byte first, by arithmetic and not by copying memory, so the result is the same on a
      // host of any byte order. "A" becomes 41 00; a character outside the 16-bit range goes out
      // as its two surrogates.
      for (char16_t c : content) {
        file.bytes += static_cast<char>(c & 0xFF);
        file.bytes += static_cast<char>(c >> 8);
      }
    }
    if (j.contains("base64")) {
      std::string encoded = text::ToUtf8(String(j["base64"], at / "base64"));
      std::optional<std::string> decoded = codecs::DecodeBase64(encoded);
      if (!decoded) Fail(at / "base64", "not valid base64");
      file.bytes = std::move(*decoded);
    }
    uint64_t size = file.bytes.size();
    if (j.contains("pad_to")) {
      // Padding can lengthen a file but not cut it: five bytes with "pad_to" 3 stay five. A single
      // value above the machine's whole limit is refused as out of range before it is counted.
      size = std::max(size, Unsigned(j["pad_to"], at / "pad_to", kMaxFileBytes));
    }
    CountFileBytes(size, at);
    padded_size_ = size;  // allocated once every file has been counted
    // A tool may have contents as well; the bytes read above stay with it, and only the kind, the
    // tool's name and the exit code are added.
    if (j.contains("tool")) {
      std::string tool = text::ToUtf8(String(j["tool"], at / "tool"));
      bool known = false;
      for (const char* name : kToolNames) known = known || tool == name;
      if (!known)
        Fail(at / "tool", "unknown tool \"" + tool + "\" (pnputil, dpinst, cleaner, cmd or plain)");
      file.kind = File::Kind::kTool;
      file.tool = tool;
      if (j.contains("exit_code")) file.exit_code = ExitCode(j["exit_code"], at / "exit_code");
    }
    return file;
  }

  // The limit is for the whole machine: padding counts before it is allocated.
  void CountFileBytes(uint64_t bytes, const Pointer& where) const {
    // Written as a subtraction, which cannot wrap because file_bytes_ stays at or below the limit.
    // With 200 MiB counted, another 56 MiB just fits and one byte more fails.
    if (bytes > kMaxFileBytes - file_bytes_) {
      Fail(where, "the files of the machine hold more than " + std::to_string(kMaxFileBytes >> 20) +
                      " MiB in all");
    }
    file_bytes_ += bytes;
  }

  // A mount is given either as a plain string, the host folder, or as an object with "host" and an
  // optional "deleted" list. The host folder must exist when the file is read, so a wrong path
  // shows up here and not in the middle of a run.
  Mount ReadMount(const std::string& machine_folder, const Json& j, const Pointer& at) const {
    Mount mount;
    mount.machine_folder = text::ToUtf16(machine_folder);
    CheckWindowsPath(mount.machine_folder, at);
    if (j.is_object()) {
      CheckMembers(j, at, {"host", "deleted"});
      if (!j.contains("host")) Fail(at, "missing member \"host\"");
      mount.host_folder_as_given = text::ToUtf8(String(j["host"], at / "host"));
      if (j.contains("deleted")) mount.deleted_names = Strings(j["deleted"], at / "deleted");
    } else {
      // Whatever is neither an object nor a string is refused inside String, under the mount's own
      // place.
      mount.host_folder_as_given = text::ToUtf8(String(j, at));
    }
    fs::path host = HostPath(mount.host_folder_as_given);
    // With a base of "/work", "../drivers" becomes "/work/../drivers" here and "/drivers" when it
    // is normalised below. An absolute folder is left as it is.
    if (host.is_relative()) host = (base_.empty() ? fs::current_path() : HostPath(base_)) / host;
    std::error_code ec;
    // The form with an error code does not throw, so each failure can be reported with its place
    // in the file. The status is asked for once, and the tests below work on that one answer.
    const fs::file_status status = fs::status(host, ec);
    // A folder that is simply missing may set the error code as well; it is passed on to the next
    // test, which has the plainer message.
    if (ec && status.type() != fs::file_type::not_found) {
      // A chain of links that comes round to itself, a folder without the right to enter it.
      Fail(at, "host folder \"" + HostPathText(host) + "\" cannot be read: " + ec.message());
    }
    if (!fs::exists(status)) Fail(at, "host folder \"" + HostPathText(host) + "\" does not exist");
    if (!fs::is_directory(status)) {
      Fail(at, "host folder \"" + HostPathText(host) + "\" is not a folder");
    }
    // The resolved path goes here, while host_folder_as_given keeps the text of the file.
    mount.host_folder = HostPathText(host.lexically_normal());
    return mount;
  }

  Fault ReadFault(const Json& j, const Pointer& at) const {
    CheckMembers(j, at, {"call", "match", "error", "bytes", "times", "nth", "exit_code"});
    Fault fault;
    if (!j.contains("call")) Fail(at, "missing member \"call\"");
    fault.call = text::ToUtf8(String(j["call"], at / "call"));
    if (j.contains("nth")) fault.nth = Unsigned(j["nth"], at / "nth", UINT64_MAX);
    if (fault.nth == 0u) Fail(at / "nth", "calls are counted from 1");
    if (j.contains("exit_code")) {
      // "any" is let through because it can stand for CreateProcessW too.
      if (fault.call != "CreateProcessW" && fault.call != "any") {
        Fail(at / "exit_code", "\"exit_code\" goes with the call \"CreateProcessW\"");
      }
      // Read with U32, so a negative number is refused here, unlike in the "exit_code" of a file
      // entry.
      fault.exit_code = U32(j["exit_code"], at / "exit_code");
      // An exit code alone means no error. If the file gives both, the "error" read further down
      // is the one that counts.
      if (!j.contains("error")) fault.error = 0;
    }
    // "any" is not in kFaultCalls; it counts as a known call just when "nth" is given, since the
    // position then does the choosing.
    bool known = fault.nth && fault.call == "any";
    for (const char* call : kFaultCalls) known = known || fault.call == call;
    if (!known) Fail(at / "call", "unknown call \"" + fault.call + "\"");
    if (j.contains("match")) fault.match = String(j["match"], at / "match");
    // "error" is required, with two exceptions: a fault with an exit code, whose error was settled
    // above, and "alloc", which falls back to ERROR_NOT_ENOUGH_MEMORY.
    if (j.contains("error")) {
      fault.error = U32(j["error"], at / "error");
    } else if (fault.exit_code) {
    } else if (fault.call == "alloc") {
      fault.error = port::ERROR_NOT_ENOUGH_MEMORY;
    } else {
      Fail(at, "missing member \"error\"");
    }
    if (j.contains("bytes")) {
      if (fault.call != "alloc") Fail(at / "bytes", "\"bytes\" goes with the call \"alloc\"");
      fault.bytes = Unsigned(j["bytes"], at / "bytes", UINT64_MAX);
    }
    if (j.contains("times")) fault.times = U32(j["times"], at / "times");
    return fault;
  }

  // Fills the Machine section by section. The order in the file does not matter, but the order
  // here does: hardware comes before devices because the check of the parent chains needs both
  // lists. A section that is left out stays empty.
  Machine Read(const Json& root, const System& defaults) const {
    // The root pointer is empty, so an unknown section is named as "/name", and a document that is
    // not an object as "/".
    CheckMembers(
        root, Pointer(),
        {"system", "devices", "hardware", "registry", "files", "mounts", "mutexes", "faults"});
    Machine machine;
    machine.system = defaults;
    if (root.contains("system")) ReadSystem(root["system"], machine.system);
    // Read first so that a device that is not present can find its parent among the plugged
    // hardware; otherwise the parent would be reported as missing.
    if (root.contains("hardware")) machine.hardware = ReadHardware(root["hardware"]);
    if (root.contains("devices")) {
      const Json& devices = root["devices"];
      Expect(devices, Json::value_t::array, Pointer("/devices"), "an array");
      std::set<std::u16string> ids;
      for (size_t i = 0; i < devices.size(); ++i) {
        const Pointer at = Pointer("/devices") / i;
        Device device = ReadDevice(devices[i], at);
        // Has to be done before CheckParentChains, whose index holds one position for each ID.
        if (!ids.insert(backend::Upcase(device.instance_id)).second) {
          Fail(at / "instance_id",
               "instance ID \"" + text::ToUtf8(device.instance_id) + "\" appears twice");
        }
        machine.devices.push_back(std::move(device));
      }
      CheckParentChains(machine.devices, machine.hardware);
      AssignDevinsts(machine);
      // Runs after AssignDevinsts, so it sees the final numbers of all the devices, given or
      // assigned.
      std::map<uint32_t, size_t> used;
      for (size_t i = 0; i < machine.devices.size(); ++i) {
        auto [it, fresh] = used.emplace(machine.devices[i].devinst, i);
        if (!fresh) {
          // Chooses the device to blame: the later one if the file gives its devinst, otherwise
          // the earlier one. The message then points to a member that can be edited.
          size_t given = machine.devices[i].devinst_given ? i : it->second;
          Fail(Pointer("/devices") / given / "devinst",
               "devinst " + std::to_string(machine.devices[i].devinst) + " is used by two devices");
        }
      }
    }
    if (root.contains("registry")) {
      const Json& registry = root["registry"];
      Expect(registry, Json::value_t::object, Pointer("/registry"), "an object");
      for (const auto& [key, values] : registry.items()) {
        const Pointer at = Pointer("/registry") / key;
        std::u16string name = text::ToUtf16(key);
        // The prefix may be in any letter case, but the short form is required: "hklm\Software"
        // passes and "HKEY_LOCAL_MACHINE\Software" does not.
        if (!backend::StartsWithNoCase(name, u"HKLM\\")) Fail(at, "key must begin with HKLM\\");
        Expect(values, Json::value_t::object, at, "an object of values");
        RegistryKey reg_key;
        for (const auto& [value_name, value] : values.items()) {
          const Pointer vat = at / value_name;
          // The JSON type decides the type of the registry value: a string, a list of strings or a
          // 32-bit number. Negative numbers and fractions are refused by U32, and true, false,
          // null and objects by the last branch.
          if (value.is_string()) {
            reg_key.emplace_back(text::ToUtf16(value_name), String(value, vat));
          } else if (value.is_array()) {
            reg_key.emplace_back(text::ToUtf16(value_name), Strings(value, vat));
          } else if (value.is_number()) {
            reg_key.emplace_back(text::ToUtf16(value_name), U32(value, vat));
          } else {
            Fail(vat,
                 "expected a number, a string or an array of strings, found " + TypeName(value));
          }
        }
        machine.registry.emplace_back(name, std::move(reg_key));
      }
    }
    if (root.contains("files")) {
      const Json& files = root["files"];
      Expect(files, Json::value_t::object, Pointer("/files"), "an object");
      // Windows paths ignore letter case: two spellings of one path are one file given twice.
      std::map<std::u16string, std::string> seen;
      // Holds positions and not pointers, because `files` grows during the loop and may move its
      // elements.
      std::vector<std::pair<size_t, uint64_t>> padding;  // file, padded size
      for (const auto& [path, entry] : files.items()) {
        const Pointer at = Pointer("/files") / path;
        std::u16string given = text::ToUtf16(path);
        CheckWindowsPath(given, at);
        // The file Windows would open: "C:/Pkg/./x/../a.inf" is "C:\Pkg\a.inf".
        const std::u16string windows_path = FullWindowsPath(given);
        // The value is the spelling first used, for the message. "C:\a.inf" and "c:/A.INF" have
        // the same key, so the second is refused.
        auto [first, fresh] = seen.emplace(backend::Upcase(windows_path), path);
        if (!fresh) {
          Fail(at, "\"" + path + "\" is the file \"" + first->second + "\" given twice");
        }
        // Links and directories return without setting this. Without the reset, they would take
        // over the size of the file before them and be padded to it.
        padded_size_ = 0;
        machine.files.emplace_back(windows_path, ReadFileEntry(entry, at));
        if (padded_size_ > machine.files.back().second.bytes.size())
          padding.emplace_back(machine.files.size() - 1, padded_size_);
      }
      // Blanks are added after the last entry has been counted. Two files with "pad_to" 200 MiB
      // fail at the second entry, before memory for either padding has been taken.
      for (const auto& [position, size] : padding)
        machine.files[position].second.bytes.resize(size, ' ');
    }
    if (root.contains("mounts")) {
      const Json& mounts = root["mounts"];
      Expect(mounts, Json::value_t::object, Pointer("/mounts"), "an object");
      for (const auto& [folder, host] : mounts.items()) {
        machine.mounts.push_back(ReadMount(folder, host, Pointer("/mounts") / folder));
      }
    }
    if (root.contains("mutexes")) {
      const Json& mutexes = root["mutexes"];
      Expect(mutexes, Json::value_t::object, Pointer("/mutexes"), "an object");
      for (const auto& [name, held] : mutexes.items()) {
        const Pointer at = Pointer("/mutexes") / name;
        Expect(held, Json::value_t::object, at, "an object");
        CheckMembers(held, at, {"released_after_ms", "abandoned"});
        // An empty object is enough: the mutex is then held with no time of release and is not
        // abandoned. A missing time is kept apart from a time of 0.
        HeldMutex mutex{text::ToUtf16(name), std::nullopt, false};
        if (held.contains("released_after_ms")) {
          mutex.released_after_ms =
              Unsigned(held["released_after_ms"], at / "released_after_ms", UINT32_MAX);
        }
        if (held.contains("abandoned")) mutex.abandoned = Bool(held["abandoned"], at / "abandoned");
        machine.mutexes.push_back(std::move(mutex));
      }
    }
    if (root.contains("faults")) {
      const Json& faults = root["faults"];
      Expect(faults, Json::value_t::array, Pointer("/faults"), "an array");
      for (size_t i = 0; i < faults.size(); ++i) {
        machine.faults.push_back(ReadFault(faults[i], Pointer("/faults") / i));
      }
    }
    return machine;
  }

  // Builds the document through CheckingBuilder and turns each of the library's exceptions into a
  // MachineFileError. An error that the builder raises itself passes the handlers untouched, as it
  // is not a Json::exception.
  Json Parse(std::string_view text) const {
    Json root;
    // Declared outside the try block so that the handlers can still tell where the parser stood
    // when it stopped.
    std::vector<Level> levels;
    try {
      CheckingBuilder builder(root, *this, levels);
      // The result needs no test: the builder's callbacks return true or throw, so coming back
      // from this call means that the whole text was read.
      Json::sax_parse(text, &builder);
      return root;
    } catch (const Json::parse_error& e) {
      // A syntax error may lie outside any value, so the message gives the byte offset and not a
      // pointer.
      std::string what = e.what();
      // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, ...".
      size_t start = what.find("] ");
      if (start != std::string::npos) what = what.substr(start + 2);
      throw MachineFileError(
          OneLine(name_ + ": byte " + std::to_string(e.byte) + ": invalid JSON: " + what));
    } catch (const Json::out_of_range& e) {
      // A number beyond any double ("1E400") ends the parse with the value's place in hand;
      // the library's text reads "number overflow parsing '1E400'".
      const std::string what = e.what();
      const size_t first = what.find('\'');
      // If there are no quotes, or just one, `first` is not below `last`, and the message says "a
      // number" instead of cutting the text at a wrong place.
      const size_t last = what.rfind('\'');
      const std::string number =
          first < last ? what.substr(first + 1, last - first - 1) : std::string("a number");
      Fail(Place(levels, levels.size()), "value " + number + " is out of range");
    } catch (const Json::exception& e) {
      // The general handler has to stay last, because both types above derive from
      // Json::exception.
      std::string what = e.what();
      size_t start = what.find("] ");
      if (start != std::string::npos) what = what.substr(start + 2);
      Fail(Place(levels, levels.size()), what);
    }
  }

 private:
  // Where the parser is: one level per object or array it is in.
  struct Level {
    // False stands for an array, where `index` counts; for an object `key` and `keys` are used.
    bool object = false;
    std::set<std::string> keys;
    std::string key;   // the member being read (objects)
    size_t index = 0;  // the element being read (arrays)
  };

  // Joins the first `depth` levels into a pointer. Inside the second device, with its parent being
  // read, the levels hold "devices", 1 and "parent", which gives "/devices/1/parent". A smaller
  // depth leaves out the innermost levels.
  static Pointer Place(const std::vector<Level>& levels, size_t depth) {
    Pointer where;
    for (size_t i = 0; i < depth; ++i) {
      const Level& level = levels[i];
      where = level.object ? where / level.key : where / level.index;
    }
    return where;
  }

  // Builds the document from the parser's events, knowing the place of each value. The library
  // keeps the last of two members with one name; a file that gives a member twice almost surely
  // holds a typing mistake, so the build fails on the second one instead. Members are appended
  // without the ordered object's own lookup (linear in its size): each level's key set has
  // already told that the name is new, so a folder of 100,000 files reads in linear time.
  class CheckingBuilder {
   public:
    CheckingBuilder(Json& root, const Reader& reader, std::vector<Level>& levels)
        : root_(root), reader_(reader), levels_(levels) {}

    bool null() { return Scalar(nullptr); }
    bool boolean(bool value) { return Scalar(value); }
    bool number_integer(Json::number_integer_t value) { return Scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return Scalar(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return Scalar(value); }
    // The parser hands over its own buffer, and the text may be moved out of it, which saves a
    // copy of long base64 strings.
    bool string(Json::string_t& value) { return Scalar(std::move(value)); }
    bool binary(Json::binary_t& value) { return Scalar(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return Open(Json::object(), true); }
    bool key(Json::string_t& key) {
      Level& level = levels_.back();
      if (!level.keys.insert(key).second) {
        // One level less than usual: the innermost level still holds the member before this one,
        // so its place is left out and the repeated name is added by hand.
        reader_.Fail(Place(levels_, levels_.size() - 1) / key,
                     "member \"" + key + "\" appears twice");
      }
      // Remembered until the value arrives: Put stores the value under this name, and Place uses
      // it in messages.
      level.key = key;
      return true;
    }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(Json::array(), false); }
    bool end_array() { return Close(); }

    // A syntax error or a number out of range ends the parse as the library's builder ends it.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
      // A template, so that the exception is thrown with its own type. Through a reference to the
      // base class it would be cut down to that, and Parse could no longer tell a syntax error
      // from a number out of range.
      throw error;
    }

   private:
    // Puts a value where the parser is: the root, the next element of an array or the member
    // just named.
    Json* Put(Json&& value) {
      // No container is open, so this value is the document itself, be it a single number or the
      // outermost object.
      if (open_.empty()) {
        root_ = std::move(value);
        return &root_;
      }
      Json& container = *open_.back();
      if (container.is_array()) {
        container.get_ref<Json::array_t&>().push_back(std::move(value));
        // Returns the value in its final place, so that Open can go on filling a container where
        // it lies.
        return &container.get_ref<Json::array_t&>().back();
      }
      auto& members = container.get_ref<Json::object_t&>();
      members.Container::emplace_back(levels_.back().key, std::move(value));
      return &members.Container::back().second;
    }
    bool Scalar(Json&& value) {
      Put(std::move(value));
      return ElementDone();
    }
    bool Open(Json&& container, bool object) {
      // Put must run before the new level is added, since it takes the member's name from the
      // level around the container.
      open_.push_back(Put(std::move(container)));
      levels_.push_back(Level{object, {}, {}, 0});
      return true;
    }
    bool Close() {
      // Both stacks go down together. ElementDone then sees the level around the closed container
      // and counts the container as one finished element.
      open_.pop_back();
      levels_.pop_back();
      return ElementDone();
    }
    bool ElementDone() {
      // After an element the index already stands on the next one, so in [1, 1E400] the bad number
      // is placed at "/1". Objects need no step, as the next key replaces the old one.
      if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
      return true;
    }

    Json& root_;
    const Reader& reader_;
    std::vector<Level>& levels_;
    // The pointers stay valid while their containers are open: new elements go just into the
    // innermost one, so the list that holds an open container does not grow and move it.
    std::vector<Json*> open_;  // the containers the parser is in, outermost first
  };

  std::string name_;
  std::string base_;
  // Mutable because the reading methods are const; ReadFileEntry and CountFileBytes change these
  // two as they go.
  mutable uint64_t file_bytes_ = 0;   // what the files read so far hold, padded
  mutable uint64_t padded_size_ = 0;  // the size of the file just read, padded
};

// The defaults for machine files, read once from the embedded sample and handed out as a copy.
System SampleSystem() {
  static const System system = [] {
    Reader reader("sample machine", "");
    // Starts from a plain System{}, since the sample cannot take its defaults from itself. Calling
    // ParseMachine here would come back to this function while its static is still being set up.
    return reader.Read(reader.Parse(SampleMachineJson()), System{}).system;
  }();
  return system;
}

// The bytes of a machine file. Only a regular file is read, and only up to the limit: a
// pipe would block the read, a device or a file that keeps growing would never end it.
std::string ReadMachineFileBytes(const std::string& path) {
  auto fail = [&](const std::string& problem) {
    throw MachineFileError(OneLine(path + ": " + problem));
  };
  // Takes errno as it stands, so it must be called straight after the call that failed, before
  // anything else can change it.
  auto cannot_be_read = [&] { fail(std::string("cannot be read: ") + std::strerror(errno)); };
  backend::HostFd fd(backend::OpenHostForReading(path));
  if (!fd.Valid()) cannot_be_read();
  const backend::HostStat info = backend::StatHostFd(fd.Get());
  if (!info.exists) cannot_be_read();
  if (info.directory) fail("is a folder, not a machine file");
  if (!info.regular) fail("is not a regular file (a pipe, a socket or a device): give a file");
  const std::string too_large = "is larger than " + std::to_string(kMaxMachineFileBytes >> 20) +
                                " MiB, the most a machine file may hold";
  // Refuses by the reported size before any memory is reserved, which keeps the reserve below
  // within the limit.
  if (info.size > kMaxMachineFileBytes) fail(too_large);
  std::string content;
  content.reserve(info.size);
  char buffer[1 << 16];
  for (;;) {
    // The offset is the number of bytes held so far, so a short read simply continues where it
    // stopped.
    const ssize_t read = backend::ReadHostAt(fd.Get(), buffer, sizeof buffer, content.size());
    // A signal interrupted the read before any data came; it is tried again and not reported.
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) cannot_be_read();
    // The end of the file decides, not the size reported earlier, so a file that has become
    // shorter meanwhile is read as it now is.
    if (read == 0) return content;
    // Tested again for each block because the file may have grown since its size was taken, and
    // tested before the append so that the content does not pass the limit.
    if (content.size() + static_cast<size_t>(read) > kMaxMachineFileBytes) fail(too_large);
    content.append(buffer, static_cast<size_t>(read));
  }
}

}  // namespace

Machine ParseMachine(std::string_view json, const std::string& name,
                     const std::string& base_folder) {
  // A new Reader for each call, so that the count of file bytes starts from zero.
  Reader reader(name, base_folder);
  return reader.Read(reader.Parse(json), SampleSystem());
}

Machine ReadMachineFile(const std::string& path) {
  const std::string content = ReadMachineFileBytes(path);
  // Relative mount folders follow the machine file and not the place the program was started from.
  // A bare name such as "m.json" has no parent folder, so "." stands in for it.
  fs::path folder = HostPath(path).parent_path();
  return ParseMachine(content, path, folder.empty() ? "." : HostPathText(folder));
}

Machine SampleMachine() {
  Reader reader("sample machine", "");
  // Goes through the same checks as a file from disk, so a mistake in the embedded text is
  // reported as a MachineFileError under the name "sample machine".
  return reader.Read(reader.Parse(SampleMachineJson()), SampleSystem());
}

}  // namespace sim
