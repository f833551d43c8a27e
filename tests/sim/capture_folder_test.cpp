#include "platform/sim/capture_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "platform/sim/machine_file.h"
#include "support/process_state.h"
#include "support/sim_run.h"

namespace {

namespace fs = std::filesystem;

fs::path Scratch(const std::string& name) {
  return fs::temp_directory_path() / (name + "." + std::to_string(getpid()));
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

constexpr const char* kStaleInf =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Modem\r\n[Models]\r\n"
    "%D%=I, USB\\VID_3E8A&PID_90B1&MI_03\r\n";

// A machine whose INF store and package folder are host folders, as the live reader mounts
// them: absolute host paths.
sim::Machine MountedMachine(const fs::path& host) {
  Write(host / "store" / "oem1.inf", kStaleInf);
  Write(host / "store" / "oem1.PNF", "precompiled");
  Write(host / "store" / "machine.inf", "[Version]\r\n");  // the system's own: not captured
  Write(host / "store" / "sub" / "oem9.inf", kStaleInf);   // folders are not captured
  for (const char* name : {"vxser.inf", "vxmdm.inf", "vxfilter.inf", "vxwwan.inf"}) {
    Write(host / "pkg" / name, "[Version]\r\nClass=Ports\r\n");
  }
  sim::Machine machine = SampleMachine();
  machine.mounts.clear();
  for (const auto& [machine_folder, host_folder] :
       {std::pair{u"C:\\Windows\\Inf", host / "store"}, {u"C:\\Drivers\\Pkg", host / "pkg"}}) {
    sim::Mount mount;
    mount.machine_folder = machine_folder;
    mount.host_folder = host_folder.string();
    mount.host_folder_as_given = mount.host_folder;
    machine.mounts.push_back(mount);
  }
  // The files the sample machine has under the mounted folders come from the mounts now.
  std::erase_if(machine.files, [](const auto& file) {
    return file.first.starts_with(u"C:\\Windows\\Inf\\") ||
           file.first.starts_with(u"C:\\Drivers\\Pkg\\");
  });
  return machine;
}

TEST(CaptureFolder, HoldsTheWantedFilesMountedRelativeAndRunsTheSameWhereverItLies) {
  FreshProcess fresh;
  const fs::path root = Scratch("lodestar_capture");
  fs::remove_all(root);
  sim::Machine machine = MountedMachine(root / "host");
  auto oem_only = [](const fs::path& file) { return file.filename().string().starts_with("oem"); };
  const std::string machine_file = sim::WriteCaptureFolder(
      machine, (root / "capture").string(),
      {{u"C:\\Windows\\Inf", "inf-store", oem_only}, {u"C:\\Drivers\\Pkg", "package", nullptr}});

  EXPECT_EQ(machine_file, (root / "capture" / "machine.json").string());
  EXPECT_EQ(Listing(root / "capture"),
            (std::vector<std::string>{"capture-files.txt", "capture-notes.txt", "inf-store",
                                      "inf-store/oem1.PNF", "inf-store/oem1.inf", "machine.json",
                                      "package", "package/vxfilter.inf", "package/vxmdm.inf",
                                      "package/vxser.inf", "package/vxwwan.inf"}));
  const nlohmann::json written = nlohmann::json::parse(std::ifstream(machine_file));
  EXPECT_EQ(written["mounts"],
            nlohmann::json({{"C:\\Windows\\Inf", "inf-store"}, {"C:\\Drivers\\Pkg", "package"}}));

  // Moved away from the host folders it was taken from, the capture runs as the original.
  fs::rename(root / "capture", root / "moved");
  fs::remove_all(root / "host" / "pkg");  // gone: the copy must be what is read
  sim::Machine original = MountedMachine(root / "host");
  sim::Machine replayed = sim::ReadMachineFile((root / "moved" / "machine.json").string());
  for (const char16_t* request : {u"i|0|C:\\Drivers\\Pkg", u"x|0|C:\\Drivers\\Pkg"}) {
    sim::Machine a = original, b = replayed;
    // Each run is a process of its own: the cleaner's count and mode start afresh.
    StartFreshProcess();
    RunResult live = RunOnMachine(a, {request});
    StartFreshProcess();
    RunResult replay = RunOnMachine(b, {request});
    EXPECT_EQ(replay.exit_code, live.exit_code);
    EXPECT_EQ(replay.standard_output, live.standard_output);
    EXPECT_EQ(replay.debug_output, live.debug_output);
    EXPECT_EQ(replay.journal, live.journal);
    EXPECT_FALSE(live.journal.deleted_files.empty() && live.journal.processes.empty());
  }

  // A machine saved elsewhere names the same host folders, still relative.
  fs::create_directories(root / "saves");
  sim::WriteMachineFile(replayed, (root / "saves" / "saved.json").string());
  const nlohmann::json saved = nlohmann::json::parse(std::ifstream(root / "saves" / "saved.json"));
  EXPECT_EQ(saved["mounts"]["C:\\Windows\\Inf"], "../moved/inf-store");
  EXPECT_EQ(sim::ReadMachineFile((root / "saves" / "saved.json").string()).mounts[0].host_folder,
            replayed.mounts[0].host_folder);
  fs::remove_all(root);
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string CaptureError(const sim::Machine& machine, const fs::path& folder,
                         const std::vector<sim::CapturedFolder>& folders) {
  try {
    sim::WriteCaptureFolder(machine, folder.string(), folders);
  } catch (const sim::MachineFileError& error) {
    return error.what();
  }
  return "written";
}

// A capture writes only where nothing of anyone else's would be lost: a new or an empty folder,
// or an earlier capture, in which it replaces only the files that capture listed.
TEST(CaptureFolder, NeverDeletesOrOverwritesAFileItDidNotWrite) {
  const fs::path root = Scratch("lodestar_capture_target");
  fs::remove_all(root);
  sim::Machine machine = MountedMachine(root / "host");
  const std::vector<sim::CapturedFolder> folders = {{u"C:\\Drivers\\Pkg", "package", nullptr}};
  Write(root / "file", "not a folder");
  Write(root / "documents" / "letter.txt", "someone's own");
  // Looks like a capture of an older program, without the list: a person's folder all the same.
  Write(root / "unlisted" / "machine.json", "{}");
  Write(root / "unlisted" / "package" / "tax.pdf", "someone's own");
  const std::pair<const char*, const char*> refused[] = {
      {"file/capture", "Not a directory"},
      {"file", "is not a folder"},
      {"documents", "is no capture folder (it has no capture-files.txt)"},
      {"unlisted", "is no capture folder (it has no capture-files.txt)"},
  };
  for (const auto& [folder, problem] : refused) {
    EXPECT_NE(CaptureError(machine, root / folder, folders).find(problem), std::string::npos)
        << folder;
  }
  EXPECT_EQ(Read(root / "documents" / "letter.txt"), "someone's own");
  EXPECT_EQ(Read(root / "unlisted" / "package" / "tax.pdf"), "someone's own");

  // An earlier capture: its own files are replaced, a file it listed that the package no
  // longer has goes, and what a person put beside them stays.
  const fs::path capture = root / "capture";
  sim::WriteCaptureFolder(machine, capture.string(), folders);
  Write(root / "host" / "pkg" / "old.inf", "");
  sim::WriteCaptureFolder(machine, capture.string(), folders);
  EXPECT_TRUE(fs::exists(capture / "package" / "old.inf"));
  fs::remove(root / "host" / "pkg" / "old.inf");
  Write(capture / "package" / "notes.txt", "mine");
  Write(capture / "journal.json", "mine too");
  Write(capture / "package" / "vxser.inf", "edited copy");
  EXPECT_EQ(CaptureError(machine, capture, folders), "written");
  EXPECT_FALSE(fs::exists(capture / "package" / "old.inf"));
  EXPECT_EQ(Read(capture / "package" / "vxser.inf"), "[Version]\r\nClass=Ports\r\n");
  EXPECT_EQ(Read(capture / "package" / "notes.txt"), "mine");
  EXPECT_EQ(Read(capture / "journal.json"), "mine too");

  // A file of the same name that the capture did not list is not overwritten; nor is a list
  // that names a file outside the folder followed. Either ends the capture before any change.
  const std::string list = Read(capture / "capture-files.txt");
  Write(root / "outside.txt", "someone's own");
  const std::pair<std::string, std::string> tampered[] = {
      {std::regex_replace(list, std::regex("package/vxser.inf\n"), ""),
       "package/vxser.inf was not written by a capture and would be overwritten"},
      {list + "../outside.txt\n", "names no file of a capture"},
      {list + "package/../../outside.txt\n", "names no file of a capture"},
  };
  for (const auto& [text, problem] : tampered) {
    Write(capture / "capture-files.txt", text);
    Write(capture / "package" / "vxser.inf", "someone's own");
    EXPECT_NE(CaptureError(machine, capture, folders).find(problem), std::string::npos) << text;
    EXPECT_EQ(Read(capture / "package" / "vxser.inf"), "someone's own");
    EXPECT_EQ(Read(capture / "capture-files.txt"), text);
  }
  EXPECT_EQ(Read(root / "outside.txt"), "someone's own");
  fs::remove_all(root);
}

// A package folder inside the capture folder would be emptied by its own copy.
TEST(CaptureFolder, RefusesAPackageFolderInsideIt) {
  const fs::path root = Scratch("lodestar_capture_inside");
  fs::remove_all(root);
  sim::Machine machine = MountedMachine(root / "host");
  const std::vector<sim::CapturedFolder> folders = {{u"C:\\Drivers\\Pkg", "package", nullptr}};
  sim::WriteCaptureFolder(machine, (root / "capture").string(), folders);
  for (sim::Mount& mount : machine.mounts) {
    if (mount.machine_folder == u"C:\\Drivers\\Pkg") {
      mount.host_folder = (root / "capture" / "package").string();
    }
  }
  const std::vector<std::string> before = Listing(root / "capture");
  const std::string error = CaptureError(machine, root / "capture", folders);
  EXPECT_NE(error.find("the folder C:\\Drivers\\Pkg (" + (root / "capture" / "package").string() +
                       ") lies inside the capture folder"),
            std::string::npos)
      << error;
  EXPECT_EQ(Listing(root / "capture"), before);
  EXPECT_EQ(Read(root / "capture" / "package" / "vxser.inf"), "[Version]\r\nClass=Ports\r\n");
  fs::remove_all(root);
}

}  // namespace
