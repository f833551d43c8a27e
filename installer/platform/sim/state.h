// What one run of the sim backend holds: the last error, the handles it gave out with their
// tables, and the indexes and caches it keeps in step with the machine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/port.h"
#include "platform/sim/machine.h"

namespace sim::backend {

using port::DWORD;

// A host file descriptor, closed with its owner.
class HostFd {
 public:
  HostFd() = default;
  explicit HostFd(int fd) : fd_(fd) {}
  HostFd(HostFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  HostFd& operator=(HostFd&& other) noexcept;
  ~HostFd();
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
struct OpenFile {
  std::u16string path;
  std::string bytes;  // a machine file's content
  HostFd host;        // or an open file of a mounted host folder, read on demand
  uint64_t position = 0;
  DWORD access = port::GENERIC_READ;  // GENERIC_READ and/or GENERIC_WRITE
  bool reparse_point = false;         // a link opened as itself
  std::string host_path;              // of `host`, kept open for the next reader once closed
};
struct HostEntry;
struct HostListing;
// The entries of a folder in NTFS order: name, whether it is a folder, and its size. An entry of
// a mounted host folder names its listing entry, whose size is looked up when first asked for
// (ChildSize in files.h).
struct Child {
  std::u16string name;
  bool directory = false;
  uint64_t size = 0;
  const HostEntry* host = nullptr;
  const HostListing* listing = nullptr;
};
struct FindState {
  std::vector<Child> entries;  // the matching entries, turned into find data one at a time
  size_t next = 0;
};
// One entry of a mounted host folder: regular files and folders only.
struct HostEntry {
  std::u16string key;     // the name upper-cased, as the machine compares it
  std::u16string name;    // the name as the machine spells it
  std::string host_name;  // the name on the host
  bool directory = false;
  // A file's size once a lookup or an open learnt it (a listing learns only names and types).
  mutable std::optional<uint64_t> size;
};
// A host folder's entries sorted by key, read once and kept for the run: the machine never
// writes to a host folder (what the run adds or deletes there is the machine's own), and the
// host folder is taken not to change under the machine while it runs.
struct HostListing {
  std::string host_folder;
  HostFd folder;  // opens and looks up its files by name, when the host can
  std::vector<HostEntry> entries;
  // The entry of a name: the one spelt exactly so, else the first of its key; null if none.
  const HostEntry* Find(std::u16string_view name) const;
};
// The host file opened last, kept open once its handle is closed or once a listing learnt its
// size from it: the run's next open of that file (a read after a search found it, a parse after
// a read) costs no further open.
struct KeptHostFile {
  std::string path;
  HostFd fd;
};
// Where the machine's own files lie, kept in step with `Machine::files` by the backend and
// rebuilt when the list was changed from outside (tests change machines between calls).
struct FolderInfo {
  size_t below = 0;           // files and mount folders anywhere below the folder
  std::vector<size_t> files;  // positions in Machine::files of the files directly in it
  std::map<std::u16string, std::u16string> subfolders;  // key -> name as first spelt
};
struct PathIndex {
  const void* data = nullptr;  // the file list the index was built for
  size_t size = 0;
  size_t mount_count = 0;
  std::u16string current_dir;
  bool built = false;
  std::unordered_map<std::u16string, size_t> files;        // upper-cased full path -> position
  std::unordered_map<std::u16string, FolderInfo> folders;  // upper-cased full folder path
  std::vector<std::u16string> mount_folders;               // resolved, in machine order
  // Names deleted under each mount (upper-cased), and how many of `deleted_names` they hold.
  std::vector<std::pair<size_t, std::unordered_set<std::u16string>>> deleted;
};
struct InfLine {
  std::u16string key;   // empty for a line without "="
  std::u16string text;  // the value part (or the whole line), comments and quotes removed
};
struct InfSection {
  std::u16string name;
  std::vector<InfLine> lines;
};
struct InfFile {
  std::vector<InfSection> sections;
  std::unordered_map<std::u16string, size_t> section_index;  // upper-cased name -> position
};
struct DevInfoMember {
  port::DEVINST devinst = 0;
  std::u16string instance_id;  // kept so that a removed member still names its device
  std::optional<std::vector<uint8_t>> class_install_params;
  DWORD install_flags = 0;
};
struct DevInfoSet {
  std::vector<DevInfoMember> members;
  std::optional<std::vector<uint8_t>> class_install_params;  // set for the whole list
};
struct ProcessState {
  DWORD exit_code = 0;
  bool is_thread = false;
};
// A mutex handle of the run: the mutex's name (upper-cased) and whether the run owns it.
struct MutexState {
  std::u16string key;
  uint32_t owned = 0;  // times acquired and not yet released
};
struct RegKeyState {
  std::u16string subkey;  // below HKLM, as the caller named it
};

// Devices by devinst, by instance ID and by parent, kept in step with `Machine::devices` by the
// backend and rebuilt when the list was changed from outside. The index names each device by
// its slot in DeviceList::Slots(): a removal leaves a hole there, so no other slot moves.
// The maps are built when a call first needs them; instance IDs are keyed by a hash of their
// upper-cased text, and a hit is confirmed against the device.
struct DeviceIndex {
  uint64_t generation = 0;  // of the device list the index was built for; 0: not built
  bool have_devinsts = false;
  bool have_ids = false;
  std::unordered_map<uint32_t, size_t> by_devinst;  // devinst -> slot
  std::unordered_multimap<uint64_t, size_t> by_id;  // instance ID -> slot
  // Parent instance ID (empty: the root node) -> slots of its children, in order.
  std::unordered_map<uint64_t, std::vector<size_t>> children;
};

// What the run holds that it must give back before it ends: each handle the backend gave out
// (and each memory block), with its kind and the call that opened it.
struct OpenResource {
  std::string kind;       // "registry key", "process handle", ...
  std::string opened_by;  // the call and its text argument, e.g. "RegOpenKeyExW(SYSTEM\\...)"
};

struct State {
  DWORD last_error = 0;
  uintptr_t next_handle = 0x1000;
  DWORD next_process_id = 0x1200;
  std::map<uintptr_t, OpenFile> files;
  std::map<uintptr_t, FindState> finds;
  std::map<uintptr_t, InfFile> infs;
  std::map<uintptr_t, DevInfoSet> device_lists;
  std::map<uintptr_t, ProcessState> processes;
  std::map<uintptr_t, RegKeyState> keys;
  std::map<uintptr_t, MutexState> mutexes;
  PathIndex paths;
  DeviceIndex devices;
  std::map<std::string, HostListing> host_listings;  // by host folder
  // Machine::hardware by upper-cased instance ID, for its first `hardware_indexed` entries (the
  // backend only ever adds entries).
  std::unordered_map<std::u16string, size_t> hardware_by_id;
  size_t hardware_indexed = 0;
  KeptHostFile kept_host_file;
  // The command line of the tool whose effects are being applied; empty: the installer acts.
  std::u16string acting_tool;
  std::map<uintptr_t, OpenResource> ledger;  // every handle and memory block not yet given back
  bool redirection_disabled = false;         // WOW64 file-system redirection of the thread
  uint64_t calls = 0;                        // calls counted by CountCall so far
  // Started processes not yet waited for: process handle -> index in the journal. A call that
  // changes the machine ends the time in which a wait still counts.
  // (index in processes, index in process_starts)
  std::map<uintptr_t, std::pair<size_t, size_t>> awaited;

  // A new handle, entered in the ledger until the matching close call takes it out.
  void* NewHandle(std::string kind, std::string opened_by) {
    next_handle += 8;
    ledger[next_handle] = OpenResource{std::move(kind), std::move(opened_by)};
    return reinterpret_cast<void*>(next_handle);
  }
  void Release(const void* handle) { ledger.erase(reinterpret_cast<uintptr_t>(handle)); }
};

State& CurrentState();
// The state of the innermost MachineScope, or null when no machine is installed.
State* InstalledState();
// "Call(argument)" for the ledger, the argument as UTF-8.
std::string OpenedBy(std::string_view call, std::u16string_view argument);
inline void SetError(DWORD error) { CurrentState().last_error = error; }
inline uintptr_t Key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

// Called by every call that changes the machine (starts a process, deletes a file or a registry
// value, removes, changes, restarts or re-enumerates a device): a process not waited for by now
// is recorded as not waited for.
inline void NoteChange() { CurrentState().awaited.clear(); }

// Moves the machine's clock on (a wait that took this long; system.cpp).
void PassTime(uint64_t milliseconds);
// WaitForSingleObject on a mutex handle of the run (mutexes.cpp).
DWORD WaitForMutex(port::HANDLE mutex, DWORD milliseconds);

// The fault of `call` whose match occurs in `text` (case-insensitive), if any; a fault given a
// number of times counts this call.
const Fault* FindFault(std::string_view call, std::u16string_view text);

// Every call of the port that can fail passes here first, with its name and its text argument
// (path, command line, instance ID, key; empty when it has none): the call is counted, shown to
// the call observer (sim::SetCallObserver), and the fault for the run's Nth call is returned
// when this is that call. Closing calls (CloseHandle, FindClose, RegCloseKey,
// SetupDiDestroyDeviceInfoList, SetupCloseInfFile) are not counted: they have no failure that
// a program meets with a handle it holds.
const Fault* CountCall(std::string_view call, std::u16string_view text);
// Records in the journal that `fault` refused the call.
void JournalRefusal(const Fault& fault, std::string_view call, std::u16string_view text);

}  // namespace sim::backend
