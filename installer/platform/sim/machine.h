// The simulated Windows machine: what the installer can see and change, and the journal of
// what a run did. The sim backend of the port works on the machine installed with
// `MachineScope`; tests build machines in code or read them from machine files.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sim {

// A local time with millisecond resolution (the virtual clock).
struct LocalTime {
  int year = 2026, month = 12, day = 15;
  int hour = 9, minute = 30, second = 0, millisecond = 0;

  bool operator==(const LocalTime&) const = default;
};

// Whose answers the machine gives: Windows', or Wine 8's where Wine differs (platform/sim/wine8.h).
enum class Platform { kWindows, kWine8 };

struct System {
  uint16_t arch = 9;  // wProcessorArchitecture: x86 0, arm 5, ia64 6, amd64 9, arm64 12
  bool wow64 = false;
  uint32_t windows_major = 10;
  uint32_t windows_minor = 0;
  LocalTime local_time;
  std::u16string program = u"C:\\Program Files\\Lodestar\\lodestar64.exe";
  std::u16string current_dir = u"C:\\Program Files\\Lodestar";
  std::vector<std::u16string> path = {u"C:\\Windows\\system32", u"C:\\Windows"};
  Platform behaves_like = Platform::kWindows;

  bool operator==(const System&) const = default;
};

// Per-device faults; an absent member means the call behaves normally.
struct DeviceFaults {
  std::optional<uint32_t> remove;              // DIF_REMOVE fails with this error
  std::optional<uint32_t> property_change;     // DIF_PROPERTYCHANGE fails with this error
  bool needs_reboot = false;                   // a successful removal or enable sets DI_NEEDREBOOT
  std::optional<uint32_t> restart;             // CM_Setup_DevNode returns this CONFIGRET
  std::optional<uint32_t> hardware_ids_error;  // reading SPDRP_HARDWAREID fails with this
  std::optional<uint32_t> compatible_ids_error;  // reading SPDRP_COMPATIBLEIDS fails with this
  // The hardware and compatible IDs are stored without their closing zeros (the registry keeps a
  // multi-string as it was written), so the data ends with the last ID's last character.
  bool unterminated_ids = false;

  bool operator==(const DeviceFaults&) const = default;
};

struct Device {
  std::u16string instance_id;
  std::u16string parent;       // instance ID of the parent; empty: a child of the root node
  uint32_t devinst = 0;        // 0 until the machine is loaded: then the position counting from 1
  bool devinst_given = false;  // the machine file named the devinst
  bool present = true;
  std::optional<std::vector<std::u16string>> hardware_ids;    // absent: ERROR_INVALID_DATA
  std::optional<std::vector<std::u16string>> compatible_ids;  // absent: ERROR_INVALID_DATA
  std::optional<std::u16string> friendly_name;
  std::optional<std::u16string> device_desc;
  std::vector<std::string> interfaces;  // "net", "modem", "comport", "usb_device", "usb_hub"
  DeviceFaults faults;
  // The driver Windows bound to the node: the published name of its INF in the store
  // ("oem3.inf"); absent when the machine does not say (nodes of older machine files).
  std::optional<std::u16string> driver_inf;
  // The node's problem code; CM_PROB_FAILED_INSTALL (28) when no driver in the store matched.
  std::optional<uint32_t> problem;

  bool operator==(const Device&) const = default;
};

// A piece of hardware plugged into the machine, apart from the device node Windows keeps for it:
// what the bus reports. Removing the node does not unplug it; the next re-enumeration of its
// parent finds it again and creates the node anew (same instance ID: the bus reports the same
// serial or position). A composite device's children are entries of their own below it.
struct Hardware {
  std::u16string instance_id;  // the node's instance ID: bus, IDs and serial or bus position
  std::u16string parent;       // instance ID of the node it hangs below; empty: the root node
  std::vector<std::u16string> hardware_ids;
  std::vector<std::u16string> compatible_ids;
  std::optional<std::u16string> friendly_name;  // what its node is called once a driver is bound
  std::optional<std::u16string> device_desc;    // as the bus reports it
  std::vector<std::string> interfaces;  // the interface classes its node gets from its drivers

