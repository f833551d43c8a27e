#include "platform/sim/capture_folder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/sim/host_path.h"
#include "platform/sim/machine_file.h"
#include "text/text.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// The first line of the list: what the folder is, for a person who opens it.
constexpr const char* kListHeader =
    "lodestar64-sim capture: the files below were written by the capture; the next capture into "
    "this folder replaces them and leaves every other file alone";

bool SameFolder(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

[[noreturn]] void Fail(const fs::path& path, const std::error_code& error) {
  throw MachineFileError(HostPathText(path) + ": " + error.message());
}

[[noreturn]] void Refuse(const fs::path& root, const std::string& problem) {
  throw MachineFileError(HostPathText(root) + ": " + problem + "; nothing in it was changed");
}

// One name, no folder: the only kind of name a list may give below the capture folder, so that
// a list that was edited cannot make a capture replace a file elsewhere.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string_view::npos;
}

// A file of a capture, relative to its folder: "machine.json" or "inf-store/oem1.inf".
bool IsCaptureFile(std::string_view relative) {
  const size_t slash = relative.find('/');
  if (slash == std::string_view::npos) return IsPlainName(relative);
  return IsPlainName(relative.substr(0, slash)) && IsPlainName(relative.substr(slash + 1));
}

// The files an earlier capture listed; refuses a folder that holds files without such a list.
std::set<std::string> EarlierCapture(const fs::path& root) {
  std::error_code error;
  const fs::file_status status = fs::status(root, error);
  if (status.type() == fs::file_type::not_found) return {};
  if (error) Fail(root, error);
  if (!fs::is_directory(status)) Refuse(root, "is not a folder; give a new folder");
  if (fs::is_empty(root, error)) return {};
  std::ifstream in(root / kCaptureListFile, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kListHeader) {
    Refuse(root, std::string("holds files and is no capture folder (it has no ") +
                     kCaptureListFile + "); give a new or an empty folder");
  }
  std::set<std::string> listed;
  for (size_t number = 2; std::getline(in, line); ++number) {
    if (!IsCaptureFile(line)) {
      Refuse(root, std::string(kCaptureListFile) + " line " + std::to_string(number) +
                       " names no file of a capture");
    }
    listed.insert(line);
  }
  return listed;
}

// The copies of one folder: the regular files that `what` wants.
std::vector<std::string> FilesToCopy(const fs::path& from, const CapturedFolder& what) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(from, error);
  if (error) Fail(from, error);
  for (fs::directory_iterator last; it != last; it.increment(error)) {
    if (error) Fail(from, error);
    if (!it->is_regular_file(error)) continue;
    if (what.wanted && !what.wanted(it->path())) continue;
    names.push_back(HostPathText(it->path().filename()));
  }
  if (error) Fail(from, error);
  return names;
}

// A copied folder that lies in the capture folder would be emptied by the capture that copies
// it (or copied into itself).
void RefuseFolderInside(const fs::path& root, const fs::path& copied,
                        const std::u16string& machine_folder) {
  std::error_code error;
  if (!fs::exists(root, error)) return;
  for (fs::path at = fs::absolute(copied, error); !at.empty(); at = at.parent_path()) {
    if (fs::equivalent(at, root, error)) {
      Refuse(root, "the folder " + text::ToUtf8(machine_folder) + " (" + HostPathText(copied) +
                       ") lies inside the capture folder, which would replace its files; give a "
                       "capture folder outside it");
    }
    if (at == at.parent_path()) break;
  }
}

void WriteList(const fs::path& root, const std::set<std::string>& files) {
  const fs::path list = root / kCaptureListFile;
  std::ofstream out(list, std::ios::binary | std::ios::trunc);
  out << kListHeader << "\n";
  for (const std::string& file : files) out << file << "\n";
  out.close();
  if (!out) Fail(list, std::make_error_code(std::errc::io_error));
}

}  // namespace

