/*
 * Drives cDeviceManager::Uninstall and DeleteRegValue on a simulated package machine and checks
 * the result, the printed and logged lines, the processes started and the registry values deleted.
 * PackageMachine builds the machine, a test adds faults or changes the tools, and RunUninstall
 * gathers everything observable into one UninstallRun. The expected order is the cleaner tool, the
 * memory block, five DPInst runs, the registry value and the re-enumeration. Two tables cover the
 * tools' exit codes and the arguments of DeleteRegValue. The journal grows with each run on a
 * machine, so it has to be cleared before a second one.
 */
#include "cleanup/uninstall.h"

#include <gtest/gtest.h>

#include <optional>

#include "devmgr/device_manager.h"
#include "devmgr/id_tables.h"
#include "diagnostics/diagnostics.h"
#include "platform/sim/machine.h"
#include "support/dpinst_result.h"
#include "support/encodings.h"
#include "support/faults.h"
#include "support/machine_files.h"
#include "support/sim_run.h"
#include "support/windows_codes.h"
#include "text/text.h"

namespace {

// A package folder with the INF files of one edition (all but the WinUSB one), the tools next to
// the program and the serial driver's service keys of the plain and one suffixed edition.
sim::Machine PackageMachine(const std::u16string& suffix = u"") {
  // The suffix goes between the INF's base name and its extension: "mer" turns vxser.inf into
  // vxsermer.inf. With no suffix the names are those of the plain edition.
  sim::Machine machine;
  machine.files.push_back({u"C:\\Drivers\\Pkg", FolderFile()});
  for (const char16_t* name : {u"vxser", u"vxmdm", u"vxwwan", u"vxfilter", u"vxnet", u"vxdbusb"})
    machine.files.push_back({u"C:\\Drivers\\Pkg\\" + std::u16string(name) + suffix + u".inf",
                             FileOf("[Version]\r\nSignature=\"$Windows NT$\"\r\n")});
  machine.files.push_back({u"C:\\Program Files\\Lodestar\\Vxdclr64.exe", ToolFile("cleaner")});
  machine.files.push_back({u"C:\\Program Files\\Lodestar\\dpinst64.exe", ToolFile("dpinst")});
  // Both service keys exist whatever the suffix, and both hold a second value beside the idle
  // time. A run that cleaned the wrong edition's key, or deleted more than the one value, would
  // therefore show up in the journal.
  for (const char16_t* service : {u"vxusbser", u"vxusbsermer"})
    machine.registry.push_back(
        {u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(service),
         {{u"VXDriverSelectiveSuspendIdleTime", uint32_t{10}},
          {u"VXDriverWaitWakeEnabled", uint32_t{1}}}});
  return machine;
}

// What one run left behind, copied out as UTF-8 so that a test can compare it with plain string
// literals.
struct UninstallRun {
  bool result = false;
  std::string standardOutput;
  std::vector<std::string> debugOutput;
  std::vector<std::string> processes;
  std::vector<std::string> deletedValues;
  int failedSteps = 0;  // counted for the run flow's exit code
};

// The defaults are the plain edition and the folder that PackageMachine fills. The process and
// value lists come from the machine's whole journal, not just from this run.
UninstallRun RunUninstall(sim::Machine& machine, const char16_t* edition = kEditionOemName,
                          const std::u16string& packageDir = u"C:\\Drivers\\Pkg") {
  UninstallRun run;
  // The count of failed steps is process-wide. It is cleared here so that earlier tests do not add
  // to it, and again after it has been read so that this run does not add to later ones.
  diag::ResetFailedSteps();
  {
    OutputCapture capture;
    // Declared before the manager, which is given its address, so that the logger is destroyed
    // after it.
    cDebugLogger logger;
    cDeviceManager manager(edition, &logger);
    sim::MachineScope scope(machine);
    run.result = manager.Uninstall(packageDir);
    // Has to be read inside the block, while the capture still exists; the journal belongs to the
    // machine and can be read afterwards.
    run.standardOutput = capture.StandardOutput();
  }
  run.failedSteps = diag::FailedSteps();
  diag::ResetFailedSteps();
  run.debugOutput = Utf8Lines(machine.journal.debug_output);
  for (const sim::ProcessRecord& process : machine.journal.processes)
    run.processes.push_back(text::ToUtf8(process.command_line));
  run.deletedValues = Utf8Lines(machine.journal.deleted_registry_values);
  return run;
}

// The command lines in the order the uninstall issues them, which is not the order in which
// PackageMachine lists the files. The vxnet and vxdbusb INFs are in the folder but are not passed
// to DPInst. For the suffix "mer" the first line is dpinst64.exe /U "C:\Drivers\Pkg\vxwwanmer.inf"
// /Q.
std::vector<std::string> DpinstRuns(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> runs;
  for (const char* name : {"vxwwan", "vxmdm", "vxser", "vxfilter", "android_winusb"})
    runs.push_back("dpinst64.exe /U \"" + folder + "\\" + name + suffix + ".inf\" /Q");
  return runs;
}

// The cleaner tool, then DPInst's five uninstalls.
std::vector<std::string> UninstallProcesses(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> processes = {"Vxdclr64.exe"};
  for (const std::string& dpinst : DpinstRuns(folder, suffix)) processes.push_back(dpinst);
  return processes;
}

// The one value the uninstall deletes: the serial driver's idle time.
const std::vector<std::string> kSerialIdleTimeValue = {
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbser\\VXDriverSelectiveSuspendIdleTime"};

// The whole tree, re-enumerated once from its root at the end.
const std::vector<uint32_t> kRootReenumerated = {sim::kRootDevinst};

// The block the uninstall reserves before its DPInst runs.
constexpr uint64_t kPnpUtilBlockBytes = 1 << 20;

TEST(Uninstall, CleanerThenFiveDpinstRunsThenTheRegistryValue) {
  sim::Machine machine = PackageMachine();
  // The folder is given with blanks around it and a trailing backslash; the expected command lines
  // show that neither reaches DPInst.
  const UninstallRun run = RunUninstall(machine, kEditionOemName, u"  C:\\Drivers\\Pkg\\ ");
  EXPECT_TRUE(run.result);
  // The WinUSB INF is passed although it is missing.
  EXPECT_EQ(run.processes, UninstallProcesses("C:\\Drivers\\Pkg", ""));
  EXPECT_EQ(run.deletedValues, kSerialIdleTimeValue);
  EXPECT_EQ(machine.journal.reenumerations, kRootReenumerated);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_TRUE(run.debugOutput.empty());
  // The block is released by the end of the run, so the global pointer is null again.
  EXPECT_EQ(gPnpUtilFileDataRaw, nullptr);
}

TEST(Uninstall, SuffixedEditionCleansOnlyItsOwnService) {
  sim::Machine machine = PackageMachine(u"mer");
  // This edition name selects the suffix "mer", both for the INF names and for the service key;
  // the plain edition's key on the same machine keeps its value.
  const UninstallRun run = RunUninstall(machine, u"Meridan Mobile");
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.processes, UninstallProcesses("C:\\Drivers\\Pkg", "mer"));
  EXPECT_EQ(run.deletedValues,
            std::vector<std::string>{"HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbsermer\\"
                                     "VXDriverSelectiveSuspendIdleTime"});
}

TEST(Uninstall, SecondRunReportsTheMissingValueAndSucceeds) {
  sim::Machine machine = PackageMachine();
  ASSERT_TRUE(RunUninstall(machine).result);
  // Drops the first run's records, or its processes would be counted with the second run's. The
  // registry is left as it is, so the idle time is already gone.
  machine.journal = {};
  const UninstallRun again = RunUninstall(machine);
  EXPECT_TRUE(again.result);
  // Code 2 is ERROR_FILE_NOT_FOUND: a value that is already missing is logged but does not fail
  // the uninstall.
  EXPECT_EQ(again.debugOutput,
            std::vector<std::string>{"RegDeleteKey( VXDriverSelectiveSuspendIdleTime ) = 2"});
  EXPECT_EQ(again.processes, UninstallProcesses("C:\\Drivers\\Pkg", ""));
}

TEST(Uninstall, MissingRequiredInfTouchesNothing) {
  sim::Machine machine = PackageMachine();
  // This folder is not on the machine. The serial INF is the one reported, and the search ends
  // there with a single line. Even the cleaner tool is not started, so the INF check has to stay
  // ahead of all changes.
  const UninstallRun run = RunUninstall(machine, kEditionOemName, u"C:\\Drivers\\Elsewhere");
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.debugOutput, std::vector<std::string>{"Unable to locate serial INF file"});
  EXPECT_TRUE(run.processes.empty());
  EXPECT_TRUE(run.deletedValues.empty());
  EXPECT_TRUE(machine.journal.reenumerations.empty());
}

