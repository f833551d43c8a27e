// The preview's reader of the live PC, run on simulated machines: a capture of a generated
// machine holds that machine as far as a capture holds anything, the installer runs on the
// capture as on the machine, and reading changes nothing. Where the machine refuses a read, the
// capture says so and stands in for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "devmgr/driver_services.h"
#include "platform/capture/live_machine.h"
#include "platform/port.h"
#include "platform/sim/capture_folder.h"
#include "platform/sim/hardware.h"
#include "platform/sim/hooks.h"
#include "platform/sim/machine_file.h"
#include "property/machine_generator.h"
#include "support/faults.h"
#include "support/process_state.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

namespace fs = std::filesystem;

// A hundred machines in the normal run, fewer under the sanitizers.
#ifndef LODESTAR_CAPTURE_MACHINES
#define LODESTAR_CAPTURE_MACHINES 100
#endif
constexpr int kMachines = LODESTAR_CAPTURE_MACHINES;
constexpr const char16_t* kStore = u"C:\\Windows\\Inf";
constexpr const char16_t* kSystemFolder = u"C:\\Windows\\system32";

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) c = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
  return text;
}

bool Below(const std::u16string& path, const std::u16string& folder) {
  return Upper(path).starts_with(Upper(folder) + u"\\");
}

std::u16string FolderOf(const std::u16string& path) { return path.substr(0, path.rfind(u'\\')); }

fs::path Scratch(const std::string& name) {
  return fs::temp_directory_path() / ("lodestar_live_reader." + std::to_string(getpid())) / name;
}

// Removes a scratch folder, and the process's folder of them once it is empty.
void RemoveScratch(const fs::path& scratch) {
  fs::remove_all(scratch);
  std::error_code notEmpty;
  fs::remove(scratch.parent_path(), notEmpty);
}

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The machine as a PC has it: the INF store and the package folder are folders of the host,
// which the capture copies, not files of the machine.
void PutFoldersOnTheHost(sim::Machine& machine, const fs::path& host) {
  const std::pair<std::u16string, fs::path> folders[] = {{kStore, host / "store"},
                                                         {property::kPackageFolder, host / "pkg"}};
  for (const auto& [folder, hostFolder] : folders) {
    fs::create_directories(hostFolder);
    std::erase_if(machine.files, [&](const auto& entry) {
      const auto& [path, file] = entry;
      if (Upper(path) == Upper(folder)) return true;
      if (!Below(path, folder)) return false;
      const fs::path on_host = hostFolder / text::ToUtf8(path.substr(folder.size() + 1));
      if (file.kind == sim::File::Kind::kDirectory) {
        fs::create_directories(on_host);
      } else {
        std::ofstream(on_host, std::ios::binary) << file.bytes;
      }
      return true;
    });
    sim::Mount mount;
    mount.machine_folder = folder;
    mount.host_folder = hostFolder.string();
    mount.host_folder_as_given = mount.host_folder;
    machine.mounts.push_back(mount);
  }
}

// What a capture of the machine holds, told from the machine alone: its system; its devices
// with what reading them tells (a device that is not attached has no node, so no parent the
// PC can tell; an ID list that cannot be read is that fault, not a list); the power values of
// the driver's service keys; the tools the installer starts by full path, from its own folder
// and the system folder, with that folder.
sim::Machine WhatACaptureHolds(const sim::Machine& machine) {
  sim::Machine held;
  held.system = machine.system;
  for (sim::Device device : machine.devices.operator const std::vector<sim::Device>&()) {
    device.devinst_given = true;
    if (!device.present) device.parent.clear();
    if (device.faults.hardware_ids_error) device.hardware_ids.reset();
    if (device.faults.compatible_ids_error) device.compatible_ids.reset();
    held.devices.push_back(device);
  }
  // The reader sees nodes, not plugs: it records the hardware of each present node it read.
  held.hardware = sim::PluggedHardware(held);
  for (const auto& [key, values] : machine.registry) {
    const bool serviceKey = std::any_of(
        kDriverServiceKeys.begin(), kDriverServiceKeys.end(),
        [&](const char16_t* k) { return Upper(key) == Upper(u"HKLM\\" + std::u16string(k)); });
    if (!serviceKey) continue;
    sim::RegistryKey kept;
    for (const auto& [name, value] : values) {
      for (const char16_t* power : kPowerManagementValues)
        if (Upper(name) == Upper(power)) kept.emplace_back(name, value);
    }
    held.registry.emplace_back(key, kept);
  }
  const std::u16string programFolder = FolderOf(machine.system.program);
  bool programFolderThere = false;
  for (const auto& [path, file] : machine.files) {
    programFolderThere = programFolderThere || Below(path, programFolder);
    const std::u16string folder = FolderOf(path);
    if (file.kind != sim::File::Kind::kTool ||
        (Upper(folder) != Upper(programFolder) && Upper(folder) != Upper(kSystemFolder)))
      continue;
    sim::File tool;
    tool.kind = sim::File::Kind::kTool;
    tool.tool = file.tool;
    held.files.emplace_back(path, tool);
  }
  if (programFolderThere) {
    sim::File folder;
    folder.kind = sim::File::Kind::kDirectory;
    held.files.emplace_back(programFolder, folder);
  }
  return held;
}

