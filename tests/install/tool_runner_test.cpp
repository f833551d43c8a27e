#include "install/tool_runner.h"

#include <gtest/gtest.h>

#include "diagnostics/diagnostics.h"
#include "platform/sim/machine.h"
#include "support/dpinst_result.h"
#include "support/machine_files.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

struct ToolCase {
  const char* name;
  uint16_t arch;
  std::string cleaner;
  std::string uninstall;  // for C:\Pkg\vxser.inf
  std::string install;    // for C:\Pkg\ (a trailing backslash stays last)
};

class ToolRunnerTable : public testing::TestWithParam<ToolCase> {};

sim::Machine MachineWithTools(uint16_t arch) {
  sim::Machine machine;
  machine.system.arch = arch;
  for (const char16_t* name : {u"Vxdclr64.exe", u"Vxdclr32.exe", u"Vxdclrarm.exe",
                               u"Vxdclrarm64.exe", u"dpinst64.exe", u"dpinst32.exe"})
    machine.files.push_back(
        {std::u16string(u"C:\\Program Files\\Lodestar\\") + name, ToolFile("plain")});
  return machine;
}

// A processor architecture Windows does not define.
constexpr uint16_t kUnknownArchitecture = 77;

// The command lines the run started, in order.
std::vector<std::string> CommandLines(const sim::Journal& journal) {
  std::vector<std::string> lines;
  for (const sim::ProcessRecord& process : journal.processes)
    lines.push_back(text::ToUtf8(process.command_line));
  return lines;
}

// The file a command line starts: its first word, in the program's folder.
std::string ApplicationOf(const std::string& commandLine) {
  return "C:\\Program Files\\Lodestar\\" + commandLine.substr(0, commandLine.find(' '));
}