TEST(Uninstall, NoMemoryForTheBlockStopsAfterTheCleanerTool) {
  sim::Machine machine = PackageMachine();
  // The fault is set up with the block's size, 1 << 20 or 1048576 bytes, so it has to change
  // together with the size that the uninstall reserves.
  machine.faults.push_back(AllocFault(kPnpUtilBlockBytes));
  const UninstallRun run = RunUninstall(machine);
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.standardOutput,
            "error: no memory for gPnpUtilFileDataRaw\n"
            "Error: malloc( gPnpUtilFileDataRaw, 1048576 bytes ) failure [0x00000008]\n");
  // The cleaner tool runs before the block is reserved, so this failure comes too late to leave
  // the machine untouched; the steps after it are all skipped.
  EXPECT_EQ(run.processes, std::vector<std::string>{"Vxdclr64.exe"});
  EXPECT_TRUE(run.deletedValues.empty());
  EXPECT_TRUE(machine.journal.reenumerations.empty());
  EXPECT_EQ(gPnpUtilFileDataRaw, nullptr);
}

// A tool that cannot be started fails the removal; the sequence still runs to its end.
TEST(Uninstall, ToolsThatCannotStartFailTheRemovalAfterTheWholeSequence) {
  sim::Machine machine = PackageMachine();
  // ERROR_ELEVATION_REQUIRED is 740, the 0x2E4 in the expected lines.
  machine.faults.push_back(CallFault("CreateProcessW", port::ERROR_ELEVATION_REQUIRED));
  const UninstallRun run = RunUninstall(machine);
  EXPECT_FALSE(run.result);
  EXPECT_TRUE(run.processes.empty());
  EXPECT_EQ(run.deletedValues, kSerialIdleTimeValue);
  EXPECT_EQ(machine.journal.reenumerations, kRootReenumerated);
  std::vector<std::string> expected = {
      "CreateProcess( C:\\Program Files\\Lodestar\\Vxdclr64.exe ) failure [0x000002E4]"};
  // One line for each of the five INF files: a failed start does not cut the remaining DPInst runs
  // short.
  expected.insert(
      expected.end(), 5,
      "CreateProcess( C:\\Program Files\\Lodestar\\dpinst64.exe ) failure [0x000002E4]");
  EXPECT_EQ(run.debugOutput, expected);
  // The same lines on standard output, each a step that did not happen.
  std::string printed;
  for (const std::string& line : expected) printed += "Error: " + line + "\n";
  EXPECT_EQ(run.standardOutput, printed);
  // One failed start of the cleaner tool and five of DPInst.
  EXPECT_EQ(run.failedSteps, 6);
  EXPECT_EQ(gPnpUtilFileDataRaw, nullptr);
}