// Orders what a machine lists in an order of its own (registry keys, files, a device's
// interfaces), so that two machines compare by their content.
sim::Machine Ordered(sim::Machine machine) {
  auto byUpperName = [](const auto& a, const auto& b) { return Upper(a.first) < Upper(b.first); };
  std::sort(machine.registry.begin(), machine.registry.end(), byUpperName);
  std::sort(machine.files.begin(), machine.files.end(), byUpperName);
  for (sim::Device& device : machine.devices)
    std::sort(device.interfaces.begin(), device.interfaces.end());
  for (sim::Hardware& hardware : machine.hardware)
    std::sort(hardware.interfaces.begin(), hardware.interfaces.end());
  machine.mounts.clear();
  return machine;
}

// The store files a run can reach: the OEM INF files and their precompiled files, and any INF
// whose bytes equal one of the package's INF files, with its precompiled file.
std::map<std::string, std::string> StoreFilesOfTheRun(const fs::path& store,
                                                      const fs::path& package) {
  std::vector<std::string> packageInfs;
  for (const auto& entry : fs::directory_iterator(package)) {
    if (Upper(text::ToUtf16(entry.path().filename().string())).ends_with(u".INF"))
      packageInfs.push_back(Bytes(entry.path()));
  }
  std::map<std::string, std::string> files;
  std::set<std::u16string> copies;
  for (const auto& entry : fs::directory_iterator(store)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const std::u16string upper = Upper(text::ToUtf16(name));
    const std::string bytes = Bytes(entry.path());
    const bool copy = upper.ends_with(u".INF") &&
                      std::find(packageInfs.begin(), packageInfs.end(), bytes) != packageInfs.end();
    if (copy) copies.insert(upper.substr(0, upper.size() - 4));
    if ((upper.starts_with(u"OEM") && (upper.ends_with(u".INF") || upper.ends_with(u".PNF"))) ||
        copy)
      files[name] = bytes;
  }
  for (const auto& entry : fs::directory_iterator(store)) {
    const std::string name = entry.path().filename().string();
    const std::u16string upper = Upper(text::ToUtf16(name));
    if (upper.ends_with(u".PNF") && copies.contains(upper.substr(0, upper.size() - 4)))
      files[name] = Bytes(entry.path());
  }
  return files;
}

std::map<std::string, std::string> FilesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = Bytes(entry.path());
  return files;
}

// Reads the machine with the live reader; every handle the reader opened is closed again.
capture::LiveMachine Read(sim::Machine& machine, const capture::LiveRequest& request) {
  std::vector<std::string> leaks;
  const sim::LeakHook previous = sim::SetLeakHook([&](const std::vector<std::string>& found) {
    leaks.insert(leaks.end(), found.begin(), found.end());
  });
  capture::LiveMachine live;
  {
    sim::MachineScope scope(machine);
    live = capture::ReadLiveMachine(request);
  }
  sim::SetLeakHook(previous);
  EXPECT_EQ(leaks, std::vector<std::string>{});
  return live;
}

