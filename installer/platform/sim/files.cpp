// The machine's file system: Windows paths without regard to case, folders that exist because
// files lie in them, and mounted host folders whose files are read only when the run reads them.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/text.h"
#include "platform/sim/backend.h"

namespace sim::backend {
namespace {

namespace fs = std::filesystem;

std::u16string DriveOf(std::u16string_view full_path) {
  return std::u16string(full_path.substr(0, 2));
}

bool IsUnder(std::u16string_view path, std::u16string_view folder) {
  if (folder.size() == 3) return path.size() > 3 && StartsWithNoCase(path, folder);  // "C:\"
  return path.size() > folder.size() + 1 && path[folder.size()] == u'\\' &&
         StartsWithNoCase(path, folder);
}

std::u16string RelativeTo(std::u16string_view path, std::u16string_view folder) {
  return std::u16string(path.substr(folder.size() == 3 ? 3 : folder.size() + 1));
}

// The host file or folder behind a machine path below a mount, matching each name without
// regard to case as the machine would.
std::optional<fs::path> HostPathFor(const Mount& mount, std::u16string_view relative) {
  fs::path current = mount.host_folder;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find(u'\\', start);
    if (end == std::u16string_view::npos) end = relative.size();
    std::u16string_view part = relative.substr(start, end - start);
    std::error_code ec;
    fs::path exact = current / text::ToUtf8(part);
    if (fs::exists(exact, ec)) {
      current = exact;
    } else {
      std::optional<fs::path> found;
      for (fs::directory_iterator it(current, ec), last; !ec && it != last; it.increment(ec)) {
        if (EqualsNoCase(text::ToUtf16(it->path().filename().string()), part)) {
          found = it->path();
          break;
        }
      }
      if (!found) return std::nullopt;
      current = *found;
    }
    start = end + 1;
  }
  return current;
}

bool IsDeletedUnder(const Mount& mount, std::u16string_view relative) {
  return std::any_of(mount.deleted_names.begin(), mount.deleted_names.end(),
                     [&](const std::u16string& name) { return EqualsNoCase(name, relative); });
}

struct MountHit {
  Mount* mount;
  std::u16string relative;  // empty: the mount's folder itself
};
std::optional<MountHit> MountFor(std::u16string_view full_path) {
  for (Mount& mount : CurrentMachine().mounts) {
    std::u16string folder = ResolvePath(mount.machine_folder);
    if (EqualsNoCase(folder, full_path)) return MountHit{&mount, u""};
    if (IsUnder(full_path, folder)) return MountHit{&mount, RelativeTo(full_path, folder)};
  }
  return std::nullopt;
}

std::pair<std::u16string, File>* MachineEntry(std::u16string_view full_path) {
  for (auto& entry : CurrentMachine().files) {
    if (EqualsNoCase(ResolvePath(entry.first), full_path)) return &entry;
  }
  return nullptr;
}

std::optional<std::string> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

}  // namespace

std::u16string ResolvePath(std::u16string_view path) {
  std::u16string text(path);
  std::replace(text.begin(), text.end(), u'/', u'\\');
  if (text.starts_with(u"\\\\?\\")) text.erase(0, 4);
  std::u16string drive;
  std::u16string rest;
  const std::u16string& current = CurrentMachine().system.current_dir;
  if (text.size() >= 2 && text[1] == u':') {
    drive = text.substr(0, 2);
    rest = text.substr(2);
    if (!rest.starts_with(u'\\') && EqualsNoCase(DriveOf(current), drive)) {
      rest = current.substr(2) + u"\\" + rest;  // "C:name" is relative to C:'s current folder
    }
  } else if (text.starts_with(u'\\')) {
    drive = DriveOf(current);
    rest = text;
  } else {
    drive = DriveOf(current);
    rest = current.substr(std::min<size_t>(2, current.size())) + u"\\" + text;
  }
  drive[0] = Upcase(drive[0]);
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find(u'\\', start);
    if (end == std::u16string::npos) end = rest.size();
    std::u16string part = rest.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string out = drive + u"\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += u'\\';
    out += parts[i];
  }
  return out;
}