// One row of the table: the state of the two tools, and what the uninstall makes of it.
struct ToolCase {
  const char* name;
  bool cleanerPresent;
  // Has no effect when cleanerPresent is false, as there is then no file to carry it.
  uint32_t cleanerExit;
  std::optional<uint32_t> dpinstExit;  // absent: DPInst is missing
  bool result;
  // Expected debug output. It differs from the printed lines where something is shown on standard
  // output only, such as the cleaner tool's exit code.
  std::vector<std::string> log;
  std::vector<std::string> printed;  // standard output, line by line
};

// Ends each line with a newline; an empty list gives an empty text, which is how a row says that
// nothing is printed.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class UninstallToolTable : public testing::TestWithParam<ToolCase> {};

// The removal fails when the cleaner tool or DPInst could not be started, or when DPInst reports a
// failure for one of the three required INF files; for the two optional ones (passed on even when
// missing) it is shown, as is a cleaner tool's code other than 0, and not judged.
TEST_P(UninstallToolTable, ResultFollowsTheTools) {
  const ToolCase& c = GetParam();
  sim::Machine machine = PackageMachine();
  // A missing tool is modelled by taking its file off the machine, so the start fails with code 2,
  // as the rows for missing tools expect.
  std::erase_if(machine.files, [&](const auto& file) {
    return (!c.cleanerPresent && file.first.ends_with(u"Vxdclr64.exe")) ||
           (!c.dpinstExit && file.first.ends_with(u"dpinst64.exe"));
  });
  for (auto& [path, file] : machine.files) {
    if (path.ends_with(u"Vxdclr64.exe")) file.exit_code = c.cleanerExit;
    // Reading the optional is valid only because the erase above has removed dpinst64.exe whenever
    // dpinstExit is empty; the two steps must stay in this order.
    if (path.ends_with(u"dpinst64.exe")) file.exit_code = *c.dpinstExit;
  }
  const UninstallRun run = RunUninstall(machine);
  EXPECT_EQ(run.result, c.result);
  EXPECT_EQ(run.debugOutput, c.log);
  EXPECT_EQ(run.standardOutput, Lines(c.printed));
  // The failed steps have to agree with the result in both directions. In the restart row five
  // lines are printed, yet none may count as a failure.
  EXPECT_EQ(run.failedSteps > 0, !c.result);
  // Expected in every row: whatever the tools do, the registry value is deleted and the tree
  // re-enumerated.
  EXPECT_EQ(run.deletedValues, kSerialIdleTimeValue);
  EXPECT_EQ(machine.journal.reenumerations, kRootReenumerated);
}