  bool operator==(const Hardware&) const = default;
};

// A registry value: REG_DWORD, REG_SZ or REG_MULTI_SZ.
using RegistryValue = std::variant<uint32_t, std::u16string, std::vector<std::u16string>>;
// Value names in the order they were given.
using RegistryKey = std::vector<std::pair<std::u16string, RegistryValue>>;

struct File {
  // kLink: a symbolic link to the file `link_target` (a reparse point); opening it opens the
  // target unless the caller asks for the link itself.
  enum class Kind { kFile, kDirectory, kTool, kLink };
  Kind kind = Kind::kFile;
  std::string bytes;                     // the file's content (kFile; tools may carry bytes too)
  std::optional<std::string> host_path;  // content lives in this host file (mounts), read lazily
  std::string tool;                      // "pnputil", "dpinst", "cleaner", "plain" (kTool)
  uint32_t exit_code = 0;                // what the tool returns
  std::u16string link_target;            // a full Windows path (kLink)

  bool operator==(const File&) const = default;
};

// A machine folder backed by a host folder. Files the run adds or deletes under it are kept
// by the machine; the host folder is never changed.
struct Mount {
  std::u16string machine_folder;
  std::string host_folder;  // as resolved against the machine file's folder
  std::string host_folder_as_given;
  std::vector<std::u16string> deleted_names;  // names deleted under the mount by runs

  bool operator==(const Mount&) const = default;
};

// A named mutex that another process holds while the run starts (another run of the installer,
// say). It is released once the run has waited `released_after_ms` for it in all; never when
// absent. `abandoned`: its holder ends without releasing it.
struct HeldMutex {
  std::u16string name;
  std::optional<uint64_t> released_after_ms;
  bool abandoned = false;

  bool operator==(const HeldMutex&) const = default;
};

// A fault that a machine file or a test asks for.
struct Fault {
  std::string call;      // e.g. "CreateProcessW", "CreateFileW", "ReadFile", "WriteFile", "alloc",
                         // "SetupDiGetClassDevsW", "SetupDiGetClassDevsExW", "GetProcAddress"
                         // (match: the entry point), "IsWow64Process",
                         // "SetupDiGetDeviceRegistryPropertyW" (match: the instance ID; error
                         // 122 reports the buffer's own size as the size needed)
  std::u16string match;  // substring of the call's text argument (command line, path); empty: any
  uint32_t error = 0;    // the error the call fails with
  std::optional<uint64_t> bytes;  // "alloc": only allocations of this size fail
  std::optional<uint32_t> times;  // the fault applies to this many matching calls, then no more
  // The fault applies to the run's Nth call that can fail (counting from 1, calls of every kind
  // counted); `call` is then "any" or must name that call, and `match` is not used.
  std::optional<uint64_t> nth;
  // CreateProcessW only: instead of refusing the start, the process starts, changes nothing and
  // ends with this exit code (a tool that fails).
  std::optional<uint32_t> exit_code;

  bool operator==(const Fault&) const = default;
};

// Journal entries carry the step of the run they happened in: the name of the step the
// installer announced last (diag::NoteStep), such as "purge" or "uninstall"; empty before the
// first announcement.

// One CreateProcessW: started (the process has ended with `exit_code`) or refused with `error`.
struct ProcessRecord {
  std::u16string command_line;
  std::u16string current_dir;
  std::u16string application;  // the file that ran, as its full path on the machine
  std::string step;
  bool started = true;
  uint32_t exit_code = 0;
  uint32_t error = 0;
  // WOW64 file-system redirection was disabled when it started (it only ever is in a 32-bit
  // process on 64-bit Windows).
  bool redirection_disabled = false;
  // The program waited for it to end (WaitForSingleObject on its process handle) before its
  // next call that changes the machine, and before the run ended.
  bool waited = false;

  bool operator==(const ProcessRecord&) const = default;
};

struct DeviceRemoval {
  std::u16string instance_id;
  uint32_t devinst = 0;
  std::u16string name;  // friendly name, else device description, else empty
  std::string step;

  bool operator==(const DeviceRemoval&) const = default;
};