std::u16string ParentOf(std::u16string_view full_path) {
  if (full_path.size() <= 3) return u"";
  size_t slash = full_path.rfind(u'\\');
  if (slash <= 2) return std::u16string(full_path.substr(0, 3));
  return std::u16string(full_path.substr(0, slash));
}

std::u16string NameOf(std::u16string_view full_path) {
  if (full_path.size() <= 3) return u"";
  return std::u16string(full_path.substr(full_path.rfind(u'\\') + 1));
}

Entry Lookup(std::u16string_view full_path) {
  Entry entry;
  if (auto* own = MachineEntry(full_path)) {
    entry.file = &own->second;
    entry.kind =
        own->second.kind == File::Kind::kDirectory ? EntryKind::kDirectory : EntryKind::kFile;
    return entry;
  }
  if (full_path.size() == 3) {  // a drive root
    entry.kind = EntryKind::kDirectory;
    return entry;
  }
  if (auto hit = MountFor(full_path)) {
    if (hit->relative.empty()) {
      entry.kind = EntryKind::kDirectory;
      return entry;
    }
    if (!IsDeletedUnder(*hit->mount, hit->relative)) {
      if (auto host = HostPathFor(*hit->mount, hit->relative)) {
        std::error_code ec;
        if (fs::is_directory(*host, ec)) {
          entry.kind = EntryKind::kDirectory;
        } else {
          entry.kind = EntryKind::kFile;
          entry.host_path = host->string();
        }
        return entry;
      }
    }
  }
  // A folder exists when a file or a mount lies below it.
  for (const auto& [path, file] : CurrentMachine().files) {
    if (IsUnder(ResolvePath(path), full_path)) {
      entry.kind = EntryKind::kDirectory;
      return entry;
    }
  }
  for (const Mount& mount : CurrentMachine().mounts) {
    if (IsUnder(ResolvePath(mount.machine_folder), full_path)) {
      entry.kind = EntryKind::kDirectory;
      return entry;
    }
  }
  entry.kind = FolderExists(ParentOf(full_path)) ? EntryKind::kMissing : EntryKind::kMissingFolder;
  return entry;
}

bool FolderExists(std::u16string_view full_path) {
  return !full_path.empty() && Lookup(full_path).kind == EntryKind::kDirectory;
}

std::optional<std::vector<Child>> ListFolder(std::u16string_view folder) {
  if (!FolderExists(folder)) return std::nullopt;
  std::map<std::u16string, Child> children;  // by upper-case name
  auto add = [&](std::u16string name, bool directory, uint64_t size, bool replace) {
    std::u16string key = Upcase(name);
    if (!replace && children.count(key)) return;
    children[key] = Child{std::move(name), directory, size};
  };
  // Host files first: the machine's own entries take their place.
  if (auto hit = MountFor(folder)) {
    std::optional<fs::path> host = hit->relative.empty() ? fs::path(hit->mount->host_folder)
                                                         : HostPathFor(*hit->mount, hit->relative);
    std::error_code ec;
    if (host) {
      for (fs::directory_iterator it(*host, ec), last; !ec && it != last; it.increment(ec)) {
        std::u16string name = text::ToUtf16(it->path().filename().string());
        std::u16string relative = hit->relative.empty() ? name : hit->relative + u"\\" + name;
        if (IsDeletedUnder(*hit->mount, relative)) continue;
        std::error_code size_ec;
        bool directory = it->is_directory(size_ec);
        uint64_t size = directory ? 0 : it->file_size(size_ec);
        add(name, directory, size_ec ? 0 : size, false);
      }
    }
  }
  for (const auto& [path, file] : CurrentMachine().files) {
    std::u16string full = ResolvePath(path);
    if (!IsUnder(full, folder)) continue;
    std::u16string relative = RelativeTo(full, folder);
    size_t slash = relative.find(u'\\');
    if (slash == std::u16string::npos) {
      bool directory = file.kind == File::Kind::kDirectory;
      add(relative, directory, directory ? 0 : file.bytes.size(), true);
    } else {
      add(relative.substr(0, slash), true, 0, false);
    }
  }
  for (const Mount& mount : CurrentMachine().mounts) {
    std::u16string full = ResolvePath(mount.machine_folder);
    if (!IsUnder(full, folder)) continue;
    std::u16string relative = RelativeTo(full, folder);
    add(relative.substr(0, relative.find(u'\\')), true, 0, false);
  }
  std::vector<Child> out;
  for (auto& [key, child] : children) out.push_back(std::move(child));
  std::sort(out.begin(), out.end(),
            [](const Child& a, const Child& b) { return NtfsLess(a.name, b.name); });
  return out;
}