const std::string kCleaner = "C:\\Program Files\\Lodestar\\Vxdclr64.exe";
const std::string kDpinst = "C:\\Program Files\\Lodestar\\dpinst64.exe";
// Built from the paths above, which must stay defined first, since these strings are initialised
// from top to bottom.
const std::string kCleanerMissing = "CreateProcess( " + kCleaner + " ) failure [0x00000002]";
const std::string kDpinstMissing = "CreateProcess( " + kDpinst + " ) failure [0x00000002]";
const std::string kRestart = kDpinst + ": Windows must be restarted to finish [0x40000000]";
// The line for a required INF. It is logged as it stands and printed with "Error: " in front. The
// code is the one the table sets through kDpinstOnePackageFailed.
std::string NotUninstalled(const char* inf) {
  return kDpinst + ": C:\\Drivers\\Pkg\\" + inf + " was not uninstalled [0x80010000]";
}
// The line for an optional INF. It goes to standard output alone, without "Error: ", and is absent
// from the expected log.
std::string OptionalNotUninstalled(const char* inf) {
  return kDpinst + ": C:\\Drivers\\Pkg\\" + inf + " was not uninstalled (optional) [0x80010000]";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, UninstallToolTable,
    testing::Values(
        //       name                             cleaner its exit code                      DPInst's (none: missing) result log
        ToolCase{"AllRan",                        true,  0,                                  DpinstCounts(0, 0, 1),   true,  {}, {}},
        ToolCase{"CleanerExitCodeIsShownNotJudged", true, win_codes::STATUS_ACCESS_VIOLATION, 0,                      true,  {},
                 {kCleaner + " ended with exit code 0xC0000005"}},
        ToolCase{"RestartBitIsNoFailure",         true,  0,                                  kDpinstNeedsRestart,     true,
                 std::vector<std::string>(5, kRestart), std::vector<std::string>(5, kRestart)},
        ToolCase{"CleanerMissing",                false, 0,                                  0,                       false, {kCleanerMissing},
                 {"Error: " + kCleanerMissing}},
        ToolCase{"DpinstMissing",                 true,  0,                                  std::nullopt,            false, std::vector<std::string>(5, kDpinstMissing),
                 std::vector<std::string>(5, "Error: " + kDpinstMissing)},
        ToolCase{"DpinstFailureFailsTheRequiredInfsOnly", true, 0,                           kDpinstOnePackageFailed, false,
                 {NotUninstalled("vxwwan.inf"), NotUninstalled("vxmdm.inf"), NotUninstalled("vxser.inf")},
                 {"Error: " + NotUninstalled("vxwwan.inf"), "Error: " + NotUninstalled("vxmdm.inf"),
                  "Error: " + NotUninstalled("vxser.inf"), OptionalNotUninstalled("vxfilter.inf"),
                  OptionalNotUninstalled("android_winusb.inf")}}),
    [](const auto& info) { return info.param.name; });
