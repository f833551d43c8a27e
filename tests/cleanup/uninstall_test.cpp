#include "cleanup/uninstall.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/diagnostics.h"
#include "app/text.h"
#include "devmgr/device_manager.h"
#include "devmgr/id_tables.h"
#include "platform/sim/machine.h"
#include "support/sim_run.h"

namespace {

std::vector<std::string> Utf8(const std::vector<std::u16string>& lines) {
  std::vector<std::string> out;
  for (const std::u16string& line : lines) out.push_back(text::ToUtf8(line));
  return out;
}

sim::Fault CallFault(std::string call, uint32_t error) {
  sim::Fault fault;
  fault.call = std::move(call);
  fault.error = error;
  return fault;
}

sim::File Tool(const char* kind) {
  sim::File file;
  file.kind = sim::File::Kind::kTool;
  file.tool = kind;
  return file;
}

sim::File Text(std::string bytes) {
  sim::File file;
  file.bytes = std::move(bytes);
  return file;
}

// A package folder with the INF files of one edition (all but the WinUSB one), the tools next to
// the program and the serial driver's service keys of the plain and one suffixed edition.
sim::Machine PackageMachine(const std::u16string& suffix = u"") {
  sim::Machine machine;
  sim::File folder;
  folder.kind = sim::File::Kind::kDirectory;
  machine.files.push_back({u"C:\\Drivers\\Pkg", folder});
  for (const char16_t* name : {u"vxser", u"vxmdm", u"vxwwan", u"vxfilter", u"vxnet", u"vxdbusb"})
    machine.files.push_back({u"C:\\Drivers\\Pkg\\" + std::u16string(name) + suffix + u".inf",
                             Text("[Version]\r\nSignature=\"$Windows NT$\"\r\n")});
  machine.files.push_back({u"C:\\Program Files\\Lodestar\\Vxdclr64.exe", Tool("cleaner")});
  machine.files.push_back({u"C:\\Program Files\\Lodestar\\dpinst64.exe", Tool("dpinst")});
  for (const char16_t* service : {u"vxusbser", u"vxusbsermer"})
    machine.registry.push_back(
        {u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(service),
         {{u"VXDriverSelectiveSuspendIdleTime", uint32_t{10}},
          {u"VXDriverWaitWakeEnabled", uint32_t{1}}}});
  return machine;
}

struct UninstallRun {
  bool result = false;
  std::string standardOutput;
  std::vector<std::string> debugOutput;
  std::vector<std::string> processes;
  std::vector<std::string> deletedValues;
};

UninstallRun RunUninstall(sim::Machine& machine, const char16_t* edition = kEditionOemName,
                          const std::u16string& packageDir = u"C:\\Drivers\\Pkg") {
  UninstallRun run;
  {
    OutputCapture capture;
    cDebugLogger logger;
    cDeviceManager manager(edition, &logger);
    sim::MachineScope scope(machine);
    run.result = manager.Uninstall(packageDir);
    run.standardOutput = capture.StandardOutput();
  }
  run.debugOutput = Utf8(machine.journal.debug_output);
  for (const sim::ProcessRecord& process : machine.journal.processes)
    run.processes.push_back(text::ToUtf8(process.command_line));
  run.deletedValues = Utf8(machine.journal.deleted_registry_values);
  return run;
}

std::vector<std::string> DpinstRuns(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> runs;
  for (const char* name : {"vxwwan", "vxmdm", "vxser", "vxfilter", "android_winusb"})
    runs.push_back("dpinst64.exe /U \"" + folder + "\\" + name + suffix + ".inf\" /Q");
  return runs;
}

TEST(Uninstall, CleanerThenFiveDpinstRunsThenTheRegistryValue) {
  sim::Machine machine = PackageMachine();
  const UninstallRun run = RunUninstall(machine, kEditionOemName, u"  C:\\Drivers\\Pkg\\ ");
  EXPECT_TRUE(run.result);
  std::vector<std::string> expected = {"Vxdclr64.exe"};
  for (const std::string& dpinst : DpinstRuns("C:\\Drivers\\Pkg", "")) expected.push_back(dpinst);
  EXPECT_EQ(run.processes, expected);  // the WinUSB INF is passed although it is missing
  EXPECT_EQ(run.deletedValues,
            std::vector<std::string>{"HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbser\\"
                                     "VXDriverSelectiveSuspendIdleTime"});
  EXPECT_EQ(machine.journal.reenumerations.size(), 1u);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_TRUE(run.debugOutput.empty());
  EXPECT_EQ(gPnpUtilFileDataRaw, nullptr);
}

TEST(Uninstall, SuffixedEditionCleansOnlyItsOwnService) {
  sim::Machine machine = PackageMachine(u"mer");
  const UninstallRun run = RunUninstall(machine, u"Meridan Mobile");
  EXPECT_TRUE(run.result);
  ASSERT_EQ(run.processes.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(run.processes.begin() + 1, run.processes.end()),
            DpinstRuns("C:\\Drivers\\Pkg", "mer"));
  EXPECT_EQ(run.deletedValues,
            std::vector<std::string>{"HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbsermer\\"
                                     "VXDriverSelectiveSuspendIdleTime"});
}

TEST(Uninstall, SecondRunReportsTheMissingValueAndSucceeds) {
  sim::Machine machine = PackageMachine();
  ASSERT_TRUE(RunUninstall(machine).result);
  machine.journal = {};
  const UninstallRun again = RunUninstall(machine);
  EXPECT_TRUE(again.result);
  EXPECT_EQ(again.debugOutput,
            std::vector<std::string>{"RegDeleteKey( VXDriverSelectiveSuspendIdleTime ) = 2"});
  EXPECT_EQ(again.processes.size(), 6u);
}

TEST(Uninstall, MissingRequiredInfTouchesNothing) {
  sim::Machine machine = PackageMachine();
  const UninstallRun run = RunUninstall(machine, kEditionOemName, u"C:\\Drivers\\Elsewhere");
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.debugOutput, std::vector<std::string>{"Unable to locate serial INF file"});
  EXPECT_TRUE(run.processes.empty());
  EXPECT_TRUE(run.deletedValues.empty());
  EXPECT_TRUE(machine.journal.reenumerations.empty());
}