std::optional<std::string> ReadBytes(const Entry& entry) {
  if (entry.file != nullptr) {
    if (entry.file->host_path) return ReadHostFile(*entry.file->host_path);
    return entry.file->bytes;
  }
  if (entry.host_path) return ReadHostFile(*entry.host_path);
  return std::nullopt;
}

bool RemoveFile(std::u16string_view full_path) {
  bool removed = false;
  auto& files = CurrentMachine().files;
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (EqualsNoCase(ResolvePath(it->first), full_path)) {
      files.erase(it);
      removed = true;
      break;
    }
  }
  if (auto hit = MountFor(full_path); hit && !hit->relative.empty()) {
    if (!IsDeletedUnder(*hit->mount, hit->relative) && HostPathFor(*hit->mount, hit->relative)) {
      hit->mount->deleted_names.push_back(hit->relative);
      removed = true;
    }
  }
  return removed;
}

DWORD DeleteMachineFile(std::u16string_view full_path) {
  switch (Lookup(full_path).kind) {
    case EntryKind::kDirectory:
      return port::ERROR_ACCESS_DENIED;
    case EntryKind::kMissing:
      return port::ERROR_FILE_NOT_FOUND;
    case EntryKind::kMissingFolder:
      return port::ERROR_PATH_NOT_FOUND;
    case EntryKind::kFile:
      break;
  }
  if (const sim::Fault* fault = FindFault("DeleteFileW", full_path)) {  // in use, read-only, ...
    return fault->error;
  }
  RemoveFile(full_path);
  CurrentMachine().journal.deleted_files.emplace_back(full_path);
  return port::ERROR_SUCCESS;
}

void PutFile(std::u16string_view full_path, File file) {
  if (auto* own = MachineEntry(full_path)) {
    own->second = std::move(file);
    return;
  }
  CurrentMachine().files.emplace_back(std::u16string(full_path), std::move(file));
}

}  // namespace sim::backend

namespace port {

using namespace sim::backend;

DWORD GetFileAttributesW(const char16_t* path) {
  Entry entry = Lookup(ResolvePath(View(path)));
  switch (entry.kind) {
    case EntryKind::kDirectory:
      return FILE_ATTRIBUTE_DIRECTORY;
    case EntryKind::kFile:
      return FILE_ATTRIBUTE_NORMAL;
    case EntryKind::kMissing:
      SetError(ERROR_FILE_NOT_FOUND);
      return INVALID_FILE_ATTRIBUTES;
    case EntryKind::kMissingFolder:
      break;
  }
  SetError(ERROR_PATH_NOT_FOUND);
  return INVALID_FILE_ATTRIBUTES;
}

HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
  std::u16string full = ResolvePath(View(pattern));
  std::u16string folder = ParentOf(full);
  std::u16string name_pattern = NameOf(full);
  auto children = folder.empty() ? std::nullopt : ListFolder(folder);
  if (!children) {
    SetError(ERROR_PATH_NOT_FOUND);
    return InvalidHandle();
  }
  if (folder.size() > 3) {  // every folder but a drive root lists itself and its parent first
    children->insert(children->begin(), {Child{u".", true, 0}, Child{u"..", true, 0}});
  }
  FindState state;
  for (const Child& child : *children) {
    if (!WildcardMatch(name_pattern, child.name)) continue;
    WIN32_FIND_DATAW entry{};
    entry.dwFileAttributes = child.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    entry.nFileSizeHigh = static_cast<DWORD>(child.size >> 32);
    entry.nFileSizeLow = static_cast<DWORD>(child.size & 0xFFFFFFFF);
    size_t length = std::min<size_t>(child.name.size(), 259);
    std::memcpy(entry.cFileName, child.name.data(), length * sizeof(char16_t));
    state.entries.push_back(entry);
  }
  if (state.entries.empty()) {
    SetError(ERROR_FILE_NOT_FOUND);
    return InvalidHandle();
  }
  *data = state.entries[0];
  state.next = 1;
  HANDLE handle = CurrentState().NewHandle();
  CurrentState().finds[Key(handle)] = std::move(state);
  SetError(ERROR_SUCCESS);
  return handle;
}