// clang-format on

struct DeleteCase {
  const char* name;
  // Relative to HKLM, without the root's name; the log repeats it in this form, while the
  // journal's paths start with HKLM.
  const char16_t* subKey;
  const char16_t* valueName;
  std::vector<std::string> log;
  std::vector<std::string> deleted;
};

// Calls DeleteRegValue directly, without a device manager, so bad arguments can be tried that the
// uninstall tests do not produce.
class DeleteRegValueTable : public testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteRegValueTable, LogsWhatFails) {
  const DeleteCase& c = GetParam();
  sim::Machine machine = PackageMachine();
  {
    cDebugLogger logger;
    sim::MachineScope scope(machine);
    DeleteRegValue(c.subKey, c.valueName, &logger);
  }
  // A successful deletion logs nothing, so an empty log together with one deleted path is the mark
  // of success.
  EXPECT_EQ(Utf8Lines(machine.journal.debug_output), c.log);
  EXPECT_EQ(Utf8Lines(machine.journal.deleted_registry_values), c.deleted);
}

// A null key and an empty one are turned down with the same line, before any registry call is
// logged.
const std::string kBadArgument = "Invalid argument passed to DeleteRegValue()";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteRegValueTable,
    testing::Values(
        //         name            key below HKLM                                      value                       log             deleted
        DeleteCase{"NullKey",      nullptr,                                            u"X",                       {kBadArgument}, {}},
        DeleteCase{"EmptyKey",     u"",                                                u"X",                       {kBadArgument}, {}},
        DeleteCase{"MissingKey",   u"SYSTEM\\CurrentControlSet\\Services\\vxusbserxy", u"VXDriverWaitWakeEnabled", {"RegOpenKeyEx( SYSTEM\\CurrentControlSet\\Services\\vxusbserxy ) = 2"}, {}},
        DeleteCase{"MissingValue", u"SYSTEM\\CurrentControlSet\\Services\\vxusbser",   u"NoSuchValue",             {"RegDeleteKey( NoSuchValue ) = 2"}, {}},
        DeleteCase{"Deleted",      u"SYSTEM\\CurrentControlSet\\Services\\vxusbser",   u"VXDriverWaitWakeEnabled", {}, {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbser\\VXDriverWaitWakeEnabled"}}),
    [](const auto& info) { return info.param.name; });
// clang-format on

}  // namespace
