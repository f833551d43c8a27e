// The program's own path when Windows will not give it: the error comes back with the empty
// path, and a tool that would start from the program's folder is not started, with that error.
#include "install/program_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/port.h"
#include "support/nth_calls.h"
#include "support/process_state.h"
#include "support/sim_run.h"

namespace {

constexpr port::DWORD kErrors[] = {port::ERROR_ACCESS_DENIED, port::ERROR_NOT_ENOUGH_MEMORY};

const char16_t* const kRemoval = u"x|0|C:\\Drivers\\Pkg";

TEST(ProgramPath, RefusedReadGivesTheErrorAndNoPath) {
  for (const port::DWORD error : kErrors) {
    SCOPED_TRACE(error);
    sim::Machine machine = SampleMachine();
    const std::vector<NumberedCall> calls = ObserveCalls([&] {
      sim::MachineScope scope(machine);
      ReadProgramPath();
    });
    ASSERT_EQ(NumbersOf(calls, "GetModuleFileNameW").size(), 1u);
    machine.faults.push_back(NthCallFault(NumbersOf(calls, "GetModuleFileNameW")[0], error));
    ProgramPath program;
    {
      sim::MachineScope scope(machine);
      program = ReadProgramPath();
    }
    EXPECT_TRUE(program.path.empty());
    EXPECT_EQ(program.error, error);
    EXPECT_FALSE(program.complete);
  }
}

// Each tool the sample removal starts reads the program's path first: with that read refused,
// the tool is not started, the run fails and says with which error.
TEST(ProgramPath, RemovalNamesTheErrorOfEachRefusedReadBeforeATool) {
  sim::Machine machine = SampleMachine();
  RunResult faultFree;
  const std::vector<NumberedCall> calls = ObserveCalls([&] {
    FreshProcess fresh;
    faultFree = RunOnMachine(machine, {kRemoval});
  });
  // The tools' reads come after the device calls began; the earlier ones are the run's own.
  std::vector<uint64_t> toolReads;
  const std::vector<uint64_t> deviceLists = NumbersOf(calls, "SetupDiGetClassDevsW");
  ASSERT_FALSE(deviceLists.empty());
  for (const uint64_t number : NumbersOf(calls, "GetModuleFileNameW"))
    if (number > deviceLists[0]) toolReads.push_back(number);
  ASSERT_EQ(toolReads.size(), faultFree.journal.processes.size());

  for (const uint64_t number : toolReads) {
    SCOPED_TRACE(number);
    machine = SampleMachine();
    machine.faults.push_back(NthCallFault(number, port::ERROR_ACCESS_DENIED));
    FreshProcess fresh;
    const RunResult run = RunOnMachine(machine, {kRemoval});
    EXPECT_EQ(run.exit_code, kExitFailure);
    EXPECT_EQ(run.journal.processes.size(), faultFree.journal.processes.size() - 1);
    EXPECT_NE(run.standard_output.find(") failure [0x00000005]"), std::string::npos)
        << run.standard_output;
  }
}

}  // namespace
