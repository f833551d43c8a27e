// The machine's file system: Windows paths without regard to case, folders that exist because
// files lie in them, and mounted host folders whose files are read only when the run reads them.
#include "platform/sim/files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sim/host_io.h"
#include "platform/sim/journal.h"
#include "platform/sim/names.h"
#include "platform/sim/state.h"
#include "text/text.h"

namespace sim::backend {
namespace {

// Both paths must already be in ResolvePath's form. A drive root keeps its trailing backslash, so
// a plain prefix test is enough there. The folder itself does not count as under itself; MountFor
// tests for equality first.
bool IsUnder(std::u16string_view path, std::u16string_view folder) {
  if (folder.size() == 3) return path.size() > 3 && StartsWithNoCase(path, folder);  // "C:\"
  // The backslash test keeps a sibling out: "C:\drv2\a" starts with "C:\drv" but has "2" where the
  // separator would be.
  return path.size() > folder.size() + 1 && path[folder.size()] == u'\\' &&
         StartsWithNoCase(path, folder);
}

// Expects a path for which IsUnder holds. "C:\drv\a\b.inf" below "C:\drv" (6 characters) is cut at
// 7, giving "a\b.inf"; below a root the cut is at 3, since the root ends in its own backslash.
std::u16string RelativeTo(std::u16string_view path, std::u16string_view folder) {
  return std::u16string(path.substr(folder.size() == 3 ? 3 : folder.size() + 1));
}

std::u16string DriveOf(std::u16string_view full_path) {
  return std::u16string(full_path.substr(0, 2));
}

// ---- mounted host folders ----

struct HostHit {
  std::string path;
  bool directory = false;
  const HostEntry* entry = nullptr;      // null for the mount's folder itself
  const HostListing* listing = nullptr;  // the listing `entry` is in
};

// Only regular files and folders are part of the machine: a pipe, a device or a dangling link
// would block a read or never end it.
HostListing ReadListing(const std::string& host_folder, bool keep_folder_open) {
  HostListing listing;
  listing.host_folder = host_folder;
  if (keep_folder_open) listing.folder = HostFd(OpenHostFolder(host_folder));
  ListHostFolder(
      host_folder, [&](std::string_view name, bool directory, std::optional<uint64_t> size) {
        std::u16string machine_name = text::ToUtf16(name);
        std::u16string key = Upcase(machine_name);
        listing.entries.push_back(
            {std::move(key), std::move(machine_name), std::string(name), directory, size});
      });
  std::stable_sort(listing.entries.begin(), listing.entries.end(),
                   [](const HostEntry& a, const HostEntry& b) { return a.key < b.key; });
  return listing;
}

// Listed once per run: every lookup and listing below the folder answers from this copy. The
// first folders listed stay open for their files to be opened by name; a run that lists a whole
// tree of folders keeps no more descriptors than that.
const HostListing& ListingOf(const std::string& host_folder) {
  constexpr size_t kFoldersKeptOpen = 16;
  auto& listings = CurrentState().host_listings;
  auto it = listings.find(host_folder);
  if (it == listings.end()) {
    it = listings.emplace(host_folder, ReadListing(host_folder, listings.size() < kFoldersKeptOpen))
             .first;
  }
  return it->second;
}

// The host file or folder behind a machine path below a mount, matching each name without
// regard to case as the machine would.
std::optional<HostHit> HostPathFor(const Mount& mount, std::u16string_view relative) {
  HostHit hit{mount.host_folder, true, nullptr};
  size_t start = 0;
  while (start <= relative.size()) {
    if (!hit.directory) return std::nullopt;
    size_t end = relative.find(u'\\', start);
    if (end == std::u16string_view::npos) end = relative.size();
    const HostListing& listing = ListingOf(hit.path);
    const HostEntry* entry = listing.Find(relative.substr(start, end - start));
    if (entry == nullptr) return std::nullopt;
    hit.path += '/';
    hit.path += entry->host_name;
    hit.directory = entry->directory;
    hit.entry = entry;
    hit.listing = &listing;
    start = end + 1;
  }
  return hit;
}

// A listed file's size, looked up once when the listing did not learn it.
uint64_t SizeOf(const HostListing& listing, const HostEntry& entry) {
  if (!entry.size) {
    entry.size = StatHostPathIn(listing.folder.Get(), entry.host_name,
                                listing.host_folder + '/' + entry.host_name)
                     .size;
  }
  return *entry.size;
}

// A regular host file opened for reading, with its size; invalid when it cannot be opened. By
// name in `folder_fd` when that is a folder's descriptor.
HostFd OpenRegularHostFile(const std::string& path, uint64_t* size, int folder_fd = -1,
                           const std::string& name = {}) {
  HostFd fd(OpenHostForReadingIn(folder_fd, name, path));
  if (!fd.Valid()) return fd;
  const HostStat info = StatHostFd(fd.Get());
  if (!info.regular) return HostFd();
  *size = info.size;
  return fd;
}

// The kept descriptor when it is of `path`, else a fresh one (opened by name in the listing's
// folder when the listing is known). `size`, when asked for, is the file's size as the
// descriptor sees it now.
HostFd TakeHostFile(const std::string& path, uint64_t* size, const HostListing* listing = nullptr,
                    const HostEntry* entry = nullptr) {
  KeptHostFile& kept = CurrentState().kept_host_file;
  if (kept.fd.Valid() && kept.path == path) {
    HostFd fd = std::move(kept.fd);
    if (size != nullptr) {
      const HostStat info = StatHostFd(fd.Get());
      if (!info.regular) return HostFd();
      *size = info.size;
    }
    return fd;
  }
  uint64_t ignored = 0;
  if (listing != nullptr && entry != nullptr) {
    return OpenRegularHostFile(path, size != nullptr ? size : &ignored, listing->folder.Get(),
                               entry->host_name);
  }
  return OpenRegularHostFile(path, size != nullptr ? size : &ignored);
}

// The size a search reports for an entry: a host file the listing has not sized yet is opened
// for it, and kept open for the read that usually follows.
uint64_t SearchedSize(const Child& child) {
  if (child.host == nullptr || child.directory || child.host->size) return ChildSize(child);
  std::string path = child.listing->host_folder + '/' + child.host->host_name;
  uint64_t size = 0;
  HostFd fd = OpenRegularHostFile(path, &size, child.listing->folder.Get(), child.host->host_name);
  if (!fd.Valid()) return ChildSize(child);
  child.host->size = size;
  KeepHostFile(std::move(path), std::move(fd));
  return size;
}

// ---- the index of the machine's own files ----

void AddBelow(PathIndex& index, std::u16string_view full_path) {
  // Every folder above the path holds it; each names its next folder down.
  std::u16string child(full_path);
  // ParentOf returns an empty string for a drive root, which ends the climb. For "C:\a\b\f.txt"
  // the folders "C:\a\b", "C:\a" and "C:\" each gain one in `below`.
  for (std::u16string folder = ParentOf(full_path); !folder.empty(); folder = ParentOf(folder)) {
    FolderInfo& info = index.folders[Upcase(folder)];
    ++info.below;
    if (child.size() > folder.size()) {
      std::u16string name = NameOf(child);
      // The first spelling seen for a name is kept for listings. The path's own last name is
      // entered too, even for a file, so a reader of `subfolders` must check that the name has
      // something below it, as ListFolder does.
      info.subfolders.try_emplace(Upcase(name), name);
    }
    child = folder;
  }
}

// Undoes the counting of AddBelow for one path. Names stay in `subfolders`; a count of zero is
// what makes a folder vanish from Lookup and ListFolder.
void RemoveBelow(PathIndex& index, std::u16string_view full_path) {
  for (std::u16string folder = ParentOf(full_path); !folder.empty(); folder = ParentOf(folder)) {
    auto it = index.folders.find(Upcase(folder));
    if (it != index.folders.end() && it->second.below > 0) --it->second.below;
  }
}

// `position` is the file's place in the machine's file list, not a pointer, so the index survives
// a reallocation of the list. RemoveFile has to renumber positions after an erase.
void IndexFile(PathIndex& index, const std::u16string& given_path, size_t position) {
  std::u16string full = ResolvePath(given_path);
  index.files.emplace(Upcase(full), position);
  index.folders[Upcase(ParentOf(full))].files.push_back(position);
  AddBelow(index, full);
}

// Returns the index, rebuilt when the machine no longer matches what it was built from. The test
// compares the file list's address and length, the number of mounts and the current folder; a path
// rewritten in place changes none of these and goes unnoticed.
PathIndex& Paths() {
  Machine& machine = CurrentMachine();
  PathIndex& index = CurrentState().paths;
  if (index.built && index.data == machine.files.data() && index.size == machine.files.size() &&
      index.mount_count == machine.mounts.size() &&
      index.current_dir == machine.system.current_dir) {
    return index;
  }
  index = PathIndex{};
  // The current folder is part of the check because IndexFile and the mount loop resolve their
  // paths against it: a relative path means another file once it changes.
  index.current_dir = machine.system.current_dir;
  for (size_t i = 0; i < machine.files.size(); ++i) IndexFile(index, machine.files[i].first, i);
  for (const Mount& mount : machine.mounts) {
    // Kept in the order of the machine's mounts, since MountFor uses one position for both lists.
    index.mount_folders.push_back(ResolvePath(mount.machine_folder));
    AddBelow(index, index.mount_folders.back());
  }
  index.data = machine.files.data();
  index.size = machine.files.size();
  index.mount_count = machine.mounts.size();
  index.built = true;
  return index;
}

// Records that the file list changed as the index already knows.
void Resync(PathIndex& index) {
  // Call this after the index itself has been updated for an append or an erase. Otherwise the
  // next Paths() would see a new length or address and rebuild everything.
  const auto& files = CurrentMachine().files;
  index.data = files.data();
  index.size = files.size();
}

// Gives the upper-case names deleted below one mount, brought up to date from the mount's own
// list. `known` counts the names already taken over: with 2 known and 3 in the list, just the
// third is converted. This is how a name added by RemoveFile is seen at the next call.
std::unordered_set<std::u16string>& DeletedUnder(size_t mount_index) {
  PathIndex& index = Paths();
  Mount& mount = CurrentMachine().mounts[mount_index];
  if (index.deleted.size() < CurrentMachine().mounts.size())
    index.deleted.resize(CurrentMachine().mounts.size());
  auto& [known, names] = index.deleted[mount_index];
  if (known > mount.deleted_names.size()) {  // changed from outside: start again
    known = 0;
    names.clear();
  }
  for (; known < mount.deleted_names.size(); ++known)
    names.insert(Upcase(mount.deleted_names[known]));
  return names;
}

// Matches the exact relative path, so a deleted file does not hide its neighbours.
bool IsDeletedUnder(size_t mount_index, std::u16string_view relative) {
  return DeletedUnder(mount_index).count(Upcase(relative)) != 0;
}

struct MountHit {
  size_t index;
  Mount* mount;
  std::u16string relative;  // empty: the mount's folder itself
};
// Mounts are tried in the machine's order and the first that holds the path wins, even if a later
// one lies deeper. With "C:\a" before "C:\a\b", the path "C:\a\b\x" belongs to the first.
std::optional<MountHit> MountFor(std::u16string_view full_path) {
  const PathIndex& index = Paths();
  auto& mounts = CurrentMachine().mounts;
  for (size_t i = 0; i < mounts.size(); ++i) {
    const std::u16string& folder = index.mount_folders[i];
    if (EqualsNoCase(folder, full_path)) return MountHit{i, &mounts[i], u""};
    if (IsUnder(full_path, folder)) return MountHit{i, &mounts[i], RelativeTo(full_path, folder)};
  }
  return std::nullopt;
}

// Finds the machine's own entry, or null. The path must be resolved already, as just its case is
// evened out here. The pointer goes stale when the file list grows or shrinks.
std::pair<std::u16string, File>* MachineEntry(std::u16string_view full_path) {
  const PathIndex& index = Paths();
  auto it = index.files.find(Upcase(full_path));
  return it == index.files.end() ? nullptr : &CurrentMachine().files[it->second];
}

std::optional<std::string> ReadHostFile(const std::string& path,
                                        const HostListing* listing = nullptr,
                                        const HostEntry* entry = nullptr) {
  uint64_t size = 0;
  HostFd fd = TakeHostFile(path, &size, listing, entry);
  if (!fd.Valid() || size > kMaxHostFileBytes) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ReadHostAt(fd.Get(), bytes.data() + done, bytes.size() - done, done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;  // the file shrank
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  KeepHostFile(path, std::move(fd));
  return bytes;
}

}  // namespace

// Takes over the other descriptor and closes the one held before. The source is left at -1 so that
// its destructor does not close the same descriptor again; without the self check, an object
// assigned to itself would keep a closed descriptor.
HostFd& HostFd::operator=(HostFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HostFd::~HostFd() {
  if (fd_ >= 0) ::close(fd_);
}

HostFd OpenHostFile(const std::string& host_path) { return TakeHostFile(host_path, nullptr); }

void KeepHostFile(std::string host_path, HostFd fd) {
  if (!fd.Valid()) return;
  KeptHostFile& kept = CurrentState().kept_host_file;
  kept.path = std::move(host_path);
  kept.fd = std::move(fd);
}

uint64_t ChildSize(const Child& child) {
  if (child.host == nullptr || child.directory) return child.size;
  return SizeOf(*child.listing, *child.host);
}

const HostEntry* HostListing::Find(std::u16string_view name) const {
  std::u16string key = Upcase(name);
  auto first =
      std::lower_bound(entries.begin(), entries.end(), key,
                       [](const HostEntry& e, const std::u16string& k) { return e.key < k; });
  const HostEntry* found = nullptr;
  for (auto it = first; it != entries.end() && it->key == key; ++it) {
    if (found == nullptr) found = &*it;
    if (it->name == name) return &*it;
  }
  return found;
}

// Win32 path normalisation ("File path formats on Windows systems"): a segment that ends in a
// single period loses it, and the last segment loses all its trailing periods and blanks, so
// "C:\Drivers.\Pkg." names C:\Drivers\Pkg. A segment left empty stays as it was.
static std::u16string_view TrimmedSegment(std::u16string_view part, bool last) {
  std::u16string_view trimmed = part;
  if (last) {
    while (!trimmed.empty() && (trimmed.back() == u'.' || trimmed.back() == u' ')) {
      trimmed.remove_suffix(1);
    }
  } else if (trimmed.ends_with(u'.') && !trimmed.ends_with(u"..")) {
    trimmed.remove_suffix(1);
  }
  return trimmed.empty() ? part : trimmed;
}

std::u16string ResolvePath(std::u16string_view path) {
  std::u16string text(path);
  std::replace(text.begin(), text.end(), u'/', u'\\');
  // A \\?\ path is taken as written; others are normalised as Win32 does it.
  const bool verbatim = text.starts_with(u"\\\\?\\");
  if (verbatim) text.erase(0, 4);
  std::u16string drive;
  std::u16string rest;
  const std::u16string& current = CurrentMachine().system.current_dir;
  if (text.size() >= 2 && text[1] == u':') {
    drive = text.substr(0, 2);
    rest = text.substr(2);
    // "C:name" is relative to C:'s current folder. Departs from Windows: only the current
    // drive has one; on the others "D:name" starts at the root.
    if (!rest.starts_with(u'\\') && EqualsNoCase(DriveOf(current), drive)) {
      rest = current.substr(2) + u"\\" + rest;
    }
  } else if (text.starts_with(u'\\')) {
    drive = DriveOf(current);
    rest = text;
  } else {
    drive = DriveOf(current);
    rest = current.substr(std::min<size_t>(2, current.size())) + u"\\" + text;
  }
  drive[0] = Upcase(drive[0]);
  std::vector<std::u16string_view> parts;
  std::u16string_view view = rest;
  size_t start = 0;
  while (start <= view.size()) {
    size_t end = view.find(u'\\', start);
    if (end == std::u16string_view::npos) end = view.size();
    std::u16string_view part = view.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(verbatim ? part : TrimmedSegment(part, end == view.size()));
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

// Returns an empty string for a root, which callers use to stop climbing. For "C:\a" the last
// backslash is at 2, and the first 3 characters are returned so that the root keeps its backslash.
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
    entry.size = own->second.bytes.size();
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
    if (!IsDeletedUnder(hit->index, hit->relative)) {
      if (auto host = HostPathFor(*hit->mount, hit->relative)) {
        if (host->directory) {
          entry.kind = EntryKind::kDirectory;
        } else {
          entry.kind = EntryKind::kFile;
          entry.host_path = std::move(host->path);
          entry.size = host->entry->size.value_or(0);
          entry.host_listing = host->listing;
          entry.host_entry = host->entry;
        }
        return entry;
      }
    }
  }
  // A folder exists when a file or a mount lies below it. Departs from Windows: it goes with the
  // last one.
  const PathIndex& index = Paths();
  auto folder = index.folders.find(Upcase(full_path));
  if (folder != index.folders.end() && folder->second.below > 0) {
    entry.kind = EntryKind::kDirectory;
    return entry;
  }
  entry.kind = FolderExists(ParentOf(full_path)) ? EntryKind::kMissing : EntryKind::kMissingFolder;
  return entry;
}

bool FolderExists(std::u16string_view full_path) {
  return !full_path.empty() && Lookup(full_path).kind == EntryKind::kDirectory;
}

std::optional<std::vector<Child>> ListFolder(std::u16string_view folder) {
  if (!FolderExists(folder)) return std::nullopt;
  std::vector<Child> out;  // sorted by upper-case name, which is NTFS order
  // Host entries first: the machine's own entries take their place.
  if (auto hit = MountFor(folder)) {
    std::optional<HostHit> host = hit->relative.empty()
                                      ? HostHit{hit->mount->host_folder, true, nullptr}
                                      : HostPathFor(*hit->mount, hit->relative);
    if (host && host->directory) {
      const auto& deleted = DeletedUnder(hit->index);
      std::u16string prefix = hit->relative.empty() ? u"" : Upcase(hit->relative) + u"\\";
      const HostListing& listing = ListingOf(host->path);
      out.reserve(listing.entries.size());
      const HostEntry* previous = nullptr;
      for (const HostEntry& entry : listing.entries) {
        // Of names that differ only in case, the first stands for them; deleted names go.
        if (previous != nullptr && previous->key == entry.key) continue;
        previous = &entry;
        if (!deleted.empty() && deleted.count(prefix + entry.key)) continue;
        out.push_back({entry.name, entry.directory, entry.size.value_or(0), &entry, &listing});
      }
    }
  }
  // The machine's own entries: folders that files or mounts lie in, then the files themselves.
  // A file replaces a host entry and a folder of the same name; a folder only fills a gap.
  struct Own {
    std::u16string key;
    bool file = false;
    Child child;
  };
  std::vector<Own> own;
  const PathIndex& index = Paths();
  const std::u16string folder_key = Upcase(folder);
  auto info = index.folders.find(folder_key);
  if (info != index.folders.end()) {
    for (const auto& [key, name] : info->second.subfolders) {
      auto below = index.folders.find(folder_key + (folder.size() == 3 ? u"" : u"\\") + key);
      if (below != index.folders.end() && below->second.below > 0)
        own.push_back({key, false, Child{name, true, 0}});
    }
    auto& files = CurrentMachine().files;
    for (size_t position : info->second.files) {
      const File& file = files[position].second;
      bool directory = file.kind == File::Kind::kDirectory;
      std::u16string name = NameOf(ResolvePath(files[position].first));
      own.push_back({Upcase(name), true,
                     Child{std::move(name), directory, directory ? 0 : file.bytes.size()}});
    }
  }
  if (own.empty()) return out;
  // Of one name, the last file given wins, and any file wins over a folder.
  std::stable_sort(own.begin(), own.end(), [](const Own& a, const Own& b) {
    return a.key != b.key ? a.key < b.key : a.file < b.file;
  });
  std::vector<Child> merged;
  merged.reserve(out.size() + own.size());
  size_t h = 0;
  for (size_t i = 0; i < own.size(); ++i) {
    if (i + 1 < own.size() && own[i + 1].key == own[i].key) continue;
    while (h < out.size() && out[h].host->key < own[i].key) merged.push_back(std::move(out[h++]));
    bool host_has = h < out.size() && out[h].host->key == own[i].key;
    if (host_has && !own[i].file) {
      merged.push_back(std::move(out[h++]));
      continue;
    }
    if (host_has) ++h;
    merged.push_back(std::move(own[i].child));
  }
  while (h < out.size()) merged.push_back(std::move(out[h++]));
  return merged;
}

std::optional<std::string> ReadBytes(const Entry& entry) {
  if (entry.file != nullptr) {
    if (entry.file->host_path) return ReadHostFile(*entry.file->host_path);
    return entry.file->bytes;
  }
  if (entry.host_path) return ReadHostFile(*entry.host_path, entry.host_listing, entry.host_entry);
  return std::nullopt;
}

// Removes the own entry and also hides a host file at the same path. Doing just the first would
// let the host file show through again after the deletion. The host file itself is not touched:
// its name joins the mount's list of deleted names.
bool RemoveFile(std::u16string_view full_path) {
  bool removed = false;
  PathIndex& index = Paths();
  auto& files = CurrentMachine().files;
  auto found = index.files.find(Upcase(full_path));
  if (found != index.files.end()) {
    const size_t position = found->second;
    // Copied before the erase, because RemoveBelow needs the path after its entry has left the
    // list.
    std::u16string full = ResolvePath(files[position].first);
    index.files.erase(found);
    files.erase(files.begin() + static_cast<ptrdiff_t>(position));
    // Later files move down by one.
    for (auto& [key, at] : index.files) {
      // With position 1 erased from a list of four, 2 becomes 1 and 3 becomes 2. Both the path map
      // and each folder's list hold positions, so both are corrected.
      if (at > position) --at;
    }
    for (auto& [key, info] : index.folders) {
      std::erase(info.files, position);
      for (size_t& at : info.files) {
        if (at > position) --at;
      }
    }
    RemoveBelow(index, full);
    // Must come before MountFor below, which calls Paths() and would otherwise rebuild the index
    // because of the new length.
    Resync(index);
    removed = true;
  }
  if (auto hit = MountFor(full_path); hit && !hit->relative.empty()) {
    if (!IsDeletedUnder(hit->index, hit->relative) && HostPathFor(*hit->mount, hit->relative)) {
      hit->mount->deleted_names.push_back(hit->relative);
      removed = true;
    }
  }
  return removed;
}

std::optional<std::u16string> PathToOpen(std::u16string full_path, DWORD flagsAndAttributes,
                                         DWORD* error, Entry* reached) {
  if ((flagsAndAttributes & port::FILE_FLAG_OPEN_REPARSE_POINT) != 0) {
    *reached = Lookup(full_path);
    return full_path;
  }
  // Windows gives up after 63 reparse points, as it does on a loop.
  constexpr int kMostLinksFollowed = 63;
  for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
    *reached = Lookup(full_path);
    if (reached->file == nullptr || reached->file->kind != File::Kind::kLink) return full_path;
    full_path = ResolvePath(reached->file->link_target);
  }
  *error = port::ERROR_CANT_RESOLVE_FILENAME;
  return std::nullopt;
}

// Gives the error for using a path as a file. A folder counts as access denied, as CreateFileW and
// DeleteFileW report it on Windows.
DWORD FileLookupError(EntryKind kind) {
  switch (kind) {
    case EntryKind::kDirectory:
      return port::ERROR_ACCESS_DENIED;
    case EntryKind::kMissing:
      return port::ERROR_FILE_NOT_FOUND;
    case EntryKind::kMissingFolder:
      return port::ERROR_PATH_NOT_FOUND;
    case EntryKind::kFile:
      break;
  }
  return port::ERROR_SUCCESS;
}

// Departs from Windows: there are no sharing modes. A file open in a handle can be deleted, and
// the handle keeps the bytes it opened.
DWORD DeleteMachineFile(std::u16string_view full_path) {
  // Existence is checked before a planned fault, so a missing file is reported as missing. Links
  // are not followed: deleting a link removes the link and leaves its target.
  if (const DWORD error = FileLookupError(Lookup(full_path).kind)) return error;
  if (const sim::Fault* fault = FindFault("DeleteFileW", full_path)) {  // in use, read-only, ...
    return fault->error;
  }
  NoteChange();
  RemoveFile(full_path);
  // Reached after a successful removal, so a failed deletion leaves no journal entry.
  JournalDeletion(full_path);
  return port::ERROR_SUCCESS;
}

// Expects a resolved path. An existing entry is replaced in place and keeps its position and
// spelling, so the index needs no change. A new one is appended, which may move the whole list and
// invalidate File pointers obtained earlier.
void PutFile(std::u16string_view full_path, File file) {
  if (auto* own = MachineEntry(full_path)) {
    own->second = std::move(file);
    return;
  }
  PathIndex& index = Paths();
  auto& files = CurrentMachine().files;
  files.emplace_back(std::u16string(full_path), std::move(file));
  IndexFile(index, files.back().first, files.size() - 1);
  // Runs last, once the list has its final address and length.
  Resync(index);
}

}  // namespace sim::backend

namespace port {

using namespace sim::backend;

namespace {

// Departs from Windows: no attributes but folder and normal, no times, no short names.
void FillFindData(const Child& child, WIN32_FIND_DATAW* data) {
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = child.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  const uint64_t size = SearchedSize(child);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  size_t length = std::min<size_t>(child.name.size(), 259);
  std::memcpy(data->cFileName, child.name.data(), length * sizeof(char16_t));
}

}  // namespace

DWORD GetFileAttributesW(const char16_t* path) {
  if (const sim::Fault* fault = CountCall("GetFileAttributesW", View(path))) {
    SetError(fault->error);
    return INVALID_FILE_ATTRIBUTES;
  }
  const Entry entry = Lookup(ResolvePath(View(path)));
  if (entry.file != nullptr && entry.file->kind == sim::File::Kind::kLink) {
    return FILE_ATTRIBUTE_REPARSE_POINT;  // the link's own, as Windows reports them
  }
  const EntryKind kind = entry.kind;
  if (kind == EntryKind::kDirectory) return FILE_ATTRIBUTE_DIRECTORY;
  if (kind == EntryKind::kFile) return FILE_ATTRIBUTE_NORMAL;
  SetError(FileLookupError(kind));
  return INVALID_FILE_ATTRIBUTES;
}

HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
  if (const sim::Fault* fault = CountCall("FindFirstFileW", View(pattern))) {
    SetError(fault->error);
    return InvalidHandle();
  }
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
  std::erase_if(*children,
                [&](const Child& child) { return !WildcardMatch(name_pattern, child.name); });
  FindState state{std::move(*children), 0};
  if (state.entries.empty()) {
    SetError(ERROR_FILE_NOT_FOUND);
    return InvalidHandle();
  }
  FillFindData(state.entries[0], data);
  state.next = 1;
  HANDLE handle =
      CurrentState().NewHandle("search handle", OpenedBy("FindFirstFileW", View(pattern)));
  CurrentState().finds[Key(handle)] = std::move(state);
  SetError(ERROR_SUCCESS);
  return handle;
}

bool FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  if (const sim::Fault* fault = CountCall("FindNextFileW", u"")) {
    SetError(fault->error);
    return false;
  }
  auto& finds = CurrentState().finds;
  auto it = finds.find(Key(find));
  if (it == finds.end()) {
    SetError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (it->second.next >= it->second.entries.size()) {
    SetError(ERROR_NO_MORE_FILES);
    return false;
  }
  FillFindData(it->second.entries[it->second.next++], data);
  return true;
}

// Search handles have a table of their own and must be closed here; CloseHandle does not look in
// it.
bool FindClose(HANDLE find) {
  if (CurrentState().finds.erase(Key(find)) == 0) {
    SetError(ERROR_INVALID_HANDLE);
    return false;
  }
  CurrentState().Release(find);
  return true;
}

HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD, DWORD creationDisposition,
                   DWORD flagsAndAttributes) {
  if (const sim::Fault* fault = CountCall("CreateFileW", View(path))) {
    SetError(fault->error);
    return InvalidHandle();
  }
  std::u16string_view given = View(path);
  if (creationDisposition != OPEN_EXISTING || (access & GENERIC_WRITE) != 0) {
    return CreateFileForWriting(given, access, creationDisposition, flagsAndAttributes);
  }
  if (const sim::Fault* fault = FindFault("CreateFileW", given)) {
    SetError(fault->error);
    return InvalidHandle();
  }
  DWORD link_error = ERROR_SUCCESS;
  Entry entry;
  const std::optional<std::u16string> reached =
      PathToOpen(ResolvePath(given), flagsAndAttributes, &link_error, &entry);
  if (!reached) {
    SetError(link_error);
    return InvalidHandle();
  }
  const std::u16string& full = *reached;
  if (const DWORD error = FileLookupError(entry.kind)) {
    SetError(error);
    return InvalidHandle();
  }
  OpenFile open;
  open.path = full;
  open.reparse_point = entry.file != nullptr && entry.file->kind == sim::File::Kind::kLink;
  // A mounted host file is read on demand, straight into the caller's buffer.
  const std::optional<std::string>& host =
      entry.file != nullptr ? entry.file->host_path : entry.host_path;
  if (host) {
    open.host = entry.file != nullptr
                    ? OpenHostFile(*host)
                    : TakeHostFile(*host, nullptr, entry.host_listing, entry.host_entry);
    if (!open.host.Valid()) {
      SetError(ERROR_ACCESS_DENIED);
      return InvalidHandle();
    }
    open.host_path = *host;
  } else {
    open.bytes = entry.file->bytes;
  }
  HANDLE handle = CurrentState().NewHandle("file handle", OpenedBy("CreateFileW", given));
  CurrentState().files[Key(handle)] = std::move(open);
  SetError(ERROR_SUCCESS);
  return handle;
}

