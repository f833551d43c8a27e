// The journal tells which step did each removal, deletion, creation and start, and keeps its
// original members as scripts read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/port.h"
#include "platform/sim/machine_file.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

using text::ToUtf8;

// What DPInst is started with to remove the package in C:\Drivers\Pkg, in order.
const std::vector<std::u16string> kDpinstUninstalls = {
    u"dpinst64.exe /U \"C:\\Drivers\\Pkg\\vxwwan.inf\" /Q",
    u"dpinst64.exe /U \"C:\\Drivers\\Pkg\\vxmdm.inf\" /Q",
    u"dpinst64.exe /U \"C:\\Drivers\\Pkg\\vxser.inf\" /Q",
    u"dpinst64.exe /U \"C:\\Drivers\\Pkg\\vxfilter.inf\" /Q",
    u"dpinst64.exe /U \"C:\\Drivers\\Pkg\\android_winusb.inf\" /Q"};

// Matches the instance ID exactly, letter case included, and gives the step of the first matching
// removal. A device without a removal yields the text "not removed", so a failing comparison
// prints something readable next to the expected step.
std::string StepOfRemoval(const sim::Journal& journal, std::u16string_view instance_id) {
  for (const sim::DeviceRemoval& removal : journal.device_removals) {
    if (removal.instance_id == instance_id) return removal.step;
  }
  return "not removed";
}

// The original members hold the same events as the newer ones.
void ExpectOriginalMembersAgree(const sim::Journal& journal) {
  // The lists are rebuilt from the newer records in journal order, and vectors compare element by
  // element, so an event that is missing, extra or out of order on one side fails here.
  std::vector<std::u16string> removed, deleted, values;
  for (const auto& removal : journal.device_removals) removed.push_back(removal.instance_id);
  for (const auto& deletion : journal.file_deletions) deleted.push_back(deletion.path);
  for (const auto& deletion : journal.registry_deletions) values.push_back(deletion.value);
  EXPECT_EQ(journal.removed_devices, removed);
  EXPECT_EQ(journal.deleted_files, deleted);
  EXPECT_EQ(journal.deleted_registry_values, values);
  // The two lists of processes differ on purpose: process_starts also holds starts that were
  // refused, while processes holds the ones that ran. Filtering on started has to give the older
  // list.
  std::vector<sim::ProcessRecord> started;
  std::copy_if(journal.process_starts.begin(), journal.process_starts.end(),
               std::back_inserter(started), [](const auto& start) { return start.started; });
  EXPECT_EQ(journal.processes, started);
  std::vector<uint32_t> reenumerated;
  for (const auto& node : journal.reenumerated_nodes) reenumerated.push_back(node.devinst);
  EXPECT_EQ(journal.reenumerations, reenumerated);
}

TEST(Journal, InstallOnTheSampleMachineNamesTheStepAndTheActorOfEachChange) {
  sim::Machine machine = SampleMachine();
  RunResult run = RunOnMachine(machine, {u"i|0|C:\\Drivers\\Pkg"});
  // Stops the test here if the install failed, since the expectations below describe a complete
  // run.
  ASSERT_EQ(run.exit_code, kExitSuccess);
  const sim::Journal& journal = run.journal;
  ExpectOriginalMembersAgree(journal);

  EXPECT_EQ(StepOfRemoval(journal, u"USB\\VID_3E8A&PID_90B1&MI_01\\6&2C1D0E7&0&0001"), "purge");
  EXPECT_EQ(StepOfRemoval(journal, u"USB\\VID_6B1D&PID_1001\\TS0000A17C"), "device_pass");
  // Looked up by devinst rather than by instance ID, because this check is about the name the
  // removal record kept for the device.
  auto partner = std::find_if(journal.device_removals.begin(), journal.device_removals.end(),
                              [](const auto& r) { return r.devinst == 9; });
  // Must be fatal: the next line would otherwise dereference the end iterator.
  ASSERT_NE(partner, journal.device_removals.end());
  EXPECT_EQ(partner->name, u"Halvora LTE Modem (partner edition)");

  // A FileChange names its actor by the full command line of the process that made the change. The
  // comparison is character for character, so the doubled space after dpinst64.exe is part of the
  // expected text.
  const std::u16string pnputil = u"C:\\Windows\\system32\\pnputil.exe -f -d oem3.inf";
  const std::u16string dpinst = u"dpinst64.exe  /LM /SA /SW /F /PATH \"C:\\Drivers\\Pkg";
  ASSERT_FALSE(journal.file_deletions.empty());
  EXPECT_EQ(journal.file_deletions[0],
            (sim::FileChange{u"C:\\Windows\\Inf\\oem3.inf", pnputil, "inf_pass"}));
  // The store copy DPInst makes takes a name the INF pass has just freed.
  EXPECT_NE(std::find(journal.created_files.begin(), journal.created_files.end(),
                      sim::FileChange{u"C:\\Windows\\Inf\\oem3.inf", dpinst, "install"}),
            journal.created_files.end());

  // Keyed by file name, so the order in which the INF pass visited the files doesn't matter to
  // this check.
  std::map<std::string, std::pair<std::string, std::u16string>> verdicts;
  for (const sim::InfDecision& inf : journal.inf_files) {
    EXPECT_EQ(inf.step, "inf_pass");
    // A file is recorded as deleted exactly when its verdict is "remove"; the other verdicts must
    // leave it in place.
    EXPECT_EQ(inf.deleted, inf.verdict == "remove") << ToUtf8(inf.path);
    // 15 is the length of "C:\Windows\Inf\", so "C:\Windows\Inf\oem3.inf" becomes "oem3.inf". A
    // path shorter than that would make substr throw.
    verdicts[ToUtf8(inf.path.substr(15))] = {inf.verdict, inf.device_class};
  }
  using Verdict = std::pair<std::string, std::u16string>;
  // Comparing whole maps also catches an INF file that was judged but is not listed here. The
  // class is empty for other_product and no_vendor.
  EXPECT_EQ(verdicts,
            (std::map<std::string, Verdict>{{"oem3.inf", {"remove", u"Ports"}},
                                            {"oem7.inf", {"remove", u"Modem"}},
                                            {"oem9.inf", {"remove", u"Modem"}},
                                            {"oem12.inf", {"other_product", u""}},
                                            {"oem15.inf", {"no_vendor", u""}},
                                            {"oem16.inf", {"other_product", u""}},
                                            {"oem21.inf", {"other_class", u"Bluetooth"}}}));

  // The two power-management values of each of the three USB driver services.
  std::vector<sim::RegistryDeletion> powerValues;
  // Service is the outer loop and value the inner one, giving 3 x 2 = 6 entries. The order counts,
  // because the vectors are compared in sequence: both values of vxusbser come first, then those
  // of vxusbnet.
  for (const char16_t* service : {u"vxusbser", u"vxusbnet", u"vxusbwwan"}) {
    for (const char16_t* value :
         {u"VXDriverSelectiveSuspendIdleTime", u"VXDriverWaitWakeEnabled"}) {
      powerValues.push_back(
          {u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(service) + u"\\" + value,
           "power_values"});
    }
  }
  EXPECT_EQ(journal.registry_deletions, powerValues);
  // Exactly one re-enumeration is expected, and it starts at the root of the device tree.
  EXPECT_EQ(journal.reenumerated_nodes,
            (std::vector<sim::NodeAction>{{sim::kRootDevinst, u"HTREE\\ROOT\\0", "install"}}));
}

