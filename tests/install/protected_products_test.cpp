// A device of a product the cleaner protects survives a whole installation: the purge spares
// it before the cleaner's device pass keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "devmgr/id_tables.h"
#include "support/process_state.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

using ProtectedProductsTest = FreshProcessTest;

std::string PackageInf(const std::string& deviceClass) {
  return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=" + deviceClass +
         "\r\nProvider=%Mfg%\r\n\r\n[Models]\r\n%Device%=Install,USB\\VID_3E8A&PID_90B1\r\n"
         "\r\n[Strings]\r\nMfg=\"Halvora\"\r\nDevice=\"Halvora Device\"\r\n";
}

nlohmann::json Device(const std::string& instanceId, const std::string& firstHardwareId,
                      bool present) {
  return {{"instance_id", instanceId},
          {"present", present},
          {"hardware_ids", {firstHardwareId, instanceId.substr(0, instanceId.rfind('\\'))}},
          {"device_desc", "Device " + instanceId}};
}

// For each protected product a composite device plugged in and one interface of it seen before
// (the primary vendor's two come first in the table, the partner's last), next to one
// unprotected device of each vendor. The package and DPInst are there, so the run goes through.
struct ProtectedMachine {
  sim::Machine machine;
  std::vector<std::u16string> protectedIds;
  std::vector<std::u16string> unprotectedIds;
};

ProtectedMachine MachineWithProtectedDevices() {
  ProtectedMachine result;
  nlohmann::json devices = nlohmann::json::array();
  auto add = [&](const std::string& vendor, const std::string& product, bool isProtected) {
    const std::string composite = "USB\\VID_" + vendor + "&PID_" + product;
    const std::string interface = composite + "&MI_02";
    devices.push_back(Device(composite + "\\SN" + product, composite + "&REV_0100", true));
    devices.push_back(
        Device(interface + "\\7&2B&0&0002", composite + "&REV_0100&MI_02", /*present=*/false));
    auto& ids = isProtected ? result.protectedIds : result.unprotectedIds;
    ids.push_back(text::ToUtf16(composite + "\\SN" + product));
    ids.push_back(text::ToUtf16(interface + "\\7&2B&0&0002"));
  };
  for (size_t i = 0; i < kProtectedProductIds.size(); ++i)
    add(i < 2 ? "3E8A" : "6B1D", text::ToUtf8(kProtectedProductIds[i]), true);
  add("3E8A", "9003", false);
  add("6B1D", "1001", false);

  const nlohmann::json machine = {
      {"devices", devices},
      {"files",
       {{"C:\\Program Files\\Lodestar\\dpinst64.exe", {{"tool", "dpinst"}}},
        {"C:\\Drivers\\Pkg\\vxser.inf", {{"text", PackageInf("Ports")}}},
        {"C:\\Drivers\\Pkg\\vxmdm.inf", {{"text", PackageInf("Modem")}}},
        {"C:\\Drivers\\Pkg\\vxwwan.inf", {{"text", PackageInf("Net")}}}}}};
  result.machine = MachineFromJson(machine.dump());
  return result;
}

TEST_F(ProtectedProductsTest, DevicesOfProtectedProductsSurviveAnInstallation) {
  ProtectedMachine fixture = MachineWithProtectedDevices();
  const RunResult run = RunOnMachine(fixture.machine, {u"i|0|C:\\Drivers\\Pkg"});
  ASSERT_EQ(run.exit_code, kExitSuccess) << run.standard_output;

  // Both passes ran in removal mode: the unprotected devices are gone.
  std::vector<std::u16string> removed = run.journal.removed_devices;
  std::sort(removed.begin(), removed.end());
  std::vector<std::u16string> unprotected = fixture.unprotectedIds;
  std::sort(unprotected.begin(), unprotected.end());
  EXPECT_EQ(removed, unprotected) << run.standard_output;

  // Left are the protected ones, and the nodes of plugged hardware that DPInst found again.
  std::vector<std::u16string> left;
  for (const sim::Device& device : fixture.machine.devices) left.push_back(device.instance_id);
  std::vector<std::u16string> expected = fixture.protectedIds;
  for (const sim::NodeBinding& node : run.journal.redetected_nodes)
    expected.push_back(node.instance_id);
  EXPECT_EQ(left, expected);
  // The cleaner saw each of them and kept it.
  size_t kept = 0;
  for (size_t at = 0; (at = run.standard_output.find("^ candidate but not to be removed ^", at)) !=
                      std::string::npos;
       ++at)
    ++kept;
  EXPECT_EQ(kept, fixture.protectedIds.size()) << run.standard_output;
}

}  // namespace
