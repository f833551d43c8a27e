// Reading and writing machine files with nlohmann-json (ordered, so registry values and files
// keep the order they were written in).
#include "platform/sim/machine_file.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <unordered_map>

#include "app/text.h"
#include "platform/sim/host_path.h"
#include "platform/sim/names.h"

namespace sim {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Turns machine files into machines and back, and writes journals as JSON. Reading goes in two
// passes: a parser that follows its own position builds the document and refuses repeated members,
// then a reader walks the document section by section, checks each value and fills the machine in.
// Both report a problem by throwing an error that names the file and the place of the value.
// System members that a file leaves out come from the built-in sample machine. Writing runs the
// other way, choosing for file contents a form that reads back to the same bytes.
struct ArchName {
  const char* name;
  uint16_t value;
};
// Used in both directions: ReadSystem() turns a name into its number, and WriteMachine() turns a
// number found here back into its name.
constexpr ArchName kArchNames[] = {
    {"x86", 0}, {"arm", 5}, {"ia64", 6}, {"amd64", 9}, {"arm64", 12}};

// These have to match the names in kInterfaceClasses (interface_classes.h): a class added only
// there would still be refused in a machine file.
constexpr const char* kInterfaceNames[] = {"net", "modem", "comport", "usb_device", "usb_hub"};
// ReadFileEntry() spells this list out again in its error message, so a new tool has to be added
// in both places.
constexpr const char* kToolNames[] = {"pnputil", "dpinst", "cleaner", "cmd", "plain"};
// A fault's call must match one of these exactly, letter case included. A misspelt name thus fails
// the file at once instead of giving a fault that never strikes.
constexpr const char* kFaultCalls[] = {"CreateProcessW",
                                       "CreateFileW",
                                       "DeleteFileW",
                                       "ReadFile",
                                       "WriteFile",
                                       "alloc",
                                       "SetupDiGetClassDevsW",
                                       "SetupDiGetClassDevsExW",
                                       "SetupDiGetDeviceInfoListDetailW",
                                       "SetupDiCreateDeviceInfoList",
                                       "SetupDiSetClassInstallParamsW",
                                       "SetupDiGetDeviceRegistryPropertyW",
                                       "GetProcAddress",
                                       "IsWow64Process"};

// Escapes a member name for use in a JSON pointer, where '/' separates the parts and '~' starts an
// escape. The file name C:/a~b becomes C:~1a~0b. The input is gone through once, so the '~'
// written for a '/' is not escaped again.
std::string EscapePointer(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Control characters as JSON escapes, so that a message stays on one line whatever the file's
// names and values hold.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and would pass
    // for control characters in the comparison with 0x20 below.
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

// Reads one machine. The `where` and `at` arguments passed down the methods are JSON pointers to
// the value in hand, used for messages. The running total of file bytes is kept in the object and
// is not reset, so a second machine read with the same Reader would count against the first one's
// limit.
class Reader {
 public:
  Reader(std::string name, std::string base_folder)
      : name_(std::move(name)), base_(std::move(base_folder)) {}

  // Does not return, so the callers go on after a failed check as if the value were good, with no
  // else branch. An empty place is the root and shows as "/". A device without an ID gives, for a
  // file m.json: m.json: /devices/0: missing member "instance_id".
  [[noreturn]] void Fail(const std::string& where, const std::string& problem) const {
    throw MachineFileError(OneLine(name_ + ": " + (where.empty() ? "/" : where) + ": " + problem));
  }

  static std::string TypeName(const Json& j) { return j.type_name(); }

  // The type must match as it stands, with no conversion: a member read by Bool() is refused when
  // it is given as 1 or as "true".
  void Expect(const Json& j, Json::value_t type, const std::string& where,
              const char* expected) const {
    bool ok = j.type() == type;
    if (type == Json::value_t::number_unsigned) ok = j.is_number_unsigned();
    if (!ok) Fail(where, std::string("expected ") + expected + ", found " + TypeName(j));
  }

  // Members of an object, each checked against the allowed names.
  void CheckMembers(const Json& j, const std::string& where,
                    std::initializer_list<const char*> allowed) const {
    Expect(j, Json::value_t::object, where, "an object");
    for (const auto& [key, value] : j.items()) {
      bool known = false;
      for (const char* name : allowed) known = known || key == name;
      // The readers look only for the names they know, so without this a misspelt optional member
      // would be passed over in silence and its default used.
      if (!known) Fail(where + "/" + EscapePointer(key), "unknown member \"" + key + "\"");
    }
  }

  std::u16string String(const Json& j, const std::string& where) const {
    Expect(j, Json::value_t::string, where, "a string");
    return text::ToUtf16(j.get_ref<const std::string&>());
  }
  bool Bool(const Json& j, const std::string& where) const {
    Expect(j, Json::value_t::boolean, where, "true or false");
    return j.get<bool>();
  }
  uint64_t Unsigned(const Json& j, const std::string& where, uint64_t max) const {
    // The parser stores 5 as unsigned but -0 as signed, so signed values from zero up are let in
    // as well. 1.0 and 1e3 are floating-point numbers to the parser and are refused.
    if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0)) {
      Fail(where,
           "expected an unsigned integer, found " +
               (j.is_number() ? std::string("a negative or fractional number") : TypeName(j)));
    }
    uint64_t value = j.get<uint64_t>();
    if (value > max) Fail(where, "value " + std::to_string(value) + " is out of range");
    return value;
  }
  uint32_t U32(const Json& j, const std::string& where) const {
    return static_cast<uint32_t>(Unsigned(j, where, 0xFFFFFFFFu));
  }
  // An exit code: 32 bits, negative values as the signed form of the same bits.
  uint32_t ExitCode(const Json& j, const std::string& where) const {
    // Only negative numbers are handled here; the rest go through U32(), so the same code may be
    // written in either form.
    if (j.is_number_integer() && !j.is_number_unsigned() && j.get<int64_t>() < 0) {
      int64_t value = j.get<int64_t>();
      if (value < INT32_MIN) Fail(where, "value " + std::to_string(value) + " is out of range");
      // The two casts keep the bits: -1 becomes 4294967295 and -2147483648 becomes 2147483648,
      // which is also the lowest value the check above lets through.
      return static_cast<uint32_t>(static_cast<int32_t>(value));
    }
    return U32(j, where);
  }
  std::vector<std::u16string> Strings(const Json& j, const std::string& where) const {
    Expect(j, Json::value_t::array, where, "an array of strings");
    std::vector<std::u16string> out;
    for (size_t i = 0; i < j.size(); ++i)
      out.push_back(String(j[i], where + "/" + std::to_string(i)));
    return out;
  }
  std::u16string WindowsPath(const Json& j, const std::string& where) const {
    std::u16string path = String(j, where);
    CheckWindowsPath(path, where);
    return path;
  }
  void CheckWindowsPath(std::u16string_view path, const std::string& where) const {
    bool absolute = path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/') &&
                    ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    if (!absolute) Fail(where, "\"" + text::ToUtf8(path) + "\" is not a full Windows path");
  }

