// A tool that started but whose end or exit code Windows will not give: the start is no
// failure of its own, the refused call is named with its code, and the step fails, since what
// the tool did is unknown. Each such call of the sample install and removal refused in turn.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/port.h"
#include "support/nth_calls.h"
#include "support/process_state.h"
#include "support/sim_run.h"

namespace {

TEST(ToolRunnerFaults, RefusedWaitOrExitCodeIsNamedAndFailsTheRun) {
  size_t refusals = 0;
  for (const char16_t* request : {u"i|0|C:\\Drivers\\Pkg", u"x|0|C:\\Drivers\\Pkg"}) {
    sim::Machine machine = SampleMachine();
    RunResult faultFree;
    const std::vector<NumberedCall> calls = ObserveCalls([&] {
      FreshProcess fresh;
      faultFree = RunOnMachine(machine, {request});
    });
    for (size_t k = 1; k < calls.size(); ++k) {
      // The wait that follows a start, and the exit code read after it.
      const bool wait =
          calls[k].call == "WaitForSingleObject" && calls[k - 1].call == "CreateProcessW";
      if (!wait && calls[k].call != "GetExitCodeProcess") continue;
      SCOPED_TRACE(calls[k].call + " #" + std::to_string(calls[k].number));
      machine = SampleMachine();
      machine.faults.push_back(NthCallFault(calls[k].number, port::ERROR_ACCESS_DENIED));
      FreshProcess fresh;
      const RunResult run = RunOnMachine(machine, {request});
      const std::string name = wait ? "WaitForSingleObject" : "GetExitCodeProcess";
      EXPECT_TRUE(std::regex_search(
          run.standard_output, std::regex("Error: " + name + R"(\( .+ \) failure \[0x00000005\])")))
          << run.standard_output;
      EXPECT_EQ(run.standard_output.find("CreateProcess("), std::string::npos)
          << run.standard_output;
      EXPECT_EQ(run.journal.process_starts.size(), faultFree.journal.process_starts.size());
      EXPECT_EQ(run.exit_code, kExitFailure);
      ++refusals;
    }
  }
  EXPECT_GT(refusals, 4u);
}

}  // namespace