// A file deleted or created, and by whom: "DeleteFileW" (the installer itself) or the command
// line of the started tool that did it.
struct FileChange {
  std::u16string path;
  std::u16string by;
  std::string step;

  bool operator==(const FileChange&) const = default;
};

struct RegistryDeletion {
  std::u16string value;  // "HKLM\...\Name"
  std::string step;

  bool operator==(const RegistryDeletion&) const = default;
};

// A device node that was re-enumerated or restarted.
struct NodeAction {
  uint32_t devinst = 0;
  std::u16string instance_id;  // the root node's is HTREE\ROOT\0
  std::string step;

  bool operator==(const NodeAction&) const = default;
};

// A node re-detected for plugged hardware, or bound to a driver by a package install.
struct NodeBinding {
  uint32_t devinst = 0;
  std::u16string instance_id;
  std::u16string driver_inf;  // the published INF it is bound to; empty: no driver matched
  uint32_t problem = 0;       // 28 (CM_PROB_FAILED_INSTALL) without a driver, else 0
  std::u16string by;          // the call ("CM_Reenumerate_DevNode", ...) or the tool's command line
  std::string step;

  bool operator==(const NodeBinding&) const = default;
};

// What the INF pass decided about one OEM INF file (diag::NoteInfFile).
struct InfDecision {
  std::u16string path;
  std::string verdict;          // "remove", "preview", "no_vendor", "other_product", ...
  std::u16string device_class;  // the Class line as the cleaner read it, else empty
  bool deleted = false;         // the file was gone when the pass had finished with it
  std::string step;

  bool operator==(const InfDecision&) const = default;
};

// Something the run had to do that did not happen, as the program reported it
// (diag::NoteFailedStep): the operation, its object and the error code, each empty or 0 where
// the program had none.
struct FailedStep {
  std::string operation;
  std::u16string object;
  uint32_t error = 0;
  std::string step;

  bool operator==(const FailedStep&) const = default;
};

// A call the machine refused because a fault asked for it (the machine file's "faults", or the
// fault of the Nth call), with its text argument and the error, or the exit code of a tool that
// started and failed.
struct RefusedCall {
  std::string call;
  std::u16string argument;
  uint32_t error = 0;
  std::optional<uint32_t> exit_code;
  std::string step;

  bool operator==(const RefusedCall&) const = default;
};

// The first members are the journal's original ones; the later ones say the same with the step
// and the actor, and what the original ones leave out.
struct Journal {
  std::vector<ProcessRecord> processes;  // started processes only
  std::vector<std::u16string> debug_output;
  std::vector<std::u16string> removed_devices;
  std::vector<std::u16string> property_changes;
  std::vector<uint32_t> restarts;
  std::vector<uint32_t> reenumerations;
  std::vector<std::u16string> deleted_files;            // by DeleteFileW and by started tools
  std::vector<std::u16string> deleted_registry_values;  // "HKLM\...\Name"
  uint64_t slept_ms = 0;

  std::vector<ProcessRecord> process_starts;  // every start, also those that failed
  std::vector<DeviceRemoval> device_removals;
  std::vector<FileChange> file_deletions;
  std::vector<FileChange> created_files;
  std::vector<RegistryDeletion> registry_deletions;
  std::vector<NodeAction> reenumerated_nodes;
  std::vector<NodeAction> restarted_nodes;
  std::vector<NodeBinding> redetected_nodes;  // nodes of plugged hardware created anew
  std::vector<NodeBinding> driver_bindings;   // present nodes a package install bound anew
  // One entry for each file of the INF folder: a deque grows without copying what it holds, so
  // a store of thousands of files adds no more than its entries to the pass's peak memory.
  std::deque<InfDecision> inf_files;
  std::vector<RefusedCall> refused_calls;
  std::vector<FailedStep> failed_steps;
  std::string step;  // the step the run is in now

  bool operator==(const Journal&) const = default;
};

// The machine's devices in machine-file order, used like a std::vector. The backend takes a
// removed device off the list by leaving a hole in its slot (O(1), and no other device moves);
// the holes are closed in one pass the next time the list is read through its public members,
// so a run that removes many devices of a large machine stays linear.
class DeviceList {
 public:
  using value_type = Device;
  using iterator = std::vector<Device>::iterator;
  using const_iterator = std::vector<Device>::const_iterator;