TEST(Journal, RemovalRecordsStartsThatFailedWithTheirError) {
  sim::Machine machine = SampleMachine();
  std::erase_if(machine.files,
                [](const auto& file) { return file.first.ends_with(u"Vxdclr64.exe"); });
  RunResult run = RunOnMachine(machine, {u"x|0|C:\\Drivers\\Pkg"});
  EXPECT_EQ(run.exit_code, kExitFailure);  // the cleaner tool could not be started
  const sim::Journal& journal = run.journal;
  ExpectOriginalMembersAgree(journal);

  for (const auto& removal : journal.device_removals) EXPECT_EQ(removal.step, "package_devices");
  EXPECT_FALSE(journal.device_removals.empty());
  // The cleaner tool's start refused, then DPInst's five uninstalls.
  std::vector<std::u16string> started;
  for (const sim::ProcessRecord& start : journal.process_starts)
    started.push_back(start.command_line);
  std::vector<std::u16string> expected = {u"Vxdclr64.exe"};
  for (const std::u16string& dpinst : kDpinstUninstalls) expected.push_back(dpinst);
  EXPECT_EQ(started, expected);
  ASSERT_FALSE(journal.process_starts.empty());
  sim::ProcessRecord refused = journal.process_starts[0];
  EXPECT_FALSE(refused.started);
  EXPECT_EQ(refused.error, port::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(refused.step, "uninstall");
  for (size_t i = 1; i < journal.process_starts.size(); ++i) {
    EXPECT_TRUE(journal.process_starts[i].started);
    EXPECT_EQ(journal.process_starts[i].step, "uninstall");
  }

  // The journal as a script reads it: the original members first, as they always were.
  nlohmann::json j = nlohmann::json::parse(sim::SerializeJournal(journal));
  // "processes" holds the starts that ran: DPInst's five.
  std::vector<std::string> ran;
  for (const nlohmann::json& process : j["processes"]) ran.push_back(process["command_line"]);
  std::vector<std::string> dpinstUninstalls;
  for (const std::u16string& dpinst : kDpinstUninstalls) dpinstUninstalls.push_back(ToUtf8(dpinst));
  EXPECT_EQ(ran, dpinstUninstalls);
  EXPECT_EQ(j["process_starts"][0],
            nlohmann::json({{"command_line", "Vxdclr64.exe"},
                            {"current_dir", "C:\\Program Files\\Lodestar"},
                            {"application", "C:\\Program Files\\Lodestar\\Vxdclr64.exe"},
                            {"step", "uninstall"},
                            {"started", false},
                            {"error", port::ERROR_FILE_NOT_FOUND}}));
  EXPECT_EQ(j["process_starts"][1]["exit_code"], 0);
  for (const char* member :
       {"debug_output", "removed_devices", "property_changes", "restarts", "reenumerations",
        "deleted_files", "deleted_registry_values", "slept_ms", "device_removals", "file_deletions",
        "created_files", "registry_deletions", "reenumerated_nodes", "restarted_nodes", "inf_files",
        "refused_calls", "restart_needed", "failed_steps"}) {
    EXPECT_TRUE(j.contains(member)) << member;
  }
}

}  // namespace