TEST(Uninstall, NoMemoryForTheBlockStopsAfterTheCleanerTool) {
  sim::Machine machine = PackageMachine();
  sim::Fault noBlock = CallFault("alloc", 0);
  noBlock.bytes = 1048576;
  machine.faults.push_back(noBlock);
  const UninstallRun run = RunUninstall(machine);
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.standardOutput, "error: no memory for gPnpUtilFileDataRaw\n");
  EXPECT_EQ(run.processes, std::vector<std::string>{"Vxdclr64.exe"});
  EXPECT_TRUE(run.deletedValues.empty());
  EXPECT_TRUE(machine.journal.reenumerations.empty());
  EXPECT_EQ(gPnpUtilFileDataRaw, nullptr);
}

// A tool that cannot be started fails the removal; the sequence still runs to its end.
TEST(Uninstall, ToolsThatCannotStartFailTheRemovalAfterTheWholeSequence) {
  sim::Machine machine = PackageMachine();
  machine.faults.push_back(CallFault("CreateProcessW", 740));
  const UninstallRun run = RunUninstall(machine);
  EXPECT_FALSE(run.result);
  EXPECT_TRUE(run.processes.empty());
  EXPECT_EQ(run.deletedValues.size(), 1u);
  EXPECT_EQ(machine.journal.reenumerations.size(), 1u);
  EXPECT_EQ(run.standardOutput, "");
  std::vector<std::string> expected = {
      "CreateProcess( C:\\Program Files\\Lodestar\\Vxdclr64.exe ) failure [0x000002E4]"};
  expected.insert(
      expected.end(), 5,
      "CreateProcess( C:\\Program Files\\Lodestar\\dpinst64.exe ) failure [0x000002E4]");
  EXPECT_EQ(run.debugOutput, expected);
  EXPECT_EQ(gPnpUtilFileDataRaw, nullptr);
}

struct ToolCase {
  const char* name;
  bool cleanerPresent;
  uint32_t cleanerExit;
  std::optional<uint32_t> dpinstExit;  // absent: DPInst is missing
  bool result;
  std::vector<std::string> log;
};