std::string WriteCaptureFolder(const Machine& machine, const std::string& folder,
                               const std::vector<CapturedFolder>& folders,
                               const std::vector<std::string>& notes) {
  const fs::path root = fs::absolute(HostPath(folder));

  // What the capture will write, all of it known before anything is changed.
  struct Copy {
    Mount mount;
    std::string name;  // subfolder of the capture folder
    std::vector<std::string> files;
  };
  std::vector<Copy> copies;
  for (const CapturedFolder& what : folders) {
    for (const Mount& mount : machine.mounts) {
      if (!SameFolder(mount.machine_folder, what.machine_folder)) continue;
      if (!IsPlainName(what.name)) Refuse(root, "\"" + what.name + "\" is no subfolder name");
      RefuseFolderInside(root, HostPath(mount.host_folder), mount.machine_folder);
      copies.push_back({mount, what.name, FilesToCopy(HostPath(mount.host_folder), what)});
    }
  }
  std::set<std::string> written = {kCaptureMachineFile, kCaptureNotesFile};
  for (const Copy& copy : copies) {
    for (const std::string& file : copy.files) written.insert(copy.name + "/" + file);
  }

  // Only what an earlier capture listed is replaced; a file of anyone else in the way ends
  // the capture here.
  const std::set<std::string> earlier = EarlierCapture(root);
  std::error_code error;
  for (const Copy& copy : copies) {
    const fs::file_status status = fs::symlink_status(root / copy.name, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
      Refuse(root, copy.name + " is not a folder of a capture; give a new folder");
    }
  }
  for (const std::string& file : earlier) {
    if (fs::is_directory(fs::symlink_status(root / HostPath(file), error))) {
      Refuse(root, file + " is a folder now, not the file the capture wrote");
    }
  }
  for (const std::string& file : written) {
    if (earlier.contains(file)) continue;
    const fs::path path = root / HostPath(file);
    if (!fs::exists(fs::symlink_status(path, error))) continue;
    // Windows names ignore letter case: the file may be the one listed in another spelling.
    bool listed = false;
    for (const std::string& known : earlier)
      listed = listed || fs::equivalent(path, root / known, error);
    if (!listed) {
      Refuse(root, file +
                       " was not written by a capture and would be overwritten; give a new "
                       "folder");
    }
  }

  if (!fs::create_directories(root, error) && error) Fail(root, error);
  // Listed before they are made: however the capture ends, every file it wrote is listed.
  std::set<std::string> both = earlier;
  both.insert(written.begin(), written.end());
  WriteList(root, both);
  for (const std::string& file : earlier) {
    if (!fs::remove(root / HostPath(file), error) && error) Fail(root / HostPath(file), error);
  }

  Machine captured = machine;
  captured.mounts.clear();
  for (const Copy& copy : copies) {
    const fs::path to = root / copy.name;
    if (!fs::create_directories(to, error) && error) Fail(to, error);
    const fs::path from = HostPath(copy.mount.host_folder);
    for (const std::string& file : copy.files) {
      // Never over a file: the folder holds none of these names by now.
      if (!fs::copy_file(from / HostPath(file), to / HostPath(file), fs::copy_options::none,
                         error)) {
        Fail(from / HostPath(file), error);
      }
    }
    Mount mount = copy.mount;
    mount.host_folder = HostPathText(to);
    // Relative, so the machine file writer keeps it relative to the machine file.
    mount.host_folder_as_given = copy.name;
    captured.mounts.push_back(mount);
  }
  const std::string machine_file = HostPathText(root / kCaptureMachineFile);
  WriteMachineFile(captured, machine_file);
  std::ofstream notes_file(root / kCaptureNotesFile, std::ios::binary | std::ios::trunc);
  for (const std::string& note : notes) notes_file << note << "\n";
  notes_file.close();
  if (!notes_file) Fail(root / kCaptureNotesFile, std::make_error_code(std::errc::io_error));
  WriteList(root, written);
  return machine_file;
}

}  // namespace sim
