// The device calls of the sample install and the sample removal, each refused in turn: every
// refusal is named in the output with its error code, and the rescan's refusals are the rescan
// step's. The rescan is best-effort, so its refusals leave the run's result as it was.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/nth_calls.h"
#include "support/process_state.h"
#include "support/sim_run.h"

namespace {

constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kCrAccessDenied = 0x33;

// The calls whose every refusal in the sample install and removal is named, by the function's
// name without its W.
const std::set<std::string> kDeviceCalls = {
    "CM_Get_Child",
    "CM_Get_Device_IDW",
    "CM_Get_Sibling",
    "SetupDiEnumDeviceInfo",
    "SetupDiGetClassDevsW",
    "SetupDiCreateDeviceInfoList",
    "SetupDiOpenDeviceInfoW",
    "CM_Locate_DevNodeW",
    "CM_Reenumerate_DevNode",
    "SetupDiSetClassInstallParamsW",
    "SetupDiCallClassInstaller",
    // and the package files' and the registry's calls of the same runs
    "GetFileAttributesW",
    "RegOpenKeyExW",
    "RegDeleteValueW",
};

std::string LineName(const std::string& call) {
  return call.ends_with('W') ? call.substr(0, call.size() - 1) : call;
}

TEST(DeviceCallFaults, EachRefusalIsNamedWithItsCode) {
  size_t refusals = 0;
  for (const char16_t* request : {u"i|0|C:\\Drivers\\Pkg", u"x|0|C:\\Drivers\\Pkg"}) {
    sim::Machine machine = SampleMachine();
    RunResult faultFree;
    const std::vector<NumberedCall> calls = ObserveCalls([&] {
      FreshProcess fresh;
      faultFree = RunOnMachine(machine, {request});
    });
    for (const NumberedCall& call : calls) {
      if (!kDeviceCalls.contains(call.call)) continue;
      SCOPED_TRACE(call.call + " #" + std::to_string(call.number));
      const uint32_t error = call.call.starts_with("CM_") ? kCrAccessDenied : kAccessDenied;
      machine = SampleMachine();
      machine.faults.push_back(NthCallFault(call.number, error));
      FreshProcess fresh;
      const RunResult run = RunOnMachine(machine, {request});
      char code[16];
      std::snprintf(code, sizeof code, "%08X", error);
      char shortCode[16];
      std::snprintf(shortCode, sizeof shortCode, "%X", error);
      // The line of the refusal; for the class installer's calls, the cleaner's device pass
      // prints its own line with the code instead.
      std::string line =
          "Error: " + LineName(call.call) + R"((\( .* \) failure \[0x)" + code + R"(\])";
      if (call.call.starts_with("SetupDi") && call.call.find("ClassInstall") != std::string::npos)
        line += std::string("| failure 0x") + shortCode;
      EXPECT_TRUE(std::regex_search(run.standard_output, std::regex(line + ")")))
          << run.standard_output;
      ASSERT_EQ(run.journal.refused_calls.size(), 1u);
      // Without the tree's root there is nothing to re-enumerate.
      if (call.call == "CM_Locate_DevNodeW") {
        EXPECT_EQ(run.standard_output.find("CM_Reenumerate_DevNode"), std::string::npos);
      }
      if (run.journal.refused_calls[0].step == "rescan") {
        EXPECT_EQ(run.exit_code, faultFree.exit_code);
      }
      ++refusals;
    }
  }
  EXPECT_GT(refusals, 100u);
}

// The walk below the USB hubs (CM_Get_Child) is the rescan's alone.
TEST(DeviceCallFaults, TheTreeWalkBelowTheHubsIsTheRescanStep) {
  sim::Machine machine = SampleMachine();
  const std::vector<NumberedCall> calls = ObserveCalls([&] {
    FreshProcess fresh;
    RunOnMachine(machine, {u"i|0|C:\\Drivers\\Pkg"});
  });
  const std::vector<uint64_t> walks = NumbersOf(calls, "CM_Get_Child");
  ASSERT_FALSE(walks.empty());
  machine = SampleMachine();
  machine.faults.push_back(NthCallFault(walks[0], kCrAccessDenied));
  FreshProcess fresh;
  const RunResult run = RunOnMachine(machine, {u"i|0|C:\\Drivers\\Pkg"});
  ASSERT_EQ(run.journal.refused_calls.size(), 1u);
  EXPECT_EQ(run.journal.refused_calls[0].step, "rescan");
}

}  // namespace