  // Changes only the members the file gives. The caller has filled `system` with the defaults
  // beforehand, and what is not mentioned keeps them.
  void ReadSystem(const Json& j, System& system) const {
    const std::string at = "/system";
    CheckMembers(j, at,
                 {"arch", "wow64", "windows_version", "local_time", "program", "current_dir",
                  "path", "behaves_like"});
    if (j.contains("arch")) {
      const Json& arch = j["arch"];
      if (arch.is_string()) {
        bool found = false;
        for (const ArchName& known : kArchNames) {
          if (arch.get<std::string>() == known.name) {
            system.arch = known.value;
            found = true;
          }
        }
        if (!found) {
          Fail(at + "/arch", "unknown architecture \"" + arch.get<std::string>() +
                                 "\" (x86, amd64, arm, arm64, ia64 or a number)");
        }
      } else {
        // A number need not be one of the named architectures; anything that fits 16 bits is
        // taken, and WriteMachine() writes a number without a name back as a number.
        system.arch = static_cast<uint16_t>(Unsigned(arch, at + "/arch", 0xFFFF));
      }
    }
    if (j.contains("wow64")) system.wow64 = Bool(j["wow64"], at + "/wow64");
    if (j.contains("windows_version")) {
      const Json& version = j["windows_version"];
      Expect(version, Json::value_t::array, at + "/windows_version", "[major, minor]");
      if (version.size() != 2) Fail(at + "/windows_version", "expected [major, minor]");
      system.windows_major = U32(version[0], at + "/windows_version/0");
      system.windows_minor = U32(version[1], at + "/windows_version/1");
    }
    if (j.contains("local_time")) {
      system.local_time =
          ParseTime(String(j["local_time"], at + "/local_time"), at + "/local_time");
    }
    if (j.contains("program")) system.program = WindowsPath(j["program"], at + "/program");
    if (j.contains("current_dir")) {
      system.current_dir = WindowsPath(j["current_dir"], at + "/current_dir");
    }
    if (j.contains("path")) {
      system.path = Strings(j["path"], at + "/path");
      // Checked one by one after the whole list is read, so that the message points at the folder
      // that is wrong, such as /system/path/1.
      for (size_t i = 0; i < system.path.size(); ++i) {
        CheckWindowsPath(system.path[i], at + "/path/" + std::to_string(i));
      }
    }
    if (j.contains("behaves_like")) {
      const std::string platform = text::ToUtf8(String(j["behaves_like"], at + "/behaves_like"));
      if (platform == "windows") {
        system.behaves_like = Platform::kWindows;
      } else if (platform == "wine8") {
        system.behaves_like = Platform::kWine8;
      } else {
        Fail(at + "/behaves_like", "unknown platform \"" + platform + "\" (windows or wine8)");
      }
    }
  }

  LocalTime ParseTime(const std::u16string& text16, const std::string& where) const {
    std::string text = text::ToUtf8(text16);
    LocalTime t;
    char sep1 = 0, sep2 = 0, sep3 = 0, sep4 = 0, sep5 = 0;
    int consumed = 0;
    // Six numbers and five separators make 11 fields; %n stores the characters consumed without
    // counting as a field. The widths are upper limits only, so it is consumed == 19 that demands
    // leading zeros: 2026-1-5T9:30:00 gives 11 fields but consumes 16 characters and is refused.
    int fields =
        std::sscanf(text.c_str(), "%4d%c%2d%c%2d%c%2d%c%2d%c%2d%n", &t.year, &sep1, &t.month, &sep2,
                    &t.day, &sep3, &t.hour, &sep4, &t.minute, &sep5, &t.second, &consumed);
    bool ok = fields == 11 && sep1 == '-' && sep2 == '-' && sep3 == 'T' && sep4 == ':' &&
              sep5 == ':' && consumed == 19;
    // After the seconds nothing may follow but a point and exactly three digits. The digits are
    // read as a decimal number, so .050 is 50 milliseconds; .5 is refused for its length.
    if (ok && text.size() > 19) {
      ok = text.size() == 23 && text[19] == '.' && std::isdigit(text[20]) &&
           std::isdigit(text[21]) && std::isdigit(text[22]);
      if (ok) t.millisecond = std::stoi(text.substr(20));
    } else if (ok) {
      t.millisecond = 0;
    }
    // The month has to be in range before the block below uses it as an index into kDays. Windows
    // file times count from the year 1601.
    ok = ok && text.size() >= 19 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
         t.hour < 24 && t.minute < 60 && t.second < 60 && t.year >= 1601 && t.hour >= 0 &&
         t.minute >= 0 && t.second >= 0;
    if (ok) {
      // February has 29 here, and the leap test then takes that day away from common years:
      // 2000-02-29 passes because 400 divides the year, 2100-02-29 does not.
      static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
      ok = t.day <= kDays[t.month - 1] && !(t.month == 2 && t.day == 29 && !leap);
    }
    if (!ok) Fail(where, "\"" + text + "\" is not a local time like 2026-12-15T09:30:00.000");
    return t;
  }