TEST_P(ToolRunnerTable, CommandLinesByNativeArchitecture) {
  const ToolCase& c = GetParam();
  sim::Machine machine = MachineWithTools(c.arch);
  std::vector<ToolRun> runs;
  {
    sim::MachineScope scope(machine);
    runs.push_back(RunCleanerTool());
    runs.push_back(RunDpinstUninstall(u"C:\\Pkg\\vxser.inf"));
    runs.push_back(RunDpinstInstall(u"C:\\Pkg\\"));
  }
  const std::vector<std::string> commandLines = {c.cleaner, c.uninstall, c.install};
  EXPECT_EQ(CommandLines(machine.journal), commandLines);
  ASSERT_EQ(machine.journal.processes.size(), commandLines.size());
  for (size_t i = 0; i < commandLines.size(); ++i) {
    SCOPED_TRACE(commandLines[i]);
    const sim::ProcessRecord& process = machine.journal.processes[i];
    // Started by its full path in the program's folder, the command line unchanged.
    EXPECT_EQ(text::ToUtf8(process.application), ApplicationOf(commandLines[i]));
    EXPECT_EQ(text::ToUtf8(runs[i].application), ApplicationOf(commandLines[i]));
    EXPECT_TRUE(runs[i].started);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Architectures, ToolRunnerTable,
    testing::Values(
        ToolCase{"Amd64",   port::PROCESSOR_ARCHITECTURE_AMD64, "Vxdclr64.exe",    "dpinst64.exe /U \"C:\\Pkg\\vxser.inf\" /Q",  "dpinst64.exe  /LM /SA /SW /F /PATH \"C:\\Pkg\\"},
        ToolCase{"Intel",   port::PROCESSOR_ARCHITECTURE_INTEL, "Vxdclr32.exe",    "dpinst32.exe  /U \"C:\\Pkg\\vxser.inf\" /Q", "dpinst32.exe  /LM /SA /SW /F /PATH  \"C:\\Pkg\\"},
        ToolCase{"Arm64",   port::PROCESSOR_ARCHITECTURE_ARM64, "Vxdclrarm64.exe", "dpinst32.exe  /U \"C:\\Pkg\\vxser.inf\" /Q", "dpinst32.exe   /LM /SA /SW /F /PATH \"C:\\Pkg\\"},
        ToolCase{"Arm",     port::PROCESSOR_ARCHITECTURE_ARM,   "Vxdclrarm.exe",   "dpinst32.exe  /U \"C:\\Pkg\\vxser.inf\" /Q", "dpinst32.exe   /LM /SA /SW /F /PATH \"C:\\Pkg\\"},
        ToolCase{"Ia64",    port::PROCESSOR_ARCHITECTURE_IA64,  "Vxdclr32.exe",    "dpinst32.exe  /U \"C:\\Pkg\\vxser.inf\" /Q", "dpinst32.exe   /LM /SA /SW /F /PATH \"C:\\Pkg\\"},
        ToolCase{"Unknown", kUnknownArchitecture,               "Vxdclr32.exe",    "dpinst32.exe  /U \"C:\\Pkg\\vxser.inf\" /Q", "dpinst32.exe   /LM /SA /SW /F /PATH \"C:\\Pkg\\"}),
    [](const auto& info) { return info.param.name; });
// clang-format on

// A 32-bit installer on 64-bit Windows starts each tool with redirection off, so that the tool
// sees the native system folder, and turns it on again before it goes on; each tool has ended
// before the runner returns.
TEST(ToolRunner, ToolsStartWithRedirectionOffAndAreWaitedFor) {
  for (bool wow64 : {false, true}) {
    SCOPED_TRACE(wow64);
    sim::Machine machine = MachineWithTools(port::PROCESSOR_ARCHITECTURE_AMD64);
    machine.system.wow64 = wow64;
    {
      sim::MachineScope scope(machine);
      RunCleanerTool();
      RunDpinstUninstall(u"C:\\Pkg\\vxser.inf");
      RunDpinstInstall(u"C:\\Pkg");
    }  // the run ends with redirection on again and every handle closed
    EXPECT_EQ(CommandLines(machine.journal),
              (std::vector<std::string>{"Vxdclr64.exe", "dpinst64.exe /U \"C:\\Pkg\\vxser.inf\" /Q",
                                        "dpinst64.exe  /LM /SA /SW /F /PATH \"C:\\Pkg"}));
    for (const sim::ProcessRecord& process : machine.journal.processes) {
      EXPECT_EQ(process.redirection_disabled, wow64);
      EXPECT_TRUE(process.waited);
    }
  }
}

TEST(ToolRunner, EmptyArgumentsStillStartTheTool) {
  sim::Machine machine = MachineWithTools(port::PROCESSOR_ARCHITECTURE_AMD64);
  {
    sim::MachineScope scope(machine);
    RunDpinstUninstall(u"");
    RunDpinstInstall(u"");
  }
  EXPECT_EQ(CommandLines(machine.journal),
            (std::vector<std::string>{"dpinst64.exe /U \"\" /Q",
                                      "dpinst64.exe  /LM /SA /SW /F /PATH \""}));
}

// The program's own file, so that its folder exists as it always does on a real machine.
void AddProgramFile(sim::Machine& machine) {
  machine.files.push_back({machine.system.program, ToolFile("plain")});
}

TEST(ToolRunner, MissingToolIsReportedToTheCallerOnly) {
  sim::Machine machine;  // no tools at all
  AddProgramFile(machine);
  ToolRun cleaner;
  ToolRun install;
  {
    sim::MachineScope scope(machine);
    OutputCapture output;
    cleaner = RunCleanerTool();
    install = RunDpinstInstall(u"C:\\Pkg");
    EXPECT_EQ(output.StandardOutput(), "");
    EXPECT_TRUE(output.DebugOutput().empty());
  }
  EXPECT_TRUE(machine.journal.processes.empty());
  for (const ToolRun& run : {cleaner, install}) {
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.error, port::ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(cleaner.application, u"C:\\Program Files\\Lodestar\\Vxdclr64.exe");
  EXPECT_EQ(install.application, u"C:\\Program Files\\Lodestar\\dpinst64.exe");
}

// Copies planted in the current folder (say Downloads) or in a folder of the PATH are never
// started: only the program's own folder counts.
TEST(ToolRunner, ToolsOutsideTheProgramsFolderAreNotStarted) {
  sim::Machine machine = MachineFromJson(R"({"system": {
      "program": "C:\\Program Files\\Lodestar\\lodestar64.exe",
      "current_dir": "C:\\Users\\Admin\\Downloads",
      "path": ["C:\\Windows\\system32", "C:\\Windows", "C:\\Users\\Admin\\bin"]},
    "files": {
      "C:\\Users\\Admin\\Downloads\\dpinst64.exe": {"tool": "plain"},
      "C:\\Users\\Admin\\Downloads\\Vxdclr64.exe": {"tool": "plain"},
      "C:\\Users\\Admin\\bin\\dpinst64.exe": {"tool": "plain"},
      "C:\\Users\\Admin\\bin\\Vxdclr64.exe": {"tool": "plain"}}})");
  AddProgramFile(machine);
  std::vector<ToolRun> runs;
  {
    sim::MachineScope scope(machine);
    runs = {RunCleanerTool(), RunDpinstUninstall(u"C:\\Pkg\\vxser.inf"),
            RunDpinstInstall(u"C:\\Pkg")};
  }
  EXPECT_TRUE(machine.journal.processes.empty());
  for (const ToolRun& run : runs) {
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.error, port::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(run.application.starts_with(u"C:\\Program Files\\Lodestar\\"));
  }
}