TEST(LiveReader, CaptureOfAGeneratedMachineHoldsItAndRunsAsItDoes) {
  for (uint64_t seed = 1; seed <= kMachines; ++seed) {
    SCOPED_TRACE("machine seed " + std::to_string(seed));
    const fs::path root = Scratch("seed" + std::to_string(seed));
    fs::remove_all(root);
    sim::Machine machine = property::GenerateMachine(seed, property::GeneratorOptions{});
    // What only a run meets is not read: refusals of the machine and of devices to change,
    // and what the tools return.
    machine.faults.clear();
    for (sim::Device& device : machine.devices) {
      const sim::DeviceFaults faults = device.faults;
      device.faults = {};
      device.faults.hardware_ids_error = faults.hardware_ids_error;
      device.faults.compatible_ids_error = faults.compatible_ids_error;
    }
    for (auto& [path, file] : machine.files) file.exit_code = 0;
    // Under Wine the reader marks the machine so, and replays answer as Wine 8.
    if (seed % 5 == 0) machine.system.behaves_like = sim::Platform::kWine8;
    PutFoldersOnTheHost(machine, root / "host");

    const sim::Machine before = machine;
    const capture::LiveMachine live = Read(machine, {u"", property::kPackageFolder});
    EXPECT_EQ(sim::SerializeMachine(machine), sim::SerializeMachine(before))
        << "reading changed the machine";
    EXPECT_EQ(
        live.notes,
        seed % 5 == 0
            ? std::vector<std::string>{"running under Wine 8.0: the machine answers as Wine 8 does"}
            : std::vector<std::string>{});

    const std::string machineFile = sim::WriteCaptureFolder(
        live.machine, (root / "capture").string(), live.folders, live.notes);
    sim::Machine captured = sim::ReadMachineFile(machineFile);
    EXPECT_EQ(sim::SerializeMachine(Ordered(captured)),
              sim::SerializeMachine(Ordered(WhatACaptureHolds(machine))));
    EXPECT_EQ(FilesIn(root / "capture" / "inf-store"),
              StoreFilesOfTheRun(root / "host" / "store", root / "host" / "pkg"));
    EXPECT_EQ(FilesIn(root / "capture" / "package"), FilesIn(root / "host" / "pkg"));

    for (const char* request : {"i|0|C:\\Drivers\\Pkg", "x|0|C:\\Drivers\\Pkg"}) {
      SCOPED_TRACE(request);
      FreshProcess fresh;
      sim::Machine original = machine;
      // A machine file lists what is plugged in; the generated machine only implies it.
      original.hardware = sim::PluggedHardware(original);
      const RunResult onMachine = RunOnMachine(original, {text::ToUtf16(request)});
      StartFreshProcess();
      sim::Machine replayed = captured;
      const RunResult onCapture = RunOnMachine(replayed, {text::ToUtf16(request)});
      EXPECT_EQ(onCapture.exit_code, onMachine.exit_code);
      EXPECT_EQ(onCapture.standard_output, onMachine.standard_output);
      EXPECT_EQ(sim::SerializeJournal(onCapture.journal), sim::SerializeJournal(onMachine.journal));
    }
    if (!::testing::Test::HasFailure()) RemoveScratch(root);
  }
}

// A machine read as the first generated one, with its folders on the host.
sim::Machine SmallMachine(const fs::path& host) {
  sim::Machine machine = property::GenerateMachine(3, property::GeneratorOptions{});
  machine.faults.clear();
  PutFoldersOnTheHost(machine, host);
  return machine;
}

// What a read found: the machine, and the files each captured folder would take from its mount,
// as one text. An ID list that could not be read stands as the device's fault, which the
// capture records: `whole` gives back what that device's list was.
std::string Found(const capture::LiveMachine& live, const capture::LiveMachine* whole = nullptr) {
  sim::Machine machine = live.machine;
  if (whole != nullptr) {
    for (sim::Device& device : machine.devices) {
      for (const sim::Device& read : whole->machine.devices) {
        if (read.instance_id != device.instance_id) continue;
        if (device.faults.hardware_ids_error && !read.faults.hardware_ids_error) {
          device.hardware_ids = read.hardware_ids;
          device.faults.hardware_ids_error.reset();
        }
        if (device.faults.compatible_ids_error && !read.faults.compatible_ids_error) {
          device.compatible_ids = read.compatible_ids;
          device.faults.compatible_ids_error.reset();
        }
      }
    }
    // The hardware a capture records is that of the nodes it read, lists included.
    machine.hardware.clear();
    machine.hardware = sim::PluggedHardware(machine);
  }
  std::set<std::string> files;
  for (const sim::CapturedFolder& folder : live.folders) {
    for (const sim::Mount& mount : live.machine.mounts) {
      if (mount.machine_folder != folder.machine_folder) continue;
      for (const auto& entry : fs::directory_iterator(mount.host_folder)) {
        if (!folder.wanted || folder.wanted(entry.path()))
          files.insert(folder.name + "/" + entry.path().filename().string());
      }
    }
  }
  std::string found = sim::SerializeMachine(machine);
  for (const std::string& file : files) found += file + "\n";
  return found;
}

// Every call the reader makes refused in turn (access denied, as Windows refuses a read): the
// reader goes on, closes everything it opened, and a capture that lacks anything says so.
TEST(LiveReader, EachRefusedCallIsNotedAndLeavesNothingOpen) {
  const fs::path root = Scratch("refusals");
  fs::remove_all(root);
  sim::Machine machine = SmallMachine(root / "host");
  const capture::LiveRequest request{u"", property::kPackageFolder};
  std::vector<std::string> calls;
  const sim::CallObserver previous = sim::SetCallObserver(
      [&](uint64_t, std::string_view call, std::u16string_view) { calls.emplace_back(call); });
  const capture::LiveMachine whole = Read(machine, request);
  sim::SetCallObserver(previous);
  ASSERT_GT(calls.size(), 20u);
  const std::string found = Found(whole);

  std::string silent;
  for (uint64_t n = 1; n <= calls.size(); ++n) {
    sim::Machine refusing = machine;
    sim::Fault fault;
    fault.call = "any";
    fault.nth = n;
    fault.error = port::ERROR_ACCESS_DENIED;
    refusing.faults.push_back(fault);
    const capture::LiveMachine live = Read(refusing, request);
    if (live.notes == whole.notes && Found(live, &whole) != found)
      silent += std::to_string(n) + " " + calls[n - 1] + "\n";
  }
  EXPECT_EQ(silent, "") << "refused calls whose loss no note tells";
  RemoveScratch(root);
}