bool FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  auto& finds = CurrentState().finds;
  auto it = finds.find(Key(find));
  if (it == finds.end()) {
    SetError(6);  // ERROR_INVALID_HANDLE
    return false;
  }
  if (it->second.next >= it->second.entries.size()) {
    SetError(ERROR_NO_MORE_FILES);
    return false;
  }
  *data = it->second.entries[it->second.next++];
  return true;
}

bool FindClose(HANDLE find) {
  if (CurrentState().finds.erase(Key(find)) == 0) {
    SetError(6);
    return false;
  }
  return true;
}

HANDLE CreateFileW(const char16_t* path, DWORD, DWORD, DWORD creationDisposition, DWORD) {
  std::u16string_view given = View(path);
  if (creationDisposition != OPEN_EXISTING) {
    // The installer only reads files; the machine does not model creating them.
    SetError(ERROR_INVALID_PARAMETER);
    return InvalidHandle();
  }
  if (const sim::Fault* fault = FindFault("CreateFileW", given)) {
    SetError(fault->error);
    return InvalidHandle();
  }
  std::u16string full = ResolvePath(given);
  Entry entry = Lookup(full);
  switch (entry.kind) {
    case EntryKind::kDirectory:
      SetError(ERROR_ACCESS_DENIED);
      return InvalidHandle();
    case EntryKind::kMissing:
      SetError(ERROR_FILE_NOT_FOUND);
      return InvalidHandle();
    case EntryKind::kMissingFolder:
      SetError(ERROR_PATH_NOT_FOUND);
      return InvalidHandle();
    case EntryKind::kFile:
      break;
  }
  std::optional<std::string> bytes = ReadBytes(entry);
  if (!bytes) {
    SetError(ERROR_ACCESS_DENIED);
    return InvalidHandle();
  }
  HANDLE handle = CurrentState().NewHandle();
  CurrentState().files[Key(handle)] = OpenFile{full, std::move(*bytes), 0};
  SetError(ERROR_SUCCESS);
  return handle;
}

bool ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  auto& files = CurrentState().files;
  auto it = files.find(Key(file));
  if (it == files.end()) {
    SetError(6);
    return false;
  }
  OpenFile& open = it->second;
  if (const sim::Fault* fault = FindFault("ReadFile", open.path)) {
    SetError(fault->error);
    return false;
  }
  size_t count = std::min<size_t>(bytesToRead, open.bytes.size() - open.position);
  if (count > 0) std::memcpy(buffer, open.bytes.data() + open.position, count);
  open.position += count;
  if (bytesRead != nullptr) *bytesRead = static_cast<DWORD>(count);
  return true;
}

bool DeleteFileW(const char16_t* path) {
  const DWORD error = DeleteMachineFile(ResolvePath(View(path)));
  SetError(error);
  return error == ERROR_SUCCESS;
}

bool CloseHandle(HANDLE handle) {
  State& state = CurrentState();
  if (state.files.erase(Key(handle)) == 0 && state.processes.erase(Key(handle)) == 0) {
    SetError(6);
    return false;
  }
  return true;
}

}  // namespace port