bool ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead) {
  if (const sim::Fault* fault = CountCall("ReadFile", u"")) {
    SetError(fault->error);
    return false;
  }
  if (bytesRead != nullptr) *bytesRead = 0;
  auto& files = CurrentState().files;
  auto it = files.find(Key(file));
  if (it == files.end()) {
    SetError(ERROR_INVALID_HANDLE);
    return false;
  }
  OpenFile& open = it->second;
  if ((open.access & GENERIC_READ) == 0) {
    SetError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (const sim::Fault* fault = FindFault("ReadFile", open.path)) {
    SetError(fault->error);
    return false;
  }
  size_t count = 0;
  if (open.host.Valid()) {
    auto* out = static_cast<char*>(buffer);
    while (count < bytesToRead) {
      ssize_t got =
          ReadHostAt(open.host.Get(), out + count, bytesToRead - count, open.position + count);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        SetError(ERROR_READ_FAULT);
        return false;
      }
      if (got == 0) break;
      count += static_cast<size_t>(got);
    }
  } else if (open.position < open.bytes.size()) {
    count = std::min<size_t>(bytesToRead, open.bytes.size() - open.position);
    std::memcpy(buffer, open.bytes.data() + open.position, count);
  }
  open.position += count;
  if (bytesRead != nullptr) *bytesRead = static_cast<DWORD>(count);
  return true;
}

bool DeleteFileW(const char16_t* path) {
  if (const sim::Fault* fault = CountCall("DeleteFileW", View(path))) {
    SetError(fault->error);
    return false;
  }
  const DWORD error = DeleteMachineFile(ResolvePath(View(path)));
  SetError(error);
  return error == ERROR_SUCCESS;
}

bool CloseHandle(HANDLE handle) {
  State& state = CurrentState();
  if (auto file = state.files.find(Key(handle)); file != state.files.end()) {
    KeepHostFile(std::move(file->second.host_path), std::move(file->second.host));
    state.files.erase(file);
  } else if (state.processes.erase(Key(handle)) == 0 && state.mutexes.erase(Key(handle)) == 0) {
    SetError(ERROR_INVALID_HANDLE);
    return false;
  }
  state.Release(handle);
  state.awaited.erase(Key(handle));  // a closed handle can no longer be waited for
  return true;
}

}  // namespace port