// A store INF whose bytes are the package's, under another name than oemN.inf, is the copy the
// driver tool finds; its precompiled file goes with it whatever the case of its name. The
// system's own INF files and folders stay out.
TEST(LiveReader, StoreCopyOfThePackageGoesWithItsPrecompiledFile) {
  const fs::path root = Scratch("store-copy");
  fs::remove_all(root);
  const std::string modem = "[Version]\r\nClass=Modem\r\n";
  const std::map<std::string, std::string> store = {{"oem1.inf", "[Version]\r\nClass=Ports\r\n"},
                                                    {"oem1.PNF", "PNF"},
                                                    {"vxmdm.inf", modem},
                                                    {"VXMDM.pnf", "PNF"},
                                                    {"machine.inf", "[Version]\r\n"},
                                                    {"machine.PNF", "PNF"}};
  sim::Machine machine = sim::SampleMachine();
  machine.files.clear();
  for (const auto& [name, bytes] : store) {
    sim::File file;
    file.bytes = bytes;
    machine.files.emplace_back(std::u16string(kStore) + u"\\" + text::ToUtf16(name), file);
  }
  sim::File folder;
  folder.kind = sim::File::Kind::kDirectory;
  machine.files.emplace_back(std::u16string(kStore) + u"\\oem9.inf", folder);
  for (const char* name : {"vxmdm.inf", "vxser.inf"}) {
    sim::File file;
    file.bytes = name == std::string("vxmdm.inf") ? modem : "[Version]\r\nClass=Ports\r\n;\r\n";
    machine.files.emplace_back(
        std::u16string(property::kPackageFolder) + u"\\" + text::ToUtf16(name), file);
  }
  PutFoldersOnTheHost(machine, root / "host");

  const capture::LiveMachine live = Read(machine, {u"", property::kPackageFolder});
  EXPECT_EQ(Found(live).substr(sim::SerializeMachine(live.machine).size()),
            "inf-store/VXMDM.pnf\ninf-store/oem1.PNF\ninf-store/oem1.inf\ninf-store/vxmdm.inf\n"
            "package/vxmdm.inf\npackage/vxser.inf\n");

  // A run without a capture needs no file's bytes.
  std::vector<std::string> opened;
  const sim::CallObserver previous =
      sim::SetCallObserver([&](uint64_t, std::string_view call, std::u16string_view path) {
        if (call == "CreateFileW") opened.push_back(text::ToUtf8(path));
      });
  const capture::LiveMachine runOnly = Read(machine, {u"", property::kPackageFolder, false});
  sim::SetCallObserver(previous);
  EXPECT_EQ(opened, std::vector<std::string>{});
  EXPECT_EQ(sim::SerializeMachine(runOnly.machine), sim::SerializeMachine(live.machine));
  RemoveScratch(root);
}

// Values longer than the first buffer of their query are read again whole: a device's name
// and ID list, a registry text and list.
TEST(LiveReader, ValuesLongerThanTheFirstBufferAreReadWhole) {
  sim::Machine machine = sim::SampleMachine();
  machine.mounts.clear();
  const std::u16string longName(400, u'N');
  std::vector<std::u16string> manyIds;
  for (int i = 0; i < 40; ++i)
    manyIds.push_back(u"USB\\VID_3E8A&PID_90B1&REV_" + text::ToUtf16(std::to_string(1000 + i)));
  sim::Device& device = machine.devices.front();
  device.friendly_name = longName;
  device.hardware_ids = manyIds;
  const sim::RegistryKey values = {{kPowerManagementValues[0], std::u16string(100, u'T')},
                                   {kPowerManagementValues[1], manyIds}};
  machine.registry = {{u"HKLM\\" + std::u16string(kSerialServiceKey), values}};

  const capture::LiveMachine live = Read(machine, {});
  ASSERT_FALSE(live.machine.devices.empty());
  EXPECT_EQ(live.machine.devices.front().friendly_name, longName);
  EXPECT_EQ(live.machine.devices.front().hardware_ids, manyIds);
  ASSERT_EQ(live.machine.registry.size(), 1u);
  EXPECT_EQ(live.machine.registry.front().second, values);
}

}  // namespace
