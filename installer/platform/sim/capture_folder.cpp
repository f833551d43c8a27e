#include "platform/sim/capture_folder.h"

#include <filesystem>

#include "platform/sim/host_path.h"
#include "platform/sim/machine_file.h"
#include "text/text.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

bool SameFolder(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

void Fail(const fs::path& path, const std::error_code& error) {
  throw MachineFileError(HostPathText(path) + ": " + error.message());
}

// Copies the wanted files of `from` into `to`, which is made afresh.
void CopyFolder(const fs::path& from, const fs::path& to, const CapturedFolder& what) {
  std::error_code error;
  fs::remove_all(to, error);
  if (!fs::create_directories(to, error) && error) Fail(to, error);
  fs::directory_iterator it(from, error);
  if (error) Fail(from, error);
  for (fs::directory_iterator last; it != last; it.increment(error)) {
    if (error) Fail(from, error);
    if (!it->is_regular_file(error)) continue;
    const fs::path name = it->path().filename();
    if (what.wanted && !what.wanted(it->path())) continue;
    if (!fs::copy_file(it->path(), to / name, fs::copy_options::overwrite_existing, error)) {
      Fail(it->path(), error);
    }
  }
  if (error) Fail(from, error);
}

}  // namespace

std::string WriteCaptureFolder(const Machine& machine, const std::string& folder,
                               const std::vector<CapturedFolder>& folders) {
  const fs::path root = fs::absolute(HostPath(folder));
  std::error_code error;
  // The copies replace those of an earlier capture; any other folder's files are not ours to
  // replace, so only a new, an empty or a capture folder is written.
  if (fs::exists(root, error) && !fs::is_empty(root, error) &&
      !fs::exists(root / kCaptureMachineFile, error)) {
    throw MachineFileError(HostPathText(root) +
                           ": neither empty nor a capture folder; give a new folder");
  }
  if (!fs::create_directories(root, error) && error) Fail(root, error);

  Machine captured = machine;
  captured.mounts.clear();
  for (const CapturedFolder& what : folders) {
    for (const Mount& mount : machine.mounts) {
      if (!SameFolder(mount.machine_folder, what.machine_folder)) continue;
      Mount copy = mount;
      CopyFolder(HostPath(mount.host_folder), root / what.name, what);
      copy.host_folder = HostPathText(root / what.name);
      // Relative, so the machine file writer keeps it relative to the machine file.
      copy.host_folder_as_given = what.name;
      captured.mounts.push_back(copy);
    }
  }
  const std::string machine_file = HostPathText(root / kCaptureMachineFile);
  WriteMachineFile(captured, machine_file);
  return machine_file;
}

}  // namespace sim