  DeviceList() = default;
  DeviceList(std::vector<Device> devices) : items_(std::move(devices)) {}
  DeviceList(std::initializer_list<Device> devices) : items_(devices) {}
  DeviceList(const DeviceList& other) : DeviceList(other.Compacted()) {}
  DeviceList(DeviceList&& other) noexcept;
  DeviceList& operator=(const DeviceList& other);
  DeviceList& operator=(DeviceList&& other) noexcept;

  size_t size() const { return Compacted().size(); }
  bool empty() const { return Compacted().empty(); }
  Device& operator[](size_t i) { return Compacted()[i]; }
  const Device& operator[](size_t i) const { return Compacted()[i]; }
  Device& front() { return Compacted().front(); }
  const Device& front() const { return Compacted().front(); }
  Device& back() { return Compacted().back(); }
  const Device& back() const { return Compacted().back(); }
  iterator begin() { return Compacted().begin(); }
  iterator end() { return Compacted().end(); }
  const_iterator begin() const { return Compacted().begin(); }
  const_iterator end() const { return Compacted().end(); }
  void reserve(size_t n) { items_.reserve(n); }
  void push_back(Device device) { Changed().push_back(std::move(device)); }
  template <typename... Args>
  Device& emplace_back(Args&&... args) {
    return Changed().emplace_back(std::forward<Args>(args)...);
  }
  void resize(size_t n) { Changed().resize(n); }
  iterator erase(const_iterator at) { return Changed().erase(at); }
  void clear() { Changed().clear(); }
  operator const std::vector<Device>&() const { return Compacted(); }
  bool operator==(const DeviceList& other) const { return Compacted() == other.Compacted(); }

  // For the backend: the devices by slot, holes included. A slot keeps its device until the
  // list changes in any other way, which changes Generation().
  std::vector<Device>& Slots() { return items_; }
  bool Vacant(size_t slot) const { return holes_ != 0 && vacant_[slot]; }
  void Vacate(size_t slot);
  uint64_t Generation() const { return generation_; }

 private:
  std::vector<Device>& Compacted() const;
  std::vector<Device>& Changed();

  mutable std::vector<Device> items_;
  mutable std::vector<bool> vacant_;  // by slot, while there are holes
  mutable size_t holes_ = 0;
  mutable uint64_t generation_ = NextGeneration();

  static uint64_t NextGeneration();
};

struct Machine {
  System system;
  DeviceList devices;  // machine-file order; removed devices leave the list
  // What is plugged in beyond the present nodes: a present node stands for its own hardware
  // (older machine files list none), and its entry is added here when the node goes.
  std::vector<Hardware> hardware;
  // Key path as given (e.g. "HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbser"), compared
  // case-insensitively by the backend.
  std::vector<std::pair<std::u16string, RegistryKey>> registry;
  // Full Windows path as given, compared case-insensitively by the backend.
  std::vector<std::pair<std::u16string, File>> files;
  std::vector<Mount> mounts;
  std::vector<HeldMutex> mutexes;  // held by other processes; taken off when released
  std::vector<Fault> faults;
  Journal journal;

  bool operator==(const Machine&) const = default;
};

// Whether DPInst asked for a restart in the run: one of its starts returned a result with
// 0x40000000 set (DPInst's restart flag).
bool RestartNeeded(const Journal& journal);

// Gives every device without a devinst its position counting from 1.
void AssignDevinsts(Machine& machine);

// The devinst of the root node of the device tree (CM_Locate_DevNodeW with no ID). No device
// may carry it: machine files that give it are rejected.
inline constexpr uint32_t kRootDevinst = 0x80000000;
// The instance ID of the root node.
inline constexpr const char16_t* kRootInstanceId = u"HTREE\\ROOT\\0";

// Installs a machine as the one the sim backend works on, for the lifetime of the scope; the
// backend's per-run state (last error, open handles) starts afresh.
class MachineScope {
 public:
  explicit MachineScope(Machine& machine);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;
};

// The machine installed by the innermost MachineScope.
Machine& CurrentMachine();

}  // namespace sim
