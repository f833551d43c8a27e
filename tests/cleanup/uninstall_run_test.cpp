// Removal runs of the whole program on the sample machine: the package's devices, the tools,
// the registry value and the re-enumeration, then a second run on the machine the first left.
#include <gtest/gtest.h>

#include "platform/sim/machine_file.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

// Turns the journal's UTF-16 strings into UTF-8, so that they can be compared with plain string
// literals.
std::vector<std::string> Utf8(const std::vector<std::u16string>& lines) {
  std::vector<std::string> out;
  for (const std::u16string& line : lines) out.push_back(text::ToUtf8(line));
  return out;
}

// Keeps the order in which the processes were started; the tests compare the whole list, so the
// order of the tools is checked too.
std::vector<std::string> CommandLines(const sim::Journal& journal) {
  std::vector<std::string> out;
  for (const sim::ProcessRecord& process : journal.processes)
    out.push_back(text::ToUtf8(process.command_line));
  return out;
}

// The last field is the package folder, the same one that appears in the DPInst command lines
// below.
const std::vector<std::u16string> kRemoveRequest = {u"x|0|C:\\Drivers\\Pkg"};
// All that a removal prints to standard output, whether it succeeds or a tool cannot be started;
// the other messages go to the debug output.
const std::string kEditionLine = "<rlb>oemName=Halvora\n";

// The cleaner tool must stay first: the test with the misplaced cleaner skips exactly one entry to
// get the DPInst runs. The WinUSB INF comes last.
const std::vector<std::string> kToolRuns = {
    "Vxdclr64.exe",
    "dpinst64.exe /U \"C:\\Drivers\\Pkg\\vxwwan.inf\" /Q",
    "dpinst64.exe /U \"C:\\Drivers\\Pkg\\vxmdm.inf\" /Q",
    "dpinst64.exe /U \"C:\\Drivers\\Pkg\\vxser.inf\" /Q",
    "dpinst64.exe /U \"C:\\Drivers\\Pkg\\vxfilter.inf\" /Q",
    "dpinst64.exe /U \"C:\\Drivers\\Pkg\\android_winusb.inf\" /Q",
};

TEST(RemovalRun, SampleMachineEndToEnd) {
  sim::Machine machine = SampleMachine();
  const RunResult run = RunOnMachine(machine, kRemoveRequest);

  EXPECT_EQ(run.exit_code, kExitSuccess);
  EXPECT_EQ(run.standard_output, kEditionLine);
  // Network adapters, modems, COM ports, USB devices; each class in handle order. Devices that
  // are not attached go too; a device already removed under an earlier class fails to open.
  EXPECT_EQ(run.debug_output, (std::vector<std::string>{
                                  "Removing USB\\VID_3E8A&PID_90B1&MI_00\\6&2C1D0E7&0&0000",
                                  "Removing USB\\VID_3E8A&PID_90B1&MI_01\\6&2C1D0E7&0&0001",
                                  "Removing USB\\VID_6B1D&PID_1001\\TS0000A17C",
                                  "Removing USB\\VID_3E8A&PID_9008\\5&9A8B7C6&0&1",
                                  "Removing USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002",
                                  "Removing USB\\VID_3E8A&PID_90B1&MI_03\\6&2C1D0E7&0&0003",
                                  "Removing USB\\VID_3E8A&PID_9003&MI_02\\6&1A0B3C4&0&0002",
                                  "Removing USB\\VID_3E8A&PID_90B1\\0123456789ABCDEF",
                                  "Removing USB\\VID_6B1D&PID_1001\\TS0000A17C",
                                  "SetupDiOpenDeviceInfo() failure [0xE000020B]",
                                  "Removing USB\\VID_3E8A&PID_9003\\5&3B7C1D2&0&2",
                                  "Removing USB\\VID_3E8A&PID_90B2\\FEDCBA9876543210",
                                  "Removing USB\\VID_3E8A&PID_9008\\5&9A8B7C6&0&1",
                                  "SetupDiOpenDeviceInfo() failure [0xE000020B]",
                              }));
  EXPECT_EQ(CommandLines(run.journal), kToolRuns);
  EXPECT_EQ(Utf8(run.journal.deleted_registry_values),
            std::vector<std::string>{"HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbser\\"
                                     "VXDriverSelectiveSuspendIdleTime"});
  EXPECT_EQ(run.journal.reenumerations, std::vector<uint32_t>{sim::kRootDevinst});
  // DPInst took the store copy of the modem INF (same bytes as the package's) off.
  EXPECT_EQ(Utf8(run.journal.deleted_files),
            (std::vector<std::string>{"C:\\Windows\\Inf\\oem9.inf", "C:\\Windows\\Inf\\oem9.PNF"}));

  std::vector<std::string> remaining;
  for (const sim::Device& device : machine.devices)
    remaining.push_back(text::ToUtf8(device.instance_id));
  EXPECT_EQ(remaining, (std::vector<std::string>{
                           "PCI\\VEN_1D7A&DEV_3A10&SUBSYS_00211D7A&REV_10\\3&11583659&0&A0",
                           "USB\\ROOT_HUB30\\4&2A4B3D1E&0&0",
                           "USB\\VID_2E1F&PID_0610\\5&1C2F3A&0&3",
                           "USB\\VID_3E8A&PID_7000\\DC0011223344",
                           "USB\\VID_2A7C&PID_0102\\5&1F00AA&0&4",
                           "HID\\VID_2A7C&PID_0102\\6&2E7F1A0&0&0000",
                           "USB\\VID_4D19&PID_0C45\\SN2203117",
                           "SCSI\\DISK&VEN_NVME&PROD_NV3200\\5&1B2C3D4E&0&000000",
                           // Still plugged in: the re-enumeration at the end brings them back.
                           "USB\\VID_6B1D&PID_1001\\TS0000A17C",
                           "USB\\VID_3E8A&PID_90B1\\0123456789ABCDEF",
                           "USB\\VID_3E8A&PID_90B1&MI_00\\6&2C1D0E7&0&0000",
                           "USB\\VID_3E8A&PID_90B1&MI_01\\6&2C1D0E7&0&0001",
                           "USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002",
                           "USB\\VID_3E8A&PID_90B1&MI_03\\6&2C1D0E7&0&0003",
                       }));
  EXPECT_EQ(run.journal.redetected_nodes.size(), 6u);
}

