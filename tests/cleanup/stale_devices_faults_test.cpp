// The cleaner's device pass when Windows refuses the read of a removed device's install
// parameters: the device is gone all the same, and the pass claims nothing about a restart it
// could not read. On generated machines, each such read refused in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cleanup/cleaner_mode.h"
#include "cleanup/stale_devices.h"
#include "diagnostics/diagnostics.h"
#include "platform/port.h"
#include "property/machine_generator.h"
#include "support/nth_calls.h"
#include "support/process_state.h"
#include "support/sim_run.h"

namespace {

struct Pass {
  std::string output;
  std::vector<std::u16string> removed;
  int failedSteps = 0;
};

Pass RunPass(sim::Machine machine) {
  FreshProcess fresh;
  gCleanerMode = kCleanerModeRemoval;
  Pass pass;
  {
    sim::MachineScope scope(machine);
    OutputCapture output;
    diag::ResetFailedSteps();
    RemoveStaleDevices();
    pass.output = output.StandardOutput();
    pass.failedSteps = diag::FailedSteps();
  }
  pass.removed = machine.journal.removed_devices;
  return pass;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

const std::string kRemovedLine = "     Device instance removed successfully, ";

TEST(StaleDevicesFaults, RestartNotReadIsNotReported) {
  size_t refusals = 0;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    const sim::Machine generated = property::GenerateMachine(seed, {});
    Pass faultFree;
    const std::vector<NumberedCall> calls = ObserveCalls([&] { faultFree = RunPass(generated); });
    // Each device the pass removed is reported once, with what its parameters say.
    ASSERT_EQ(Count(faultFree.output, kRemovedLine), faultFree.removed.size()) << faultFree.output;

    for (const uint64_t number : NumbersOf(calls, "SetupDiGetDeviceInstallParamsW")) {
      SCOPED_TRACE(number);
      sim::Machine machine = generated;
      machine.faults.push_back(NthCallFault(number, port::ERROR_ACCESS_DENIED));
      const Pass refused = RunPass(machine);
      EXPECT_EQ(refused.removed, faultFree.removed);
      EXPECT_EQ(Count(refused.output, kRemovedLine), faultFree.removed.size() - 1)
          << refused.output;
      ++refusals;
    }
  }
  EXPECT_GT(refusals, 0u);
}

// A device whose hardware or compatible IDs cannot be read may be one to remove: the line says
// so with the code, and the pass counts as not done.
TEST(StaleDevicesFaults, UnreadIdListIsNamedAndFailsThePass) {
  size_t refusals = 0;
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    const sim::Machine generated = property::GenerateMachine(seed, {});
    const std::vector<NumberedCall> calls = ObserveCalls([&] { RunPass(generated); });
    for (const uint64_t number : NumbersOf(calls, "SetupDiGetDeviceRegistryPropertyW")) {
      sim::Machine machine = generated;
      machine.faults.push_back(NthCallFault(number, port::ERROR_ACCESS_DENIED));
      const Pass refused = RunPass(machine);
      const bool idList =
          refused.output.find("Error: SetupDiGetDeviceRegistryProperty: ") != std::string::npos;
      if (!idList) continue;  // a display name: the pass goes on without it
      SCOPED_TRACE(number);
      EXPECT_NE(refused.output.find("(0x5)"), std::string::npos) << refused.output;
      EXPECT_GT(refused.failedSteps, 0);
      ++refusals;
    }
  }
  EXPECT_GT(refusals, 10u);
}

}  // namespace
