// A capture folder: a machine file with copies of its mounted host folders beside it, mounted
// by paths relative to the machine file, so that the folder can be moved to another computer
// and run there.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/machine.h"

namespace sim {

// What of one mount goes into the capture folder: the files (not folders) of its host folder,
// top level only, that `wanted` accepts (all when it is empty), copied into the subfolder `name`.
struct CapturedFolder {
  std::u16string machine_folder;  // the mount's machine folder
  std::string name;               // subfolder of the capture folder
  std::function<bool(const std::filesystem::path& host_file)> wanted;
};

// The machine file of a capture folder, what could not be read, and the list of every file
// the capture wrote: the mark of a capture folder.
inline constexpr const char* kCaptureMachineFile = "machine.json";
inline constexpr const char* kCaptureNotesFile = "capture-notes.txt";
inline constexpr const char* kCaptureListFile = "capture-files.txt";

// Writes `folder`/machine.json, the notes (one line each) and the copies of the mounts named in
// `folders`; mounts not named there are left out of the capture. The folder must be new, empty
// or an earlier capture: there only the files that capture listed are replaced or removed, and
// any other file stays as it is (one that the new capture would have to overwrite ends the
// capture before anything is changed). A copied folder that lies inside the capture folder
// is refused. Throws MachineFileError when something cannot be read or written or the folder
// is refused. Returns the path of the machine file.
std::string WriteCaptureFolder(const Machine& machine, const std::string& folder,
                               const std::vector<CapturedFolder>& folders,
                               const std::vector<std::string>& notes = {});

}  // namespace sim
