// The pre-install purge when Windows refuses a device's instance ID: that device is left alone
// and named by its node, the others go as in the run without the fault (the cleaner that
// follows the purge may still remove it). On the sample install
// and generated machines, each read of an instance ID refused in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "install/purge.h"
#include "platform/port.h"
#include "property/machine_generator.h"
#include "support/nth_calls.h"
#include "support/process_state.h"
#include "support/sim_run.h"

namespace {

constexpr uint32_t kCrAccessDenied = 0x33;

struct Purged {
  std::vector<std::string> lines;  // the purge's lines: an instance ID and its outcome
  std::string output;
  std::vector<std::u16string> removed;
};

Purged RunPurge(sim::Machine machine) {
  FreshProcess fresh;
  Purged purged;
  {
    sim::MachineScope scope(machine);
    OutputCapture output;
    PurgeVendorDevices();
    purged.output = output.StandardOutput();
  }
  static const std::regex kLine("^(.*): (SUCCESS|REBOOT|FAIL)$");
  size_t start = 0;
  while (start < purged.output.size()) {
    size_t end = purged.output.find('\n', start);
    if (end == std::string::npos) end = purged.output.size();
    const std::string line = purged.output.substr(start, end - start);
    if (std::regex_match(line, kLine)) purged.lines.push_back(line);
    start = end + 1;
  }
  purged.removed = machine.journal.removed_devices;
  return purged;
}

std::vector<sim::Machine> Machines() {
  std::vector<sim::Machine> machines = {SampleMachine()};
  for (uint64_t seed = 1; seed <= 10; ++seed)
    machines.push_back(property::GenerateMachine(seed, {}));
  return machines;
}

TEST(PurgeFaults, DeviceWhoseInstanceIdOrListDetailIsRefusedStaysAndIsNamed) {
  size_t refusals = 0;
  for (const sim::Machine& machine : Machines()) {
    Purged faultFree;
    const std::vector<NumberedCall> calls = ObserveCalls([&] { faultFree = RunPurge(machine); });
    // The list's detail is read once for the list, then again for each matching device.
    std::vector<uint64_t> details = NumbersOf(calls, "SetupDiGetDeviceInfoListDetailW");
    if (!details.empty()) details.erase(details.begin());
    struct Refusal {
      uint64_t number;
      uint32_t error;
      std::string line;
    };
    std::vector<Refusal> refusalsOfThisMachine;
    for (const uint64_t number : NumbersOf(calls, "CM_Get_Device_ID_ExW"))
      refusalsOfThisMachine.push_back(
          {number, kCrAccessDenied,
           R"(Error: CM_Get_Device_ID_Ex\( device node \d+ \) failure \[0x00000033\])"});
    for (const uint64_t number : details)
      refusalsOfThisMachine.push_back(
          {number, port::ERROR_ACCESS_DENIED,
           R"(Error: SetupDiGetDeviceInfoListDetail\( device node \d+ \) failure \[0x00000005\])"});
    for (const Refusal& refusal : refusalsOfThisMachine) {
      const uint64_t number = refusal.number;
      SCOPED_TRACE(number);
      sim::Machine refusing = machine;
      refusing.faults.push_back(NthCallFault(number, refusal.error));
      const Purged refused = RunPurge(refusing);
      // One device fewer, and only that one: the other lines are the fault-free run's.
      ASSERT_EQ(refused.lines.size() + 1, faultFree.lines.size()) << refused.output;
      std::vector<std::string> kept = faultFree.lines;
      const auto differs = std::mismatch(refused.lines.begin(), refused.lines.end(), kept.begin());
      kept.erase(differs.second);
      EXPECT_EQ(refused.lines, kept);
      for (const std::u16string& id : refused.removed)
        EXPECT_NE(std::find(faultFree.removed.begin(), faultFree.removed.end(), id),
                  faultFree.removed.end());
      EXPECT_TRUE(std::regex_search(refused.output, std::regex(refusal.line))) << refused.output;
      ++refusals;
    }
  }
  EXPECT_GT(refusals, 0u);
}

// No memory for a device's ID list: the refusal names the code the purge sets for it, since a
// failed allocation sets none on Windows.
TEST(PurgeFaults, IdListWithoutMemoryIsNamedWithItsCode) {
  size_t named = 0;
  for (const sim::Machine& machine : Machines()) {
    Purged faultFree;
    const std::vector<NumberedCall> calls = ObserveCalls([&] { faultFree = RunPurge(machine); });
    for (const uint64_t number : NumbersOf(calls, "alloc")) {
      SCOPED_TRACE(number);
      sim::Machine refusing = machine;
      refusing.faults.push_back(NthCallFault(number, port::ERROR_NOT_ENOUGH_MEMORY));
      const Purged refused = RunPurge(refusing);
      // The lines the refusal brought (a list the purge did not need brings none; one it then
      // needs may bring the refusal of another list): the first names the missing memory.
      std::istringstream lines(refused.output);
      for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Error: SetupDiGetDeviceRegistryProperty(") ||
            faultFree.output.find(line) != std::string::npos)
          continue;
        EXPECT_NE(line.find("failure [0x00000008]"), std::string::npos) << line;
        ++named;
        break;
      }
    }
  }
  EXPECT_GT(named, 0u);
}

// A removed device whose install parameters cannot be read is not claimed to need a restart:
// each such read of the sample's purge refused in turn leaves the purge's lines as they were.
TEST(PurgeFaults, RefusedInstallParametersClaimNoRestart) {
  const Purged faultFree = RunPurge(SampleMachine());
  std::vector<NumberedCall> calls = ObserveCalls([] { RunPurge(SampleMachine()); });
  const std::vector<uint64_t> reads = NumbersOf(calls, "SetupDiGetDeviceInstallParamsW");
  ASSERT_FALSE(reads.empty());
  for (const uint64_t n : reads) {
    SCOPED_TRACE(n);
    sim::Machine machine = SampleMachine();
    machine.faults.push_back(NthCallFault(n, 5));
    const Purged purged = RunPurge(machine);
    EXPECT_EQ(purged.lines, faultFree.lines);
    EXPECT_EQ(purged.removed, faultFree.removed);
  }
}

}  // namespace
