#include <gtest/gtest.h>

#include "app/application.h"
#include "platform/port.h"
#include "platform/sim/hooks.h"
#include "support/nth_calls.h"
#include "support/process_state.h"
#include "support/sim_run.h"

namespace {

struct RunCase {
  const char* name;
  std::u16string program;
  std::vector<std::u16string> arguments;
  int exitCode;
  std::string standardOutput;
};

class RunFlowTable : public testing::TestWithParam<RunCase> {};

// The package folder here lacks the INF files, so every request that gets as far as the device
// manager fails in the file lookup: exit code 1 after the edition line.
TEST_P(RunFlowTable, ExitCodeAndEditionLine) {
  const RunCase& c = GetParam();
  sim::Machine machine;
  machine.system.program = c.program;
  const RunResult result = RunOnMachine(machine, c.arguments);
  EXPECT_EQ(result.exit_code, c.exitCode);
  EXPECT_EQ(result.standard_output, c.standardOutput);
  if (c.standardOutput.empty()) {
    EXPECT_TRUE(result.debug_output.empty());
    EXPECT_TRUE(result.journal.processes.empty());
  }
}

const std::u16string kProgram = u"C:\\Program Files\\Lodestar\\lodestar64.exe";
const std::string kEditionLine = "<rlb>oemName=Halvora\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Runs, RunFlowTable,
    testing::Values(
        //      name                         program                       arguments              exit code                standard output
        RunCase{"NoArgument",                kProgram,                     {},                    kExitInvalidCommandLine, ""},
        RunCase{"BothOperations",            kProgram,                     {u"i", u"x"},          kExitInvalidCommandLine, ""},
        RunCase{"UnknownSwitch",             kProgram,                     {u"i", u"q"},          kExitInvalidCommandLine, ""},
        RunCase{"ProgramAtDriveRoot",        u"C:\\lodestar64.exe",        {u"i"},                kExitFailure,            ""},
        RunCase{"ProgramOneFolderBelowRoot", u"C:\\Tools\\lodestar64.exe", {u"x"},                kExitFailure,            ""},
        RunCase{"InvalidBeatsShallowPath",   u"C:\\lodestar64.exe",        {u"q"},                kExitInvalidCommandLine, ""},
        RunCase{"InstallWithoutPackage",     kProgram,                     {u"i|0|C:\\Nowhere"},  kExitFailure,            kEditionLine},
        RunCase{"RemoveWithoutPackage",      u"C:\\A\\B\\lodestar64.exe",  {u"/x|0|C:\\Nowhere"}, kExitFailure,            kEditionLine}),
    [](const auto& info) { return info.param.name; });
// clang-format on

TEST(RunFlow, FailedLookupIsReportedOnTheDebuggerOutputOnly) {
  sim::Machine machine;
  const RunResult result = RunOnMachine(machine, {u"i|0|C:\\Nowhere"});
  EXPECT_EQ(result.debug_output, std::vector<std::string>{"Unable to locate serial INF file"});
  EXPECT_TRUE(result.journal.processes.empty());
}

// A path that does not fit the program's buffer would name another folder: the run stops before
// it removes, deletes or starts anything.
TEST(RunFlow, ACutProgramPathEndsTheRunBeforeAnythingIsDone) {
  const std::u16string folder =
      u"C:\\Program Files\\" + std::u16string(100, u'L') + u"\\" + std::u16string(130, u'M');
  struct Case {
    std::u16string program;
    bool cut;
  };
  // 259 characters fit the 260 of the buffer with the terminating null; 260 do not.
  for (const Case& c : {Case{folder + u"\\" + std::u16string(259 - folder.size() - 1, u'a'), false},
                        Case{folder + u"\\" + std::u16string(260 - folder.size() - 1, u'a'), true},
                        Case{folder + u"\\lodestar64.exe", true}}) {
    sim::Machine machine = SampleMachine();
    machine.system.program = c.program;
    const RunResult result = RunOnMachine(machine, {u"i|0|C:\\Drivers\\Pkg"});
    SCOPED_TRACE(c.program.size());
    if (!c.cut) {  // runs: its tools are not in its folder
      EXPECT_TRUE(result.standard_output.starts_with(kEditionLine));
      continue;
    }
    EXPECT_EQ(result.exit_code, kExitFailure);
    EXPECT_EQ(result.standard_output,
              "Error: the program's path is too long (260 characters or more): nothing was done; "
              "run lodestar64.exe from a folder with a shorter path\n");
    EXPECT_TRUE(result.debug_output.empty());
    EXPECT_TRUE(result.journal.process_starts.empty());
    EXPECT_TRUE(result.journal.device_removals.empty());
    EXPECT_TRUE(result.journal.file_deletions.empty());
    EXPECT_TRUE(result.journal.registry_deletions.empty());
  }
}