TEST(ToolRunner, ProgramPathThatDoesNotFitStartsNothing) {
  sim::Machine machine = MachineWithTools(port::PROCESSOR_ARCHITECTURE_AMD64);
  // 260 characters or more: GetModuleFileNameW cuts it, and a cut path names another folder.
  machine.system.program = u"C:\\" + std::u16string(300, u'p') + u"\\lodestar64.exe";
  machine.files.push_back(
      {machine.system.program.substr(0, machine.system.program.rfind(u'\\')) + u"\\dpinst64.exe",
       machine.files.back().second});
  ToolRun run;
  {
    sim::MachineScope scope(machine);
    run = RunDpinstInstall(u"C:\\Pkg");
  }
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.error, port::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(run.application, u"dpinst64.exe");  // the name the failure line shows
  EXPECT_TRUE(machine.journal.processes.empty());
}

struct ResultCase {
  const char* name;
  bool present;
  uint32_t exitCode;
  bool started;
  bool succeeded;
  std::vector<std::string> log;
  std::string printed;  // standard output
};

class ToolResultTable : public testing::TestWithParam<ResultCase> {};

// Only a start that failed or DPInst's failure bit (kDpinstPackageFailed) counts against a run; the
// restart bit and the package counts do not. A failure is logged and printed with the counts
// decoded, and counted as a step that did not happen; a restart is logged and printed.
TEST_P(ToolResultTable, OutcomeIsLoggedAndPrinted) {
  const ResultCase& c = GetParam();
  sim::Machine machine;
  AddProgramFile(machine);
  if (c.present)
    machine.files.push_back(
        {u"C:\\Program Files\\Lodestar\\dpinst64.exe", ToolFile("plain", c.exitCode)});
  bool started = false;
  bool succeeded = false;
  std::vector<std::string> log;
  std::string printed;
  diag::ResetFailedSteps();
  {
    sim::MachineScope scope(machine);
    OutputCapture output;
    cDebugLogger logger;
    const ToolRun run = RunDpinstInstall(u"C:\\Pkg");
    started = run.started;
    succeeded = DpinstSucceeded(run, &logger);
    log = output.DebugOutput();
    printed = output.StandardOutput();
  }
  EXPECT_EQ(started, c.started);
  EXPECT_EQ(succeeded, c.succeeded);
  EXPECT_EQ(log, c.log);
  EXPECT_EQ(printed, c.printed);
  EXPECT_EQ(diag::FailedSteps(), c.succeeded ? 0 : 1);
  diag::ResetFailedSteps();
}

const std::string kDpinst = "C:\\Program Files\\Lodestar\\dpinst64.exe";
const std::string kRestart = kDpinst + ": Windows must be restarted to finish ";
const std::string kFailed = kDpinst + ": a driver package could not be installed ";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Results, ToolResultTable,
    testing::Values(
        //         name                       there  DPInst's exit code                                                  started result log, printed
        ResultCase{"Installed",               true,  DpinstCounts(0, 0, 1),                                              true,  true,  {}, ""},
        ResultCase{"NothingToDo",             true,  0,                                                                  true,  true,  {}, ""},
        ResultCase{"RestartNeeded",           true,  kDpinstNeedsRestart | DpinstCounts(0, 1, 2),                        true,  true,
                   {kRestart + "[0x40000102]"}, kRestart + "[0x40000102]\n"},
        ResultCase{"NotInstalledCountOnly",   true,  DpinstCounts(1, 0, 0),                                              true,  true,  {}, ""},
        ResultCase{"PackageFailed",           true,  kDpinstOnePackageFailed,                                            true,  false,
                   {kFailed + "[0x80010000]"},
                   "Error: " + kDpinst + ": 1 driver package(s) could not be installed, 0 installed, 0 copied to the driver store [0x80010000]\n"},
        ResultCase{"PackageFailedAndRestart", true,  kDpinstPackageFailed | kDpinstNeedsRestart | DpinstCounts(2, 3, 1), true,  false,
                   {kRestart + "[0xC0020301]", kFailed + "[0xC0020301]"},
                   kRestart + "[0xC0020301]\n"
                   "Error: " + kDpinst + ": 2 driver package(s) could not be installed, 1 installed, 3 copied to the driver store [0xC0020301]\n"},
        ResultCase{"Missing",                 false, 0,                                                                  false, false,
                   {"CreateProcess( " + kDpinst + " ) failure [0x00000002]"},
                   "Error: CreateProcess( " + kDpinst + " ) failure [0x00000002]\n"}),
    [](const auto& info) { return info.param.name; });
// clang-format on

TEST(ToolRunner, LongFolderPathIsPassedWhole) {
  sim::Machine machine = MachineWithTools(port::PROCESSOR_ARCHITECTURE_AMD64);
  const std::u16string folder = u"C:\\" + std::u16string(300, u'p');
  {
    sim::MachineScope scope(machine);
    RunDpinstInstall(folder);
  }
  EXPECT_EQ(
      CommandLines(machine.journal),
      std::vector<std::string>{"dpinst64.exe  /LM /SA /SW /F /PATH \"" + text::ToUtf8(folder)});
}

}  // namespace