TEST(RemovalRun, SecondRunOnTheSavedMachineReportsTheMissingValue) {
  sim::Machine first = SampleMachine();
  ASSERT_EQ(RunOnMachine(first, kRemoveRequest).exit_code, kExitSuccess);
  // As `--save` leaves it for the next run.
  sim::Machine saved = MachineFromJson(sim::SerializeMachine(first));

  const RunResult again = RunOnMachine(saved, kRemoveRequest);
  EXPECT_EQ(again.exit_code, kExitSuccess);
  EXPECT_EQ(again.standard_output, kEditionLine);
  // The modem came back after the first run: the nodes that still carry one of the four classes
  // (the COM port bound to the stale oem3.inf, and the USB devices) go again.
  EXPECT_EQ(again.debug_output,
            (std::vector<std::string>{"Removing USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002",
                                      "Removing USB\\VID_6B1D&PID_1001\\TS0000A17C",
                                      "Removing USB\\VID_3E8A&PID_90B1\\0123456789ABCDEF",
                                      "RegDeleteKey( VXDriverSelectiveSuspendIdleTime ) = 2"}));
  EXPECT_EQ(CommandLines(again.journal), kToolRuns);
  EXPECT_EQ(again.journal.removed_devices.size(), 3u);
  EXPECT_TRUE(again.journal.deleted_registry_values.empty());
}

TEST(RemovalRun, PackageWithoutModemInfRemovesDevicesButFails) {
  sim::Machine machine = SampleMachine();
  // Takes out just the modem INF; the other package files stay, so the message below can only come
  // from this one.
  std::erase_if(machine.files,
                [](const auto& file) { return file.first == u"C:\\Drivers\\Pkg\\vxmdm.inf"; });
  const RunResult run = RunOnMachine(machine, kRemoveRequest);
  EXPECT_EQ(run.exit_code, kExitFailure);
  // This is the last message, and the run ends there. Device removal comes before the check of the
  // package, so the devices are already gone, while no tool has started and the registry value is
  // still in place.
  EXPECT_EQ(run.debug_output.back(), "Unable to locate modem INF file");
  EXPECT_FALSE(run.journal.removed_devices.empty());
  EXPECT_TRUE(run.journal.processes.empty());
  EXPECT_TRUE(run.journal.deleted_registry_values.empty());
}

// The maker's cleaner tool only in the current folder (Downloads) and in a folder of the PATH:
// neither copy is started, and the removal, which goes on to its end, exits with 1.
TEST(RemovalRun, CleanerToolOutsideTheProgramsFolderFailsTheRemoval) {
  sim::Machine good = SampleMachine();
  const RunResult goodRun = RunOnMachine(good, kRemoveRequest);

  sim::Machine machine = SampleMachine();
  machine.system.current_dir = u"C:\\Users\\Admin\\Downloads";
  machine.system.path.push_back(u"C:\\Users\\Admin\\bin");
  sim::File cleaner;
  for (auto& [path, file] : machine.files) {
    if (path.ends_with(u"Vxdclr64.exe")) {
      path = u"C:\\Users\\Admin\\Downloads\\Vxdclr64.exe";
      cleaner = file;
    }
  }
  machine.files.push_back({u"C:\\Users\\Admin\\bin\\Vxdclr64.exe", cleaner});
  const RunResult run = RunOnMachine(machine, kRemoveRequest);

  EXPECT_EQ(run.exit_code, kExitFailure);
  EXPECT_EQ(run.standard_output,
            kEditionLine +
                "Error: CreateProcess( C:\\Program Files\\Lodestar\\Vxdclr64.exe ) failure "
                "[0x00000002]\n");
  std::vector<std::string> debug = goodRun.debug_output;
  debug.push_back(
      "CreateProcess( C:\\Program Files\\Lodestar\\Vxdclr64.exe ) failure [0x00000002]");
  EXPECT_EQ(run.debug_output, debug);
  EXPECT_EQ(CommandLines(run.journal),
            std::vector<std::string>(kToolRuns.begin() + 1, kToolRuns.end()));
  for (const sim::ProcessRecord& process : run.journal.processes)
    EXPECT_EQ(process.application, u"C:\\Program Files\\Lodestar\\dpinst64.exe");
  EXPECT_EQ(run.journal.deleted_registry_values, goodRun.journal.deleted_registry_values);
  EXPECT_EQ(run.journal.reenumerations, goodRun.journal.reenumerations);
}

}  // namespace