// Windows refuses to give the program's own path: one line with the code, and nothing is done.
TEST(RunFlow, AProgramPathWindowsRefusesEndsTheRunWithItsCode) {
  std::vector<uint64_t> pathCalls;
  {
    sim::CallObserver previous =
        sim::SetCallObserver([&](uint64_t number, std::string_view call, std::u16string_view) {
          if (call == "GetModuleFileNameW") pathCalls.push_back(number);
        });
    sim::Machine machine = SampleMachine();
    FreshProcess fresh;
    RunOnMachine(machine, {u"i|0|C:\\Drivers\\Pkg"});
    sim::SetCallObserver(std::move(previous));
  }
  // The run log reads the path first, for its header; the run flow's is the second.
  ASSERT_GE(pathCalls.size(), 2u);
  const uint64_t pathCall = pathCalls[1];
  sim::Machine machine = SampleMachine();
  sim::Fault fault;
  fault.call = "GetModuleFileNameW";
  fault.nth = pathCall;
  fault.error = port::ERROR_ACCESS_DENIED;
  machine.faults.push_back(fault);
  FreshProcess fresh;
  const RunResult result = RunOnMachine(machine, {u"i|0|C:\\Drivers\\Pkg"});
  EXPECT_EQ(result.exit_code, kExitFailure);
  EXPECT_EQ(result.standard_output,
            "Error: GetModuleFileName( the program's own path ) failure [0x00000005]\n");
  EXPECT_TRUE(result.journal.process_starts.empty());
  EXPECT_TRUE(result.journal.device_removals.empty());
  EXPECT_TRUE(result.journal.file_deletions.empty());
}

// The framework's contract: InitInstance answers false when the run ends before the device
// manager is built, and true after every run that built it, whatever that run's outcome.
TEST(RunFlow, InitInstanceSaysWhetherTheDeviceManagerWasBuilt) {
  struct Case {
    const char* name;
    std::u16string program;
    std::u16string argument;
    bool pathRefused;
    bool built;
    int exitCode;
  };
  // clang-format off
  const Case cases[] = {
      {"invalid command line",            kProgram,                     u"q",                   false, false, kExitInvalidCommandLine},
      {"program path refused",            kProgram,                     u"i|0|C:\\Drivers\\Pkg", true,  false, kExitFailure},
      {"program one folder below a root", u"C:\\Tools\\lodestar64.exe", u"i|0|C:\\Drivers\\Pkg", false, false, kExitFailure},
      {"install that finds no package",   kProgram,                     u"i|0|C:\\Nowhere",      false, true,  kExitFailure},
      {"install",                         kProgram,                     u"i|0|C:\\Drivers\\Pkg", false, true,  kExitSuccess},
      {"removal",                         kProgram,                     u"x|0|C:\\Drivers\\Pkg", false, true,  kExitSuccess},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine = SampleMachine();
    machine.system.program = c.program;
    // Called here without the run log, the run flow makes the first path read.
    if (c.pathRefused) machine.faults.push_back(NthCallFault(1, port::ERROR_ACCESS_DENIED));
    FreshProcess fresh;
    CLodestar64App app;
    bool built = !c.built;
    {
      sim::MachineScope scope(machine);
      OutputCapture output;
      built = app.InitInstance({c.argument});
      if (c.pathRefused) {
        EXPECT_EQ(output.StandardOutput(),
                  "Error: GetModuleFileName( the program's own path ) failure [0x00000005]\n");
      }
    }
    EXPECT_EQ(built, c.built);
    EXPECT_EQ(app.ExitInstance(), c.exitCode);
  }
}

}  // namespace
