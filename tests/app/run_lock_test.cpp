// One run at a time: a run that finds another one in progress waits for it, at most as long as
// the README says, and does nothing when it has waited in vain.
#include "app/run_lock.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "platform/sim/machine.h"
#include "support/machine_files.h"
#include "support/nth_calls.h"
#include "support/sim_run.h"

namespace {

const std::string kWaiting =
    "Another run of lodestar64 is in progress: waiting for it to end (at most 10 minutes)\n";
const std::string kEditionLine = "<rlb>oemName=Halvora\n";

// The sample machine with another process holding the run's mutex as `held` describes it.
sim::Machine MachineWithOtherRun(const std::string& held) {
  sim::Machine machine = SampleMachine();
  machine.mutexes =
      MachineFromJson(R"({"mutexes": {"Global\\lodestar64-run": )" + held + "}}").mutexes;
  return machine;
}

// The cleaner's banners hold the clock time and count the INF files of every run so far.
std::string WithoutTimesAndCounts(const std::string& output) {
  return std::regex_replace(output, std::regex(R"(\[[0-9:.]+\]|\(\d+ files\))"), "*");
}

std::optional<std::string> LogOf(const sim::Machine& machine) {
  for (const auto& [path, file] : machine.files) {
    if (path == u"C:\\Windows\\lodestar64.log") return file.bytes;
  }
  return std::nullopt;
}

TEST(RunLock, ARunWaitsForTheOtherRunAndThenRunsWhole) {
  sim::Machine machine = MachineWithOtherRun(R"({"released_after_ms": 180000})");
  sim::Machine alone = SampleMachine();
  const RunResult run = RunOnMachine(machine, {u"i|0|C:\\Drivers\\Pkg"});
  const RunResult aloneRun = RunOnMachine(alone, {u"i|0|C:\\Drivers\\Pkg"});
  EXPECT_EQ(run.exit_code, kExitSuccess);
  EXPECT_EQ(WithoutTimesAndCounts(run.standard_output),
            WithoutTimesAndCounts(kWaiting + aloneRun.standard_output));
  EXPECT_EQ(run.debug_output, aloneRun.debug_output);
  EXPECT_EQ(run.journal.process_starts, aloneRun.journal.process_starts);
  EXPECT_EQ(run.journal.device_removals, aloneRun.journal.device_removals);
  EXPECT_TRUE(machine.mutexes.empty());
  // The log holds the line too, and the run ended three minutes (and the install's pause) later.
  const std::string log = *LogOf(machine);
  EXPECT_NE(log.find(": \"C:\\Program Files\\Lodestar\\lodestar64.exe\" i|0|C:\\Drivers\\Pkg\r\n"
                     "out: " +
                     kWaiting.substr(0, kWaiting.size() - 1) + "\r\nout: <rlb>oemName=Halvora\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("=== exit code 0, ended 2026-12-15 09:33:01.500\r\n"), std::string::npos);
}

struct RefusedCase {
  const char* name;
  const char* held;    // the other run's mutex, or null
  const char* faults;  // the machine's faults
  std::string output;
};

class RunLockNotHad : public testing::TestWithParam<RefusedCase> {};

// A run that cannot have the lock ends with exit code 1 and its lines, and changes nothing.
TEST_P(RunLockNotHad, NothingIsDone) {
  const RefusedCase& c = GetParam();
  sim::Machine machine = c.held ? MachineWithOtherRun(c.held) : SampleMachine();
  machine.faults = MachineFromJson(std::string(R"({"faults": [)") + c.faults + "]}").faults;
  const sim::Machine before = machine;
  const RunResult run = RunOnMachine(machine, {u"x|0|C:\\Drivers\\Pkg"});
  EXPECT_EQ(run.exit_code, kExitFailure);
  EXPECT_EQ(run.standard_output, c.output);
  EXPECT_TRUE(run.debug_output.empty());
  EXPECT_EQ(machine.files, before.files);  // no log either: the other run has it open
  EXPECT_EQ(machine.devices, before.devices);
  EXPECT_TRUE(run.journal.process_starts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    RunLock, RunLockNotHad,
    testing::Values(
        RefusedCase{
            "OtherRunDoesNotEnd", "{}", "",
            kWaiting + "Error: the other run has not ended within 10 minutes: nothing was done\n"},
        RefusedCase{
            "OtherRunEndsJustTooLate", R"({"released_after_ms": 600001})", "",
            kWaiting + "Error: the other run has not ended within 10 minutes: nothing was done\n"},
        RefusedCase{"MutexRefused", nullptr,
                    R"({"call": "CreateMutexW", "match": "lodestar64-run", "error": 5})",
                    "Error: cannot tell whether another run of lodestar64 is in progress "
                    "(CreateMutex failure 0x00000005): nothing was done\n"}),
    [](const auto& info) { return info.param.name; });

// Windows refuses the wait for the other run: the run says so with the code and does nothing.
TEST(RunLock, ARefusedWaitEndsTheRunWithItsCode) {
  sim::Machine probe = MachineWithOtherRun("{}");
  const std::vector<uint64_t> waits = NumbersOf(
      ObserveCalls([&] { RunOnMachine(probe, {u"x|0|C:\\Drivers\\Pkg"}); }), "WaitForSingleObject");
  ASSERT_FALSE(waits.empty());
  sim::Machine machine = MachineWithOtherRun("{}");
  machine.faults.push_back(NthCallFault(waits[0], 5));
  const sim::Machine before = machine;
  const RunResult run = RunOnMachine(machine, {u"x|0|C:\\Drivers\\Pkg"});
  EXPECT_EQ(run.exit_code, kExitFailure);
  // The first wait, the look whether the lock is free, is the one refused.
  EXPECT_EQ(run.standard_output,
            "Error: cannot wait for the other run of lodestar64 (WaitForSingleObject failure "
            "0x00000005): nothing was done\n");
  EXPECT_EQ(machine.devices, before.devices);
  EXPECT_TRUE(run.journal.process_starts.empty());
}

TEST(RunLock, AnAbandonedLockIsTakenOverWithAWarning) {
  sim::Machine machine = MachineWithOtherRun(R"({"released_after_ms": 600000, "abandoned": true})");
  const RunResult run = RunOnMachine(machine, {u"i|0|C:\\Nowhere"});
  EXPECT_EQ(run.exit_code, kExitFailure);  // no package there
  EXPECT_EQ(run.standard_output,
            kWaiting + "Warning: an earlier run of lodestar64 ended before it had finished\n" +
                kEditionLine);
}

// Runs one after the other do not wait, and each leaves the mutex free (the sim reports a handle
// left open).
TEST(RunLock, RunsOneAfterTheOtherDoNotWait) {
  sim::Machine machine = SampleMachine();
  for (const char16_t* request : {u"i|0|C:\\Drivers\\Pkg", u"x|0|C:\\Drivers\\Pkg", u"q"}) {
    const RunResult run = RunOnMachine(machine, {request});
    EXPECT_EQ(run.standard_output.find("Another run"), std::string::npos);
  }
}

}  // namespace
