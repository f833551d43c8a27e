// The run log when Windows refuses one of its calls: a refused write ends the log for the run, so
// that the log holds what came before it and nothing after (never a run with a gap), and without
// the Windows folder there is no log at all. Each such call of the sample install refused in turn.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/port.h"
#include "support/nth_calls.h"
#include "support/process_state.h"
#include "support/sim_run.h"

namespace {

constexpr std::u16string_view kLogPath = u"C:\\Windows\\lodestar64.log";
constexpr uint32_t kDiskFull = 112;
const char16_t* const kInstall = u"i|0|C:\\Drivers\\Pkg";

std::optional<std::string> LogOf(const sim::Machine& machine) {
  for (const auto& [path, file] : machine.files)
    if (path == kLogPath) return file.bytes;
  return std::nullopt;
}

struct LoggedInstall {
  RunResult result;
  std::optional<std::string> log;
  std::vector<NumberedCall> calls;
};

LoggedInstall InstallOnSample(std::optional<sim::Fault> fault = std::nullopt) {
  sim::Machine machine = SampleMachine();
  if (fault) machine.faults.push_back(*fault);
  LoggedInstall run;
  run.calls = ObserveCalls([&] {
    FreshProcess fresh;
    run.result = RunOnMachine(machine, {kInstall});
  });
  run.log = LogOf(machine);
  return run;
}

TEST(RunLogFaults, ARefusedWriteEndsTheLogWhereItWas) {
  const LoggedInstall faultFree = InstallOnSample();
  ASSERT_TRUE(faultFree.log);
  const std::vector<uint64_t> writes = NumbersOf(faultFree.calls, "WriteFile");
  ASSERT_GT(writes.size(), 3u);
  for (const uint64_t number : writes) {
    SCOPED_TRACE(number);
    const LoggedInstall refused = InstallOnSample(NthCallFault(number, kDiskFull));
    ASSERT_TRUE(refused.log);
    // What the log holds is the fault-free log up to the refused write, and it is less.
    EXPECT_LT(refused.log->size(), faultFree.log->size());
    EXPECT_EQ(faultFree.log->substr(0, refused.log->size()), *refused.log);
    EXPECT_EQ(refused.log->find("=== exit code"), std::string::npos);
    // The run itself does not change.
    EXPECT_EQ(refused.result.exit_code, faultFree.result.exit_code);
    EXPECT_EQ(refused.result.standard_output, faultFree.result.standard_output);
  }
}

TEST(RunLogFaults, WithoutTheWindowsFolderNoLogIsWritten) {
  const LoggedInstall faultFree = InstallOnSample();
  const std::vector<uint64_t> reads = NumbersOf(faultFree.calls, "GetSystemWindowsDirectoryW");
  ASSERT_FALSE(reads.empty());
  const LoggedInstall refused = InstallOnSample(NthCallFault(reads[0], port::ERROR_ACCESS_DENIED));
  EXPECT_FALSE(refused.log);
  EXPECT_TRUE(NumbersOf(refused.calls, "WriteFile").empty());
  EXPECT_EQ(refused.result.exit_code, faultFree.result.exit_code);
  EXPECT_EQ(refused.result.standard_output, faultFree.result.standard_output);
}

}  // namespace
