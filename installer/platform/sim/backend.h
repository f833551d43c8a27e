// Internals of the sim backend: the per-run state (last error, handle tables), the file-system
// view of the machine, and small text helpers shared by the backend's files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port.h"
#include "platform/sim/machine.h"

namespace sim::backend {

using port::DWORD;

// ---- text ----
// Windows compares file names, registry keys and device IDs through an upper-case table.
char16_t Upcase(char16_t c);
std::u16string Upcase(std::u16string_view s);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool ContainsNoCase(std::u16string_view text, std::u16string_view part);
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
// Ordinal comparison of the upper-cased names: the order NTFS keeps a folder's entries in.
bool NtfsLess(std::u16string_view a, std::u16string_view b);
// `*` and `?` over the whole name, without regard to case; "*.*" matches every name.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name);
// A null-terminated argument as a view (null gives an empty view).
std::u16string_view View(const char16_t* s);

// ---- per-run state ----
struct OpenFile {
  std::u16string path;
  std::string bytes;
  size_t position = 0;
};
struct FindState {
  std::vector<port::WIN32_FIND_DATAW> entries;
  size_t next = 0;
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
struct RegKeyState {
  std::u16string subkey;  // below HKLM, as the caller named it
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

  void* NewHandle() {
    next_handle += 8;
    return reinterpret_cast<void*>(next_handle);
  }
};

State& CurrentState();
inline void SetError(DWORD error) { CurrentState().last_error = error; }
inline uintptr_t Key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

// The fault of `call` whose match occurs in `text` (case-insensitive), if any.
const Fault* FindFault(std::string_view call, std::u16string_view text);

// ---- files ----
// A full path in canonical spelling: drive, single backslashes, no trailing backslash (except
// after the drive), "." and ".." resolved; relative paths start at the machine's current folder.
std::u16string ResolvePath(std::u16string_view path);
std::u16string ParentOf(std::u16string_view full_path);  // empty for a drive root
std::u16string NameOf(std::u16string_view full_path);

enum class EntryKind { kMissing, kMissingFolder, kFile, kDirectory };
struct Entry {
  EntryKind kind = EntryKind::kMissing;
  File* file = nullptr;                  // the machine's entry, when it has one
  std::optional<std::string> host_path;  // a file of a mounted host folder
};
Entry Lookup(std::u16string_view full_path);
bool FolderExists(std::u16string_view full_path);
// The entries of a folder in NTFS order: name and whether it is a folder; nullopt if the
// folder does not exist.
struct Child {
  std::u16string name;
  bool directory = false;
  uint64_t size = 0;
};
std::optional<std::vector<Child>> ListFolder(std::u16string_view full_path);
// The bytes of a file (reads a host file when the file comes from a mount).
std::optional<std::string> ReadBytes(const Entry& entry);
// Removes a file from the machine (a mounted file is remembered as deleted). False if missing.
bool RemoveFile(std::u16string_view full_path);
// Deletes a file as DeleteFileW does (faults, journal); returns 0 or the error.
DWORD DeleteMachineFile(std::u16string_view full_path);
// Adds or replaces a file.
void PutFile(std::u16string_view full_path, File file);

// ---- tools ----
// Applies what the tool does when it starts (files it deletes or copies).
void ApplyToolEffects(const File& tool, std::u16string_view command_line);

}  // namespace sim::backend