  // Members left out stay absent in the device, which is not the same as empty: "hardware_ids": []
  // is a device with an empty list, while no member at all makes reading the property fail. A
  // devinst that is not given stays 0 until Read() has all the devices and assigns it.
  Device ReadDevice(const Json& j, const std::string& at) const {
    CheckMembers(j, at,
                 {"instance_id", "parent", "devinst", "present", "hardware_ids", "compatible_ids",
                  "friendly_name", "device_desc", "interfaces", "faults"});
    Device device;
    if (!j.contains("instance_id")) Fail(at, "missing member \"instance_id\"");
    device.instance_id = String(j["instance_id"], at + "/instance_id");
    if (device.instance_id.empty()) Fail(at + "/instance_id", "empty instance ID");
    if (j.contains("parent")) device.parent = String(j["parent"], at + "/parent");
    if (j.contains("devinst")) {
      device.devinst = U32(j["devinst"], at + "/devinst");
      // Remembered for two later uses: Read() blames the device that named the number when two
      // clash, and WriteMachine() writes a given number out again.
      device.devinst_given = true;
      // 0 marks a devinst that is still to be assigned, so a file that gave it would have it
      // replaced without notice.
      if (device.devinst == 0 || device.devinst == kRootDevinst) {
        Fail(at + "/devinst",
             "devinst " + std::to_string(device.devinst) + " is reserved (0 and the root node's)");
      }
    }
    if (j.contains("present")) device.present = Bool(j["present"], at + "/present");
    if (j.contains("hardware_ids"))
      device.hardware_ids = Strings(j["hardware_ids"], at + "/hardware_ids");
    if (j.contains("compatible_ids")) {
      device.compatible_ids = Strings(j["compatible_ids"], at + "/compatible_ids");
    }
    if (j.contains("friendly_name")) {
      device.friendly_name = String(j["friendly_name"], at + "/friendly_name");
    }
    if (j.contains("device_desc"))
      device.device_desc = String(j["device_desc"], at + "/device_desc");
    if (j.contains("interfaces")) {
      const Json& list = j["interfaces"];
      Expect(list, Json::value_t::array, at + "/interfaces", "an array of strings");
      for (size_t i = 0; i < list.size(); ++i) {
        std::string where = at + "/interfaces/" + std::to_string(i);
        Expect(list[i], Json::value_t::string, where, "a string");
        std::string name = list[i].get<std::string>();
        bool known = false;
        for (const char* interface_name : kInterfaceNames) known = known || name == interface_name;
        if (!known) {
          Fail(where, "unknown interface class \"" + name +
                          "\" (net, modem, comport, usb_device or usb_hub)");
        }
        device.interfaces.push_back(name);
      }
    }
    if (j.contains("faults")) {
      const Json& f = j["faults"];
      std::string fat = at + "/faults";
      CheckMembers(f, fat,
                   {"remove", "property_change", "needs_reboot", "restart", "hardware_ids_error",
                    "compatible_ids_error", "unterminated_ids"});
      if (f.contains("remove")) device.faults.remove = U32(f["remove"], fat + "/remove");
      if (f.contains("property_change")) {
        device.faults.property_change = U32(f["property_change"], fat + "/property_change");
      }
      if (f.contains("needs_reboot")) {
        device.faults.needs_reboot = Bool(f["needs_reboot"], fat + "/needs_reboot");
      }
      if (f.contains("restart")) device.faults.restart = U32(f["restart"], fat + "/restart");
      if (f.contains("hardware_ids_error")) {
        device.faults.hardware_ids_error =
            U32(f["hardware_ids_error"], fat + "/hardware_ids_error");
      }
      if (f.contains("compatible_ids_error")) {
        device.faults.compatible_ids_error =
            U32(f["compatible_ids_error"], fat + "/compatible_ids_error");
      }
      if (f.contains("unterminated_ids")) {
        device.faults.unterminated_ids = Bool(f["unterminated_ids"], fat + "/unterminated_ids");
      }
    }
    return device;
  }

  // A device tree has no cycles: a parent chain that comes round to a device again would send
  // every walk of the tree round for ever. A parent that names no device leaves an orphan.
  // Each device is walked once: a chain stops at a device whose depth is known.
  void CheckParentChains(const std::vector<Device>& devices) const {
    // Keyed by the upper-case ID, so a parent finds its device whatever the letter case. The IDs
    // have to be unique by now, which Read() sees to before calling, since emplace keeps only the
    // first of two.
    std::unordered_map<std::u16string, size_t> index;
    for (size_t i = 0; i < devices.size(); ++i)
      index.emplace(backend::Upcase(devices[i].instance_id), i);
    // Real depths start at 1, which leaves 0 free for devices not reached yet. SIZE_MAX marks
    // those on the chain being climbed; they all get a real depth before the next device is taken,
    // so the mark cannot be left over from an earlier chain.
    constexpr size_t kUnknown = 0, kOnPath = SIZE_MAX;
    std::vector<size_t> depth(devices.size(), kUnknown);
    std::vector<size_t> path;
    for (size_t i = 0; i < devices.size(); ++i) {
      path.clear();
      size_t above = 0;  // depth of the device the chain ends on
      // Climbs from device i towards the root. For devices listed as C (parent B), B (parent A)
      // and A, the first round collects C, B, A on the path, and the unwinding below gives A depth
      // 1, B 2 and C 3. The next two rounds stop at once on a known depth.
      for (size_t at = i;;) {
        // Met again during its own climb, so the chain has closed on itself. A device that names
        // itself as parent is caught here on its second turn.
        if (depth[at] == kOnPath) {
          Fail("/devices/" + std::to_string(i) + "/parent",
               "the parent chain of \"" + text::ToUtf8(devices[i].instance_id) +
                   "\" runs in a cycle through \"" + text::ToUtf8(devices[at].instance_id) + "\"");
        }
        if (depth[at] != kUnknown) {
          above = depth[at];
          break;
        }
        depth[at] = kOnPath;
        path.push_back(at);
        // An empty parent, a child of the root node, and a parent that no device carries end the
        // chain alike, so both kinds of device have depth 1.
        auto parent = devices[at].parent.empty() ? index.end()
                                                 : index.find(backend::Upcase(devices[at].parent));
        if (parent == index.end()) break;
        at = parent->second;
      }
      // From the last device collected, the topmost, down to device i, each one deeper than the
      // one before. `above` is 0 when the chain ended without a parent, or the known depth it
      // stopped at.
      for (size_t n = path.size(); n-- > 0;) depth[path[n]] = ++above;
      // Testing device i alone is enough: the others on its path are less deep, and each of them
      // has its own turn as i. A chain of 64 passes and one of 65 fails.
      if (depth[i] > kMaxDeviceDepth) {
        Fail("/devices/" + std::to_string(i) + "/parent",
             "the parent chain of \"" + text::ToUtf8(devices[i].instance_id) + "\" is " +
                 std::to_string(depth[i]) + " devices deep; no device tree is deeper than " +
                 std::to_string(kMaxDeviceDepth));
      }
    }
  }

