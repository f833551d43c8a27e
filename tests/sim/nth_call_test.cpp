// The fault of the Nth call: the machine counts every call that can fail, tells an observer, and
// refuses exactly the Nth with the fault's error (or lets the Nth start fail as a tool).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/port.h"
#include "platform/sim/hooks.h"
#include "platform/sim/machine_file.h"
#include "support/process_state.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

// One observed call. The strings are owned copies, since the observer is handed only views.
struct Seen {
  uint64_t number;
  std::string call;
  std::u16string text;
};

// The calls a removal on the sample machine makes, as the observer sees them.
std::vector<Seen> CallsOfRemoval(sim::Machine machine) {
  // The machine was taken by value, so the removal leaves the caller's machine untouched.
  std::vector<Seen> seen;
  sim::CallObserver previous =
      sim::SetCallObserver([&](uint64_t number, std::string_view call, std::u16string_view text) {
        seen.push_back({number, std::string(call), std::u16string(text)});
      });
  // Without this, state left by an earlier run in the same process could change which calls are
  // made.
  FreshProcess fresh;
  RunOnMachine(machine, {u"x|0|C:\\Drivers\\Pkg"});
  // The observer refers to the local list, so it must be replaced before this function returns.
  sim::SetCallObserver(std::move(previous));
  return seen;
}

// With the name "any", nth counts over all calls whatever their names, so a number taken from an
// observed run points at the same call in a repeated one.
sim::Fault NthCall(uint64_t n, uint32_t error) {
  sim::Fault fault;
  fault.call = "any";
  fault.nth = n;
  fault.error = error;
  return fault;
}

TEST(NthCallFault, CallsAreNumberedInOrderAndEachRunCountsAfresh) {
  const std::vector<Seen> first = CallsOfRemoval(SampleMachine());
  // Also makes sure that the loop below checks something and that back() has an element.
  ASSERT_GT(first.size(), 100u);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].number, i + 1);
  const std::vector<Seen> second = CallsOfRemoval(SampleMachine());
  ASSERT_EQ(second.size(), first.size());
  EXPECT_EQ(second.back().call, first.back().call);
}

// The first run finds the call's number on an undisturbed machine and the second repeats it with
// the fault. This relies on both making the same calls up to the Nth, so both start from the
// sample machine and a fresh process state.
TEST(NthCallFault, RefusesExactlyTheNthCallWithItsError) {
  const std::vector<Seen> calls = CallsOfRemoval(SampleMachine());
  // The first start of a tool: the cleaner tool.
  size_t n = 0;
  while (calls[n].call != "CreateProcessW") ++n;
  sim::Machine machine = SampleMachine();
  // Takes the observed number and not the index: numbers count from 1, so index 0 is call 1.
  machine.faults.push_back(NthCall(calls[n].number, port::ERROR_ACCESS_DENIED));
  FreshProcess fresh;
  const RunResult run = RunOnMachine(machine, {u"x|0|C:\\Drivers\\Pkg"});

  ASSERT_EQ(run.journal.refused_calls.size(), 1u);
  // The record carries the real name of the call, not the "any" of the fault.
  EXPECT_EQ(run.journal.refused_calls[0].call, "CreateProcessW");
  EXPECT_EQ(run.journal.refused_calls[0].argument, calls[n].text);
  EXPECT_EQ(run.journal.refused_calls[0].error, port::ERROR_ACCESS_DENIED);
  ASSERT_FALSE(run.journal.process_starts.empty());
  EXPECT_FALSE(run.journal.process_starts[0].started);
  EXPECT_EQ(run.journal.process_starts[0].error, port::ERROR_ACCESS_DENIED);
  // The later starts go through.
  EXPECT_TRUE(run.journal.process_starts.back().started);
}

TEST(NthCallFault, AToolThatFailsRunsWithTheExitCodeAndChangesNothing) {
  const std::vector<Seen> calls = CallsOfRemoval(SampleMachine());
  size_t dpinst = 0;
  while (calls[dpinst].call != "CreateProcessW" ||
         calls[dpinst].text.find(u"dpinst") == std::u16string::npos)
    ++dpinst;
  sim::Machine machine = SampleMachine();
  sim::Fault fault = NthCall(calls[dpinst].number, 0);
  // Bit 31 and a failed count of 1, in DPInst's layout: 0x80000000 | 1 << 16. The error stays 0
  // because the start itself succeeds.
  fault.exit_code = 0x80010000;
  machine.faults.push_back(fault);
  FreshProcess fresh;
  const RunResult run = RunOnMachine(machine, {u"x|0|C:\\Drivers\\Pkg"});

  // Index 0 is the cleaner tool's start, so the dpinst start is the second.
  const sim::ProcessRecord& start = run.journal.process_starts[1];
  EXPECT_TRUE(start.started);
  EXPECT_EQ(start.exit_code, 0x80010000u);
  // The tool did start, yet it is listed here too, with an exit code.
  ASSERT_EQ(run.journal.refused_calls.size(), 1u);
  EXPECT_EQ(run.journal.refused_calls[0].exit_code, 0x80010000u);
  // A deletion records the command line that made it, so none may carry that of the failed tool.
  for (const sim::FileChange& deletion : run.journal.file_deletions)
    EXPECT_NE(deletion.by, start.command_line) << text::ToUtf8(deletion.path);
}

TEST(NthCallFault, MachineFilesReadAndWriteIt) {
  const sim::Machine machine = sim::ParseMachine(
      R"({"faults": [{"call": "any", "nth": 57, "error": 5},
                     {"call": "CreateProcessW", "nth": 3, "exit_code": 1}]})",
      "m.json");
  ASSERT_EQ(machine.faults.size(), 2u);
  EXPECT_EQ(machine.faults[0].nth, 57u);
  EXPECT_EQ(machine.faults[1].exit_code, 1u);
  EXPECT_EQ(sim::ParseMachine(sim::SerializeMachine(machine), "again.json").faults, machine.faults);

  struct Bad {
    const char* json;
    const char* problem;
  };
  // "any" without an nth counts as an unknown call, nth 0 is below the first call, and an exit
  // code is refused on ReadFile. Only a fragment of each message is compared.
  for (const Bad& bad :
       {Bad{R"({"faults": [{"call": "any", "error": 5}]})", "unknown call"},
        Bad{R"({"faults": [{"call": "any", "nth": 0, "error": 5}]})", "from 1"},
        Bad{R"({"faults": [{"call": "ReadFile", "exit_code": 1}]})", "CreateProcessW"}}) {
    try {
      sim::ParseMachine(bad.json, "bad.json");
      ADD_FAILURE() << bad.json;
    } catch (const sim::MachineFileError& error) {
      EXPECT_NE(std::string(error.what()).find(bad.problem), std::string::npos) << error.what();
    }
  }
}

}  // namespace
