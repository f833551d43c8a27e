// The machine's file system as the backend's calls see it: full paths, lookups, folder listings,
// file bytes and the changes the installer and the started tools make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port.h"
#include "platform/sim/machine.h"
#include "platform/sim/state.h"

namespace sim::backend {

// A full path in canonical spelling: drive, single backslashes, no trailing backslash (except
// after the drive), "." and ".." resolved; relative paths start at the machine's current folder.
std::u16string ResolvePath(std::u16string_view path);
std::u16string ParentOf(std::u16string_view full_path);  // empty for a drive root
std::u16string NameOf(std::u16string_view full_path);
// A name with a folder or a drive in it.
inline bool HasPathPart(std::u16string_view name) {
  return name.find_first_of(u"\\/:") != std::u16string_view::npos;
}

enum class EntryKind { kMissing, kMissingFolder, kFile, kDirectory };
struct Entry {
  EntryKind kind = EntryKind::kMissing;
  File* file = nullptr;                  // the machine's entry, when it has one
  std::optional<std::string> host_path;  // a file of a mounted host folder
  // The file's size in bytes (kFile); of a mounted host file only once its listing learnt it
  // (the size of an open host file comes from the open file).
  uint64_t size = 0;
  // Where the mounted host file was listed, to open it by name there.
  const HostListing* host_listing = nullptr;
  const HostEntry* host_entry = nullptr;
};
Entry Lookup(std::u16string_view full_path);
// The path CreateFileW opens: `full_path`, or where the symbolic links it names lead unless
// FILE_FLAG_OPEN_REPARSE_POINT asks for the link itself (a link's target may be missing: opening
// it then creates the target, as on Windows), with its lookup in `reached`. Nullopt, with
// `error`, for a loop of links.
// Departs from Windows: only a file can be a link, never a folder on the way.
std::optional<std::u16string> PathToOpen(std::u16string full_path, DWORD flagsAndAttributes,
                                         DWORD* error, Entry* reached);
// What a call that needs an existing file fails with after a lookup: ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND for what is missing, ERROR_ACCESS_DENIED for a folder; 0 for a file.
DWORD FileLookupError(EntryKind kind);
bool FolderExists(std::u16string_view full_path);
// The entries of a folder in NTFS order; nullopt if the folder does not exist.
std::optional<std::vector<Child>> ListFolder(std::u16string_view full_path);
// The size of a listed entry (a mounted host file's is looked up on first use).
uint64_t ChildSize(const Child& child);
// The most a whole-file read of a mounted host file takes, as a machine file's padding.
inline constexpr uint64_t kMaxHostFileBytes = 256u << 20;
// The bytes of a file (reads a host file when the file comes from a mount); nullopt when a
// host file cannot be read or is larger than kMaxHostFileBytes.
std::optional<std::string> ReadBytes(const Entry& entry);
// Opens a mounted host file for reading (the run's kept descriptor when it is of that file); an
// invalid descriptor when it cannot be opened or is no regular file.
HostFd OpenHostFile(const std::string& host_path);
// Keeps a host file's descriptor open for the run's next open of the same file, in place of the
// one kept before.
void KeepHostFile(std::string host_path, HostFd fd);
// Removes a file from the machine (a mounted file is remembered as deleted). False if missing.
bool RemoveFile(std::u16string_view full_path);
// Deletes a file as DeleteFileW does (faults, journal); returns 0 or the error.
DWORD DeleteMachineFile(std::u16string_view full_path);
// Adds or replaces a file.
void PutFile(std::u16string_view full_path, File file);
// CreateFileW for every request but reading an existing file: creation, truncation and write
// access (file_writes.cpp).
port::HANDLE CreateFileForWriting(std::u16string_view given_path, DWORD access,
                                  DWORD creationDisposition, DWORD flagsAndAttributes);

}  // namespace sim::backend