  File ReadFileEntry(const Json& j, const std::string& at) const {
    CheckMembers(j, at,
                 {"text", "utf16le", "bom", "base64", "pad_to", "directory", "tool", "exit_code"});
    File file;
    // Each test counts as 0 or 1. The three members are different spellings of one content, so a
    // second would compete with the first; none at all means an empty file.
    int contents = int(j.contains("text")) + int(j.contains("utf16le")) + int(j.contains("base64"));
    if (contents > 1) Fail(at, "give only one of \"text\", \"utf16le\" and \"base64\"");
    if (j.contains("directory")) {
      if (!Bool(j["directory"], at + "/directory")) Fail(at + "/directory", "must be true");
      // The early return below skips the content and tool members, so their presence is refused
      // here instead of being ignored.
      if (j.size() != 1) Fail(at, "a directory has no other members");
      file.kind = File::Kind::kDirectory;
      return file;
    }
    if (j.contains("bom") && !j.contains("utf16le"))
      Fail(at + "/bom", "\"bom\" goes with \"utf16le\"");
    if (j.contains("exit_code") && !j.contains("tool")) {
      Fail(at + "/exit_code", "\"exit_code\" goes with \"tool\"");
    }
    if (j.contains("text")) file.bytes = text::ToUtf8(String(j["text"], at + "/text"));
    if (j.contains("utf16le")) {
      std::u16string content = String(j["utf16le"], at + "/utf16le");
      // The mark goes in front as an ordinary character and takes the loop below with the rest,
      // which writes it as the bytes FF FE. "bom": false is the same as leaving the member out.
      if (j.contains("bom") && Bool(j["bom"], at + "/bom")) content.insert(content.begin(), 0xFEFF);
      // Low byte first: 'A' (0x0041) becomes 41 00. A character beyond the basic plane is two
      // units here and so gives four bytes.
      for (char16_t c : content) {
        file.bytes += static_cast<char>(c & 0xFF);
        file.bytes += static_cast<char>(c >> 8);
      }
    }
    if (j.contains("base64")) {
      std::string encoded = text::ToUtf8(String(j["base64"], at + "/base64"));
      std::optional<std::string> decoded = DecodeBase64(encoded);
      if (!decoded) Fail(at + "/base64", "not valid base64");
      file.bytes = std::move(*decoded);
    }
    uint64_t size = file.bytes.size();
    if (j.contains("pad_to")) {
      // Padding only lengthens: ten bytes of text with "pad_to": 4 remain ten bytes.
      size = std::max(size, Unsigned(j["pad_to"], at + "/pad_to", kMaxFileBytes));
    }
    CountFileBytes(size, at);
    padded_size_ = size;  // allocated once every file has been counted
    // Comes after the content, because a tool may carry bytes as well; it only changes the kind of
    // the entry.
    if (j.contains("tool")) {
      std::string tool = text::ToUtf8(String(j["tool"], at + "/tool"));
      bool known = false;
      for (const char* name : kToolNames) known = known || tool == name;
      if (!known)
        Fail(at + "/tool",
             "unknown tool \"" + tool + "\" (pnputil, dpinst, cleaner, cmd or plain)");
      file.kind = File::Kind::kTool;
      file.tool = tool;
      if (j.contains("exit_code")) file.exit_code = ExitCode(j["exit_code"], at + "/exit_code");
    }
    return file;
  }

  // The limit is for the whole machine: padding counts before it is allocated.
  void CountFileBytes(uint64_t bytes, const std::string& where) const {
    // Each addition has passed this test, so file_bytes_ cannot be above the limit and the
    // subtraction cannot wrap round. With 200 MiB counted, a file of 56 MiB still fits and one
    // byte more does not.
    if (bytes > kMaxFileBytes - file_bytes_) {
      Fail(where, "the files of the machine hold more than " + std::to_string(kMaxFileBytes >> 20) +
                      " MiB in all");
    }
    file_bytes_ += bytes;
  }