class UninstallToolTable : public testing::TestWithParam<ToolCase> {};

// The removal fails when the cleaner tool or DPInst could not be started; neither tool's result is
// looked at (two of DPInst's five INF files are optional and passed on even when missing).
TEST_P(UninstallToolTable, ResultFollowsTheTools) {
  const ToolCase& c = GetParam();
  sim::Machine machine = PackageMachine();
  std::erase_if(machine.files, [&](const auto& file) {
    return (!c.cleanerPresent && file.first.ends_with(u"Vxdclr64.exe")) ||
           (!c.dpinstExit && file.first.ends_with(u"dpinst64.exe"));
  });
  for (auto& [path, file] : machine.files) {
    if (path.ends_with(u"Vxdclr64.exe")) file.exit_code = c.cleanerExit;
    if (path.ends_with(u"dpinst64.exe")) file.exit_code = *c.dpinstExit;
  }
  const UninstallRun run = RunUninstall(machine);
  EXPECT_EQ(run.result, c.result);
  EXPECT_EQ(run.debugOutput, c.log);
  EXPECT_EQ(run.deletedValues.size(), 1u);
  EXPECT_EQ(machine.journal.reenumerations.size(), 1u);
}

const std::string kDpinstPath = "C:\\Program Files\\Lodestar\\dpinst64.exe";

INSTANTIATE_TEST_SUITE_P(
    Cases, UninstallToolTable,
    testing::Values(ToolCase{"AllRan", true, 0, 0x00000001, true, {}},
                    ToolCase{"CleanerExitCodeIsNotLookedAt", true, 0xC0000005, 0, true, {}},
                    ToolCase{"RestartBitIsNoFailure", true, 0, 0x40000000, true, {}},
                    ToolCase{"CleanerMissing",
                             false,
                             0,
                             0,
                             false,
                             {"CreateProcess( C:\\Program Files\\Lodestar\\Vxdclr64.exe ) failure "
                              "[0x00000002]"}},
                    ToolCase{"DpinstMissing", true, 0, std::nullopt, false,
                             std::vector<std::string>(5, "CreateProcess( " + kDpinstPath +
                                                             " ) failure [0x00000002]")},
                    ToolCase{"DpinstFailureBitIsNotLookedAt", true, 0, 0x80010000, true, {}}),
    [](const auto& info) { return info.param.name; });

struct DeleteCase {
  const char* name;
  const char16_t* subKey;
  const char16_t* valueName;
  std::vector<std::string> log;
  std::vector<std::string> deleted;
};

class DeleteRegValueTable : public testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteRegValueTable, LogsWhatFails) {
  const DeleteCase& c = GetParam();
  sim::Machine machine = PackageMachine();
  {
    cDebugLogger logger;
    sim::MachineScope scope(machine);
    DeleteRegValue(c.subKey, c.valueName, &logger);
  }
  EXPECT_EQ(Utf8(machine.journal.debug_output), c.log);
  EXPECT_EQ(Utf8(machine.journal.deleted_registry_values), c.deleted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteRegValueTable,
    testing::Values(
        DeleteCase{"NullKey", nullptr, u"X", {"Invalid argument passed to DeleteRegValue()"}, {}},
        DeleteCase{"EmptyKey", u"", u"X", {"Invalid argument passed to DeleteRegValue()"}, {}},
        DeleteCase{"MissingKey",
                   u"SYSTEM\\CurrentControlSet\\Services\\vxusbserxy",
                   u"VXDriverWaitWakeEnabled",
                   {"RegOpenKeyEx( SYSTEM\\CurrentControlSet\\Services\\vxusbserxy ) = 2"},
                   {}},
        DeleteCase{"MissingValue",
                   u"SYSTEM\\CurrentControlSet\\Services\\vxusbser",
                   u"NoSuchValue",
                   {"RegDeleteKey( NoSuchValue ) = 2"},
                   {}},
        DeleteCase{"Deleted",
                   u"SYSTEM\\CurrentControlSet\\Services\\vxusbser",
                   u"VXDriverWaitWakeEnabled",
                   {},
                   {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbser\\"
                    "VXDriverWaitWakeEnabled"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