  // Gathers six bits a character and gives out a byte whenever eight are there. For TWE=, T and W
  // (19 and 22) make 1238 in 12 bits; dropping the low 4 gives 77, 'M'. E (4) brings the rest to
  // 10 bits, which give 97, 'a', with 2 bits over. Line breaks and blanks are skipped, and any
  // other foreign character yields nullopt.
  static std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
      int value;
      if (c >= 'A' && c <= 'Z') {
        value = c - 'A';
      } else if (c >= 'a' && c <= 'z') {
        value = c - 'a' + 26;
      } else if (c >= '0' && c <= '9') {
        value = c - '0' + 52;
      } else if (c == '+') {
        value = 62;
      } else if (c == '/') {
        value = 63;
      } else if (c == '=') {
        ++padding;
        continue;
      } else if (c == '\n' || c == '\r' || c == ' ') {
        continue;
      } else {
        return std::nullopt;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      // Bits already given out are pushed off the top in time, which is well defined for an
      // unsigned type; no more than the low 12 bits matter here.
      buffer = (buffer << 6) | static_cast<uint32_t>(value);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((buffer >> bits) & 0xFF);
      }
    }
    // Six bits left over mean one lone character at the end, too little for a byte. Two or four
    // are the normal remainder of a final group and are dropped. The closing '=' signs may be
    // missing, but there may not be more than two.
    if (bits >= 6 || padding > 2) return std::nullopt;
    return out;
  }

  // Takes two forms: a plain string with the host folder, or an object that also lists names
  // deleted by earlier runs. WriteMachine() writes either one, depending on whether there are such
  // names.
  Mount ReadMount(const std::string& machine_folder, const Json& j, const std::string& at) const {
    Mount mount;
    mount.machine_folder = text::ToUtf16(machine_folder);
    CheckWindowsPath(mount.machine_folder, at);
    if (j.is_object()) {
      CheckMembers(j, at, {"host", "deleted"});
      if (!j.contains("host")) Fail(at, "missing member \"host\"");
      mount.host_folder_as_given = text::ToUtf8(String(j["host"], at + "/host"));
      if (j.contains("deleted")) mount.deleted_names = Strings(j["deleted"], at + "/deleted");
    } else {
      mount.host_folder_as_given = text::ToUtf8(String(j, at));
    }
    fs::path host = HostPath(mount.host_folder_as_given);
    // A relative host folder is looked for from the folder of the machine file, so the file works
    // from any current directory. The current directory serves only when the machine came without
    // a base folder.
    if (host.is_relative()) host = (base_.empty() ? fs::current_path() : HostPath(base_)) / host;
    std::error_code ec;
    // The error_code overload does not throw: a folder that cannot be examined ends in the message
    // below, with its place in the file, like one that is missing.
    if (!fs::is_directory(host, ec)) {
      Fail(at, "host folder \"" + HostPathText(host) + "\" does not exist");
    }
    // Tidied by text alone, without a look at the disk. The spelling from the file stays in
    // host_folder_as_given, which is what gets written back.
    mount.host_folder = HostPathText(host.lexically_normal());
    return mount;
  }

  Fault ReadFault(const Json& j, const std::string& at) const {
    CheckMembers(j, at, {"call", "match", "error", "bytes", "times"});
    Fault fault;
    if (!j.contains("call")) Fail(at, "missing member \"call\"");
    fault.call = text::ToUtf8(String(j["call"], at + "/call"));
    bool known = false;
    for (const char* call : kFaultCalls) known = known || fault.call == call;
    if (!known) Fail(at + "/call", "unknown call \"" + fault.call + "\"");
    if (j.contains("match")) fault.match = String(j["match"], at + "/match");
    if (j.contains("error")) {
      fault.error = U32(j["error"], at + "/error");
    } else if (fault.call == "alloc") {
      fault.error = 8;  // ERROR_NOT_ENOUGH_MEMORY
    } else {
      // Only "alloc" has one evident error to fall back on; for the other calls the file must say
      // how they fail.
      Fail(at, "missing member \"error\"");
    }
    if (j.contains("bytes")) {
      // The size picks out allocations, so with another call it would have no effect and is
      // refused.
      if (fault.call != "alloc") Fail(at + "/bytes", "\"bytes\" goes with the call \"alloc\"");
      fault.bytes = Unsigned(j["bytes"], at + "/bytes", UINT64_MAX);
    }
    if (j.contains("times")) fault.times = U32(j["times"], at + "/times");
    return fault;
  }

  // Takes the sections in a fixed order, whatever their order in the file, and stops at the first
  // problem. Each section is optional; without "system" the machine has the defaults unchanged.
  Machine Read(const Json& root, const System& defaults) const {
    CheckMembers(root, "", {"system", "devices", "registry", "files", "mounts", "faults"});
    Machine machine;
    machine.system = defaults;
    if (root.contains("system")) ReadSystem(root["system"], machine.system);
    if (root.contains("devices")) {
      const Json& devices = root["devices"];
      Expect(devices, Json::value_t::array, "/devices", "an array");
      std::set<std::u16string> ids;
      for (size_t i = 0; i < devices.size(); ++i) {
        std::string at = "/devices/" + std::to_string(i);
        Device device = ReadDevice(devices[i], at);
        // Instance IDs ignore letter case, so two spellings of one ID are refused. The parent
        // check below relies on this.
        if (!ids.insert(backend::Upcase(device.instance_id)).second) {
          Fail(at + "/instance_id",
               "instance ID \"" + text::ToUtf8(device.instance_id) + "\" appears twice");
        }
        machine.devices.push_back(std::move(device));
      }
      CheckParentChains(machine.devices);
      // Must come before the uniqueness check, as an assigned number can clash with a given one:
      // if the first device asks for 2 and the second for nothing, the second gets its position,
      // 2, as well.
      AssignDevinsts(machine);
      std::map<uint32_t, size_t> used;
      for (size_t i = 0; i < machine.devices.size(); ++i) {
        auto [it, fresh] = used.emplace(machine.devices[i].devinst, i);
        if (!fresh) {
          // Blames the device that named its number, since an assigned one appears nowhere in the
          // file. In the case above the clash is found at the second device, and the message
          // points to /devices/0/devinst.
          size_t given = machine.devices[i].devinst_given ? i : it->second;
          Fail("/devices/" + std::to_string(given) + "/devinst",
               "devinst " + std::to_string(machine.devices[i].devinst) + " is used by two devices");
        }
      }
    }
    if (root.contains("registry")) {
      const Json& registry = root["registry"];
      Expect(registry, Json::value_t::object, "/registry", "an object");
      for (const auto& [key, values] : registry.items()) {
        std::string at = "/registry/" + EscapePointer(key);
        std::u16string name = text::ToUtf16(key);
        if (!backend::StartsWithNoCase(name, u"HKLM\\")) Fail(at, "key must begin with HKLM\\");
        Expect(values, Json::value_t::object, at, "an object of values");
        RegistryKey reg_key;
        for (const auto& [value_name, value] : values.items()) {
          std::string vat = at + "/" + EscapePointer(value_name);
          // The JSON type picks the registry type: a string is REG_SZ, an array REG_MULTI_SZ and a
          // number REG_DWORD. A negative or fractional number also goes to U32(), whose message
          // says what is wrong with it.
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
      Expect(files, Json::value_t::object, "/files", "an object");
      // Windows paths ignore letter case: two spellings of one path are one file given twice.
      std::map<std::u16string, std::string> seen;
      std::vector<std::pair<size_t, uint64_t>> padding;  // file, padded size
      for (const auto& [path, entry] : files.items()) {
        std::string at = "/files/" + EscapePointer(path);
        std::u16string windows_path = text::ToUtf16(path);
        CheckWindowsPath(windows_path, at);
        auto [first, fresh] = seen.emplace(backend::Upcase(windows_path), path);
        if (!fresh) {
          Fail(at, "\"" + path + "\" is the file \"" + first->second + "\" given twice");
        }
        // ReadFileEntry() returns early for a directory without setting the size. A value left
        // from the file before would then be taken as the directory's padding.
        padded_size_ = 0;
        machine.files.emplace_back(windows_path, ReadFileEntry(entry, at));
        if (padded_size_ > machine.files.back().second.bytes.size())
          padding.emplace_back(machine.files.size() - 1, padded_size_);
      }
      // Runs only after the last entry was counted, so a machine with padded files of 200 and 100
      // MiB is refused before either is allocated. Padding is blanks, which WriteContent() folds
      // back into "pad_to".
      for (const auto& [position, size] : padding)
        machine.files[position].second.bytes.resize(size, ' ');
    }
    if (root.contains("mounts")) {
      const Json& mounts = root["mounts"];
      Expect(mounts, Json::value_t::object, "/mounts", "an object");
      for (const auto& [folder, host] : mounts.items()) {
        machine.mounts.push_back(ReadMount(folder, host, "/mounts/" + EscapePointer(folder)));
      }
    }
    if (root.contains("faults")) {
      const Json& faults = root["faults"];
      Expect(faults, Json::value_t::array, "/faults", "an array");
      for (size_t i = 0; i < faults.size(); ++i) {
        machine.faults.push_back(ReadFault(faults[i], "/faults/" + std::to_string(i)));
      }
    }
    return machine;
  }

  Json Parse(std::string_view text) const {
    Json root;
    // Declared outside the try block: the builder is gone when a handler runs, but the place it
    // had reached is still needed there.
    std::vector<Level> levels;
    try {
      CheckingBuilder builder(root, *this, levels);
      Json::sax_parse(text, &builder);
      return root;
    } catch (const Json::parse_error& e) {
      std::string what = e.what();
      // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, ...".
      size_t start = what.find("] ");
      // Drops the library's own prefix up to the bracket; a text without one is kept whole.
      if (start != std::string::npos) what = what.substr(start + 2);
      throw MachineFileError(
          OneLine(name_ + ": byte " + std::to_string(e.byte) + ": invalid JSON: " + what));
    } catch (const Json::exception& e) {
      // A number out of range ("1E400") ends the parse with the value's place in hand.
      std::string what = e.what();
      size_t start = what.find("] ");
      if (start != std::string::npos) what = what.substr(start + 2);
      Fail(Place(levels, levels.size()), what);
    }
  }

 private:
  // Where the parser is: one level per object or array it is in.
  struct Level {
    bool object = false;
    std::set<std::string> keys;
    std::string key;   // the member being read (objects)
    size_t index = 0;  // the element being read (arrays)
  };

  // Builds the pointer from the outermost `depth` levels. In {"devices":[{"devinst":1E400}]} the
  // levels hold the key "devices", the index 0 and the key "devinst" when the number fails, which
  // gives /devices/0/devinst.
  static std::string Place(const std::vector<Level>& levels, size_t depth) {
    std::string where;
    for (size_t i = 0; i < depth; ++i) {
      const Level& level = levels[i];
      // Appended in two steps: GCC 12 warns (falsely) on "/" + a temporary string.
      where += '/';
      where += level.object ? EscapePointer(level.key) : std::to_string(level.index);
    }
    return where;
  }

  // Builds the document as the library's own builder does, following its events to know the
  // place of each value. The library keeps the last of two members with one name; a file that
  // gives a member twice almost surely holds a typing mistake, so the build fails on the second
  // one instead.
  class CheckingBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

   public:
    CheckingBuilder(Json& root, const Reader& reader, std::vector<Level>& levels)
        : Base(root), reader_(reader), levels_(levels) {}

    // Each event that completes a value ends in ElementDone(), which moves the index of an
    // enclosing array on. It runs after the base class has taken the value, so until then the
    // index still names the value being read.
    bool null() { return Base::null() && ElementDone(); }
    bool boolean(bool value) { return Base::boolean(value) && ElementDone(); }
    bool number_integer(Json::number_integer_t value) {
      return Base::number_integer(value) && ElementDone();
    }
    bool number_unsigned(Json::number_unsigned_t value) {
      return Base::number_unsigned(value) && ElementDone();
    }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
      return Base::number_float(value, text) && ElementDone();
    }
    bool string(Json::string_t& value) { return Base::string(value) && ElementDone(); }
    bool binary(Json::binary_t& value) { return Base::binary(value) && ElementDone(); }
    bool start_object(std::size_t size) {
      levels_.push_back(Level{true, {}, {}, 0});
      return Base::start_object(size);
    }
    bool key(Json::string_t& key) {
      Level& level = levels_.back();
      // Tested before the base class sees the name, because there a second member would quietly
      // take the place of the first.
      if (!level.keys.insert(key).second) {
        // The innermost level still holds the member before this one, so it is left out and the
        // new name added by hand. For a second "wow64" after "arch" in the system, the place is
        // /system/wow64, where the full depth would give /system/arch.
        reader_.Fail(Place(levels_, levels_.size() - 1) + "/" + EscapePointer(key),
                     "member \"" + key + "\" appears twice");
      }
      level.key = key;
      return Base::key(key);
    }
    bool end_object() {
      // Taken off first, so that ElementDone() counts in the level around this object and not in
      // the object itself. Arrays end in the same order.
      levels_.pop_back();
      return Base::end_object() && ElementDone();
    }
    bool start_array(std::size_t size) {
      levels_.push_back(Level{false, {}, {}, 0});
      return Base::start_array(size);
    }
    bool end_array() {
      levels_.pop_back();
      return Base::end_array() && ElementDone();
    }

   private:
    bool ElementDone() {
      // There is no level when the whole document is a single value. In an object nothing needs
      // moving, as the next key() replaces the name.
      if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
      return true;
    }

    const Reader& reader_;
    std::vector<Level>& levels_;
  };

  std::string name_;
  std::string base_;
  // Mutable because the reading methods are const and still have to keep count.
  mutable uint64_t file_bytes_ = 0;   // what the files read so far hold, padded
  mutable uint64_t padded_size_ = 0;  // the size of the file just read, padded
};

// ---- writing ----

std::string Utf8(std::u16string_view text) { return text::ToUtf8(text); }

Json StringArray(const std::vector<std::u16string>& list) {
  // Made an array from the start: a default Json is null, and an empty list would then be written
  // as null, which Strings() refuses.
  Json out = Json::array();
  for (const std::u16string& s : list) out.push_back(Utf8(s));
  return out;
}

// Turns three bytes into four characters and fills up the last group with '='. The two bytes of
// "Ma" leave the loop unused and give TWE=, the text DecodeBase64() takes apart again.
std::string EncodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as an addition because bytes.size() - 2 would wrap round for input shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Through uint8_t, since a negative char would spread its sign over the bits of its
    // neighbours. The result has 24 bits, so the top six need no mask.
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // The loop moves in steps of three, so nothing, one byte or two remain. One byte gives two
  // characters and "==", two bytes give three and one '='.
  if (i + 1 == bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// The conversion there and back is the same one ReadFileEntry() applies to "text", so bytes that
// come through unchanged here are also read back unchanged.
bool IsUtf8(std::string_view bytes) { return text::ToUtf8(text::ToUtf16(bytes)) == bytes; }

// The bytes' shortest faithful form: text (with long trailing blanks as pad_to), UTF-16LE, or
// base64.
void WriteContent(Json& out, const std::string& bytes) {
  // Leaves the entry without a content member; WriteMachine() decides what an empty file looks
  // like.
  if (bytes.empty()) return;
  if (IsUtf8(bytes)) {
    size_t end = bytes.find_last_not_of(' ');
    // Content that is blank throughout has no last other character and keeps nothing, so it is
    // written as an empty text with its full size in "pad_to".
    size_t kept = end == std::string::npos ? 0 : end + 1;
    // Shorter runs of blanks stay in the text. "ab" followed by 2000 blanks becomes the text "ab"
    // with "pad_to" 2002, and reading stretches it to the same bytes again.
    if (bytes.size() - kept >= 1024) {
      out["text"] = bytes.substr(0, kept);
      out["pad_to"] = bytes.size();
    } else {
      out["text"] = bytes;
    }
    return;
  }
  // UTF-16 takes two bytes a unit, so an odd length goes straight to base64.
  if (bytes.size() % 2 == 0) {
    std::u16string units;
    for (size_t i = 0; i < bytes.size(); i += 2) {
      units += static_cast<char16_t>(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
    }
    bool bom = !units.empty() && units[0] == 0xFEFF;
    // The mark is told by the "bom" member instead of being kept in the text; the reader puts it
    // back in front.
    std::u16string_view body = std::u16string_view(units).substr(bom ? 1 : 0);
    // Units that do not survive the way through UTF-8 would come back as other bytes, so such
    // content falls through to base64.
    if (text::ToUtf16(text::ToUtf8(body)) == body) {
      out["utf16le"] = Utf8(body);
      if (bom) out["bom"] = true;
      return;
    }
  }
  out["base64"] = EncodeBase64(bytes);
}

// Gives the 23-character form that ParseTime() accepts, with the leading zeros it insists on.
std::string TimeText(const LocalTime& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return buffer;
}

Json WriteMachine(const Machine& machine) {
  Json root = Json::object();
  Json system = Json::object();
  const System& s = machine.system;
  system["arch"] = s.arch;
  for (const ArchName& known : kArchNames) {
    if (known.value == s.arch) system["arch"] = known.name;
  }
  system["wow64"] = s.wow64;
  system["windows_version"] = Json::array({s.windows_major, s.windows_minor});
  system["local_time"] = TimeText(s.local_time);
  system["program"] = Utf8(s.program);
  system["current_dir"] = Utf8(s.current_dir);
  system["path"] = StringArray(s.path);
  if (s.behaves_like == Platform::kWine8) system["behaves_like"] = "wine8";
  root["system"] = system;

  Json devices = Json::array();
  for (size_t i = 0; i < machine.devices.size(); ++i) {
    const Device& d = machine.devices[i];
    Json out = Json::object();
    out["instance_id"] = Utf8(d.instance_id);
    if (!d.parent.empty()) out["parent"] = Utf8(d.parent);
    // A number equal to the position would be assigned again on reading and can be left out. Once
    // a run has removed the first device, the second moves to index 0 with devinst 2; that differs
    // from 1, so it is written and the device keeps its number.
    if (d.devinst_given || d.devinst != i + 1) out["devinst"] = d.devinst;
    out["present"] = d.present;
    if (d.hardware_ids) out["hardware_ids"] = StringArray(*d.hardware_ids);
    if (d.compatible_ids) out["compatible_ids"] = StringArray(*d.compatible_ids);
    if (d.friendly_name) out["friendly_name"] = Utf8(*d.friendly_name);
    if (d.device_desc) out["device_desc"] = Utf8(*d.device_desc);
    if (!d.interfaces.empty()) out["interfaces"] = d.interfaces;
    Json faults = Json::object();
    if (d.faults.remove) faults["remove"] = *d.faults.remove;
    if (d.faults.property_change) faults["property_change"] = *d.faults.property_change;
    if (d.faults.needs_reboot) faults["needs_reboot"] = true;
    if (d.faults.restart) faults["restart"] = *d.faults.restart;
    if (d.faults.hardware_ids_error) faults["hardware_ids_error"] = *d.faults.hardware_ids_error;
    if (d.faults.compatible_ids_error) {
      faults["compatible_ids_error"] = *d.faults.compatible_ids_error;
    }
    if (d.faults.unterminated_ids) faults["unterminated_ids"] = true;
    // A device without faults gets no "faults" member at all, since the object holds only what is
    // set.
    if (!faults.empty()) out["faults"] = faults;
    devices.push_back(out);
  }
  root["devices"] = devices;

  Json registry = Json::object();
  for (const auto& [key, values] : machine.registry) {
    Json out = Json::object();
    for (const auto& [name, value] : values) {
      // Each alternative takes the JSON type from which Read() makes the same registry type again.
      if (auto* number = std::get_if<uint32_t>(&value)) {
        out[Utf8(name)] = *number;
      } else if (auto* text_value = std::get_if<std::u16string>(&value)) {
        out[Utf8(name)] = Utf8(*text_value);
      } else {
        out[Utf8(name)] = StringArray(std::get<std::vector<std::u16string>>(value));
      }
    }
    registry[Utf8(key)] = out;
  }
  root["registry"] = registry;

  Json files = Json::object();
  for (const auto& [path, file] : machine.files) {
    Json out = Json::object();
    if (file.kind == File::Kind::kDirectory) {
      out["directory"] = true;
    } else {
      std::string bytes = file.bytes;
      // The bytes of such a file are still on the host. They are read now and written out as
      // content, so the entry no longer depends on the host file.
      if (file.host_path) {
        std::ifstream in(HostPath(*file.host_path), std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        bytes = read.str();
      }
      WriteContent(out, bytes);
      if (file.kind == File::Kind::kTool) {
        out["tool"] = file.tool;
        if (file.exit_code != 0) out["exit_code"] = file.exit_code;
      } else if (out.empty()) {
        out["text"] = "";
      }
    }
    files[Utf8(path)] = out;
  }
  root["files"] = files;

  Json mounts = Json::object();
  for (const Mount& mount : machine.mounts) {
    if (mount.deleted_names.empty()) {
      mounts[Utf8(mount.machine_folder)] = mount.host_folder_as_given;
    } else {
      mounts[Utf8(mount.machine_folder)] = {{"host", mount.host_folder_as_given},
                                            {"deleted", StringArray(mount.deleted_names)}};
    }
  }
  root["mounts"] = mounts;

  Json faults = Json::array();
  for (const Fault& fault : machine.faults) {
    Json out = Json::object();
    out["call"] = fault.call;
    if (!fault.match.empty()) out["match"] = Utf8(fault.match);
    out["error"] = fault.error;
    if (fault.bytes) out["bytes"] = *fault.bytes;
    if (fault.times) out["times"] = *fault.times;
    faults.push_back(out);
  }
  root["faults"] = faults;
  return root;
}

// Reads the sample over a plain System{}. ParseMachine() cannot be used here, because it calls
// this function for its defaults and would enter the static's initialisation a second time. The
// result is worked out at the first call and copied after that; if reading throws, the next call
// tries again.
System SampleSystem() {
  static const System system = [] {
    Reader reader("sample machine", "");
    return reader.Read(reader.Parse(SampleMachineJson()), System{}).system;
  }();
  return system;
}

}  // namespace

// `name` only labels error messages, and `base_folder` is where relative mount folders start from.
// The document is parsed completely before any of it is interpreted, so a syntax error anywhere is
// reported ahead of a wrong value.
Machine ParseMachine(std::string_view json, const std::string& name,
                     const std::string& base_folder) {
  Reader reader(name, base_folder);
  return reader.Read(reader.Parse(json), SampleSystem());
}

Machine ReadMachineFile(const std::string& path) {
  // Binary, so that the byte position in a syntax error is the position in the file, whatever its
  // line ends.
  std::ifstream in(HostPath(path), std::ios::binary);
  if (!in) throw MachineFileError(path + ": cannot be read");
  std::ostringstream content;
  content << in.rdbuf();
  fs::path folder = HostPath(path).parent_path();
  // A bare file name has no parent path; "." then stands for the folder it lies in.
  return ParseMachine(content.str(), path, folder.empty() ? "." : HostPathText(folder));
}

std::string SerializeMachine(const Machine& machine) {
  return WriteMachine(machine).dump(2) + "\n";
}

void WriteMachineFile(const Machine& machine, const std::string& path) {
  // A relative mount folder is written relative to the new file, so that the saved machine
  // still finds its host folders when it lies somewhere else than the one it was read from.
  Machine saved = machine;
  // Both sides are made absolute before they are compared, as no relative path leads from a
  // relative folder to an absolute one. With the mount at /a/data and the new file in /b/c, the
  // mount is written as ../../a/data.
  fs::path folder = fs::absolute(HostPath(path)).parent_path();
  for (Mount& mount : saved.mounts) {
    // Absolute folders hold wherever the file lies. A mount built in code may have no resolved
    // folder to start from, and its text is then left as given.
    if (HostPath(mount.host_folder_as_given).is_relative() && !mount.host_folder.empty()) {
      mount.host_folder_as_given =
          GenericHostPathText(fs::absolute(HostPath(mount.host_folder)).lexically_relative(folder));
    }
  }
  std::ofstream out(HostPath(path), std::ios::binary | std::ios::trunc);
  out << SerializeMachine(saved);
  // Closed before the test, because the last buffered bytes may not reach the disk until then, and
  // a failure there shows only afterwards.
  out.close();
  if (!out) throw MachineFileError(path + ": cannot be written");
}

namespace {

// The members shared by both process lists. A started process has an exit code and a refused one
// an error, so only the one that applies is written.
Json ProcessEntry(const ProcessRecord& p) {
  Json entry = {{"command_line", Utf8(p.command_line)},
                {"current_dir", Utf8(p.current_dir)},
                {"application", Utf8(p.application)},
                {"step", p.step},
                {"started", p.started}};
  if (p.started) {
    entry["exit_code"] = p.exit_code;
  } else {
    entry["error"] = p.error;
  }
  return entry;
}

Json NodeEntries(const std::vector<NodeAction>& nodes) {
  Json out = Json::array();
  for (const NodeAction& node : nodes) {
    out.push_back(
        {{"devinst", node.devinst}, {"instance_id", Utf8(node.instance_id)}, {"step", node.step}});
  }
  return out;
}

Json FileEntries(const std::vector<FileChange>& changes) {
  Json out = Json::array();
  for (const FileChange& change : changes) {
    out.push_back({{"path", Utf8(change.path)}, {"by", Utf8(change.by)}, {"step", change.step}});
  }
  return out;
}

}  // namespace

// Members come out in the order they are set here, the original ones first under the names that
// scripts read. The journal's current step is not written by itself; the newer entries carry the
// step they happened in.
std::string SerializeJournal(const Journal& journal) {
  Json root = Json::object();
  Json processes = Json::array();
  for (const ProcessRecord& p : journal.processes) {
    Json entry = ProcessEntry(p);
    // Added to this list only; the entries of "process_starts" come straight from ProcessEntry()
    // and do without these two flags.
    entry["redirection_disabled"] = p.redirection_disabled;
    entry["waited"] = p.waited;
    processes.push_back(entry);
  }
  root["processes"] = processes;
  root["debug_output"] = StringArray(journal.debug_output);
  root["removed_devices"] = StringArray(journal.removed_devices);
  root["property_changes"] = StringArray(journal.property_changes);
  root["restarts"] = journal.restarts;
  root["reenumerations"] = journal.reenumerations;
  root["deleted_files"] = StringArray(journal.deleted_files);
  root["deleted_registry_values"] = StringArray(journal.deleted_registry_values);
  root["slept_ms"] = journal.slept_ms;

  Json starts = Json::array();
  for (const ProcessRecord& p : journal.process_starts) starts.push_back(ProcessEntry(p));
  root["process_starts"] = starts;
  Json removals = Json::array();
  for (const DeviceRemoval& removal : journal.device_removals) {
    removals.push_back({{"instance_id", Utf8(removal.instance_id)},
                        {"devinst", removal.devinst},
                        {"name", Utf8(removal.name)},
                        {"step", removal.step}});
  }
  root["device_removals"] = removals;
  root["file_deletions"] = FileEntries(journal.file_deletions);
  root["created_files"] = FileEntries(journal.created_files);
  Json registry = Json::array();
  for (const RegistryDeletion& deletion : journal.registry_deletions) {
    registry.push_back({{"value", Utf8(deletion.value)}, {"step", deletion.step}});
  }
  root["registry_deletions"] = registry;
  root["reenumerated_nodes"] = NodeEntries(journal.reenumerated_nodes);
  root["restarted_nodes"] = NodeEntries(journal.restarted_nodes);
  Json infs = Json::array();
  for (const InfDecision& inf : journal.inf_files) {
    infs.push_back({{"path", Utf8(inf.path)},
                    {"verdict", inf.verdict},
                    {"class", Utf8(inf.device_class)},
                    {"deleted", inf.deleted},
                    {"step", inf.step}});
  }
  root["inf_files"] = infs;
  return root.dump(2) + "\n";
}

Machine SampleMachine() {
  Reader reader("sample machine", "");
  // The sample's own system is read over defaults that came from the same text, which leaves the
  // same values, so this machine and the defaults of other machine files agree.
  return reader.Read(reader.Parse(SampleMachineJson()), SampleSystem());
}

}  // namespace sim
