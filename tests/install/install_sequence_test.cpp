/*
 * Runs the driver installation on a simulated laptop and checks what it prints, starts, removes
 * and leaves behind. LaptopWithStalePackages builds the machine; RunOnMachine then plays a whole
 * program run with its exit code, while InstallOn calls the device manager directly. Effects are
 * read from the machine's journal and from the files and devices left afterwards. The excluded
 * IDs, the cleaner mode and the count of failed steps belong to the process, so tests call
 * StartFreshProcess where a later run must not inherit them from an earlier one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cleanup/cleaner_mode.h"
#include "devmgr/device_manager.h"
#include "devmgr/id_tables.h"
#include "diagnostics/diagnostics.h"
#include "install/purge.h"
#include "platform/sim/machine.h"
#include "support/dpinst_result.h"
#include "support/encodings.h"
#include "support/machine_files.h"
#include "support/process_state.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

using InstallTest = FreshProcessTest;

// An INF of the driver package: its class and the hardware IDs of its models.
std::string PackageInf(const std::string& name, const std::string& deviceClass,
                       const std::vector<std::string>& hardwareIds) {
  // Provider and manufacturer are the token %Mfg%, which the [Strings] section at the end
  // resolves. Each INF made here carries the same vendor text, even the one for a PCI network
  // card, so the tests tell packages apart by class and hardware ID and not by vendor name.
  std::string inf =
      "; " + name + "\r\n[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=" + deviceClass +
      "\r\nProvider=%Mfg%\r\nDriverVer=11/02/2026,2.4.1.0\r\nCatalogFile=" + name +
      ".cat\r\n\r\n[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n\r\n[Models.NTamd64]\r\n";
  // Each ID becomes one model line, such as "%Device%=Install,USB\VID_3E8A&PID_90B1&MI_04". An
  // empty list would leave the models section without an entry.
  for (const std::string& id : hardwareIds) inf += "%Device%=Install," + id + "\r\n";
  inf += "\r\n[Strings]\r\nMfg=\"Halvora\"\r\nDevice=\"Halvora Device\"\r\n";
  return inf;
}

void AddFile(sim::Machine& machine, std::u16string path, std::string bytes) {
  // Appends without looking for the path first: adding a path twice makes two entries and does not
  // replace the first.
  machine.files.emplace_back(std::move(path), FileOf(std::move(bytes)));
}

// A laptop with this edition's modem plugged in, an older modem and a partner module seen
// before, stale driver-store copies of both vendors' packages, and the package to install.
sim::Machine LaptopWithStalePackages() {
  // clang-format off
  sim::Machine machine = MachineFromJson(R"json({
    "system": { "local_time": "2026-12-15T09:30:00.000" },
    "devices": [
      { "instance_id": "USB\\ROOT_HUB30\\4&1A2B3C4D&0&0",
        "hardware_ids": ["USB\\ROOT_HUB30&VID8086&PID_A36D", "USB\\ROOT_HUB30"],
        "device_desc": "USB Root Hub (USB 3.0)", "interfaces": ["usb_hub"] },
      { "instance_id": "USB\\VID_3E8A&PID_90B1\\0123456789", "parent": "USB\\ROOT_HUB30\\4&1A2B3C4D&0&0",
        "hardware_ids": ["USB\\VID_3E8A&PID_90B1&REV_0318", "USB\\VID_3E8A&PID_90B1"],
        "compatible_ids": ["USB\\DevClass_00&SubClass_00&Prot_00", "USB\\COMPOSITE"],
        "device_desc": "USB Composite Device", "interfaces": ["usb_device"] },
      { "instance_id": "USB\\VID_3E8A&PID_90B1&MI_00\\6&2C1D0E7&0&0000",
        "parent": "USB\\VID_3E8A&PID_90B1\\0123456789",
        "hardware_ids": ["USB\\VID_3E8A&PID_90B1&REV_0318&MI_00", "USB\\VID_3E8A&PID_90B1&MI_00"],
        "compatible_ids": ["USB\\Class_02&SubClass_02&Prot_01", "USB\\Class_02"],
        "friendly_name": "Halvora HV90 Modem", "interfaces": ["modem"] },
      { "instance_id": "USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002",
        "parent": "USB\\VID_3E8A&PID_90B1\\0123456789",
        "hardware_ids": ["USB\\VID_3E8A&PID_90B1&REV_0318&MI_02", "USB\\VID_3E8A&PID_90B1&MI_02"],
        "compatible_ids": ["USB\\Class_FF&SubClass_FF&Prot_FF", "USB\\Class_FF"],
        "friendly_name": "Halvora Diagnostics Port (COM7)", "interfaces": ["comport"],
        "faults": { "needs_reboot": true } },
      { "instance_id": "USB\\VID_3E8A&PID_90B1&MI_03\\6&2C1D0E7&0&0003",
        "parent": "USB\\VID_3E8A&PID_90B1\\0123456789",
        "hardware_ids": ["USB\\VID_3E8A&PID_90B1&REV_0318&MI_03", "USB\\VID_3E8A&PID_90B1&MI_03"],
        "friendly_name": "Halvora Mobile Broadband", "interfaces": ["net"] },
      { "instance_id": "USB\\VID_3E8A&PID_9003\\5&1F0C2A7&0&4", "present": false,
        "hardware_ids": ["USB\\VID_3E8A&PID_9003&REV_0200", "USB\\VID_3E8A&PID_9003"],
        "friendly_name": "Vexaro Modem (COM4)" },
      { "instance_id": "USB\\VID_3E8A&PID_7001\\STOR0001", "parent": "USB\\ROOT_HUB30\\4&1A2B3C4D&0&0",
        "hardware_ids": ["USB\\VID_3E8A&PID_7001&REV_0100", "USB\\VID_3E8A&PID_7001"],
        "compatible_ids": ["USB\\Class_08&SubClass_06&Prot_50", "USB\\Class_08"],
        "device_desc": "USB Mass Storage Device" },
      { "instance_id": "USB\\VID_6B1D&PID_1001\\PL0001", "parent": "USB\\ROOT_HUB30\\4&1A2B3C4D&0&0",
        "hardware_ids": ["USB\\VID_6B1D&PID_1001&REV_0300", "USB\\VID_6B1D&PID_1001"],
        "friendly_name": "Partner LTE Module", "faults": { "needs_reboot": true } },
      { "instance_id": "USB\\VID_6B1D&PID_1006\\PL0002", "present": false,
        "hardware_ids": ["USB\\VID_6B1D&PID_1006&REV_0300", "USB\\VID_6B1D&PID_1006"],
        "friendly_name": "Partner GNSS Receiver" },
      { "instance_id": "HID\\VID_046D&PID_C31C\\7&2A3B&0&0000",
        "hardware_ids": ["HID\\VID_046D&PID_C31C&REV_6400", "HID\\VID_046D&PID_C31C"],
        "device_desc": "HID Keyboard Device" },
      { "instance_id": "USB\\VID_046D&PID_0825\\1234ABCD", "parent": "USB\\ROOT_HUB30\\4&1A2B3C4D&0&0",
        "hardware_ids": ["USB\\VID_046D&PID_0825&REV_0010", "USB\\VID_046D&PID_0825"],
        "device_desc": "USB Video Device" }
    ],
    "registry": {
      "HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbser": {
        "VXDriverSelectiveSuspendIdleTime": 10, "VXDriverWaitWakeEnabled": 1 },
      "HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbnet": {
        "VXDriverSelectiveSuspendIdleTime": 10, "VXDriverWaitWakeEnabled": 1 },
      "HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbwwan": {
        "VXDriverSelectiveSuspendIdleTime": 10, "VXDriverWaitWakeEnabled": 1 }
    },
    "files": {
      "C:\\Program Files\\Lodestar\\lodestar64.exe": { "tool": "plain" },
      "C:\\Program Files\\Lodestar\\dpinst64.exe": { "tool": "dpinst" },
      "C:\\Windows\\system32\\pnputil.exe": { "tool": "pnputil" },
      "C:\\Windows\\Inf\\oem3.PNF": { "text": "PNF" },
      "C:\\Windows\\Inf\\oem7.PNF": { "text": "PNF" },
      "C:\\Windows\\Inf\\oem15.PNF": { "text": "PNF" }
    }
  })json");
  // clang-format on

  const std::u16string package = u"C:\\Drivers\\Pkg\\";
  // The package has seven INFs. Three of them, vxser, vxmdm and vxwwan, are required: without one
  // of these the installation stops before it changes anything, as
  // MissingRequiredInfLeavesTheMachineUntouched checks.
  AddFile(machine, package + u"vxser.inf",
          PackageInf("vxser", "Ports",
                     {"USB\\VID_3E8A&PID_90B1&MI_02", "USB\\VID_3E8A&PID_90B2&MI_02"}));
  AddFile(machine, package + u"vxmdm.inf",
          PackageInf("vxmdm", "Modem",
                     {"USB\\VID_3E8A&PID_90B1&MI_00", "USB\\VID_3E8A&PID_90B2&MI_00"}));
  // Its IDs have no MI_ part, so it serves the composite device as a whole and not one of its
  // interfaces. A package without this file still installs, but the lack counts as a failed step.
  AddFile(machine, package + u"vxfilter.inf",
          PackageInf("vxfilter", "USB", {"USB\\VID_3E8A&PID_90B1", "USB\\VID_3E8A&PID_90B2"}));
  AddFile(machine, package + u"vxwwan.inf",
          PackageInf("vxwwan", "Net", {"USB\\VID_3E8A&PID_90B1&MI_03"}));
  AddFile(machine, package + u"vxnet.inf",
          PackageInf("vxnet", "Net", {"USB\\VID_3E8A&PID_90B1&MI_04"}));
  // The System class matters to the second run: the cleaner leaves such a copy in the store, so
  // this is the one staged INF that outlives it.
  AddFile(machine, package + u"vxdbusb.inf",
          PackageInf("vxdbusb", "System", {"USB\\VID_3E8A&PID_90B1&MI_01"}));
  AddFile(machine, package + u"android_winusb.inf",
          PackageInf("android_winusb", "AndroidUsbDeviceClass", {"USB\\VID_3E8A&PID_90B1&MI_05"}));

  const std::u16string store = u"C:\\Windows\\Inf\\";
  // The PNF files in the JSON above belong to oem3, oem7 and oem15, the three packages the cleaner
  // is expected to delete. After the run oem7 and oem15 must be gone together with their PNF.
  AddFile(machine, store + u"oem3.inf",
          PackageInf("vxser", "Ports", {"USB\\VID_3E8A&PID_9003&MI_02"}));
  // Stored as UTF-16 with a byte order mark, unlike the others. The cleaner has to decode it to
  // find the class and IDs; read as plain bytes, it would match nothing and stay.
  AddFile(machine, store + u"oem7.inf",
          Utf16LeBytes(PackageInf("vxmdm", "Modem", {"USB\\VID_3E8A&PID_90B2&MI_00"}),
                       ByteOrderMark::kWith));
  // A candidate by its vendor ID that must still be kept: the scan names it and leaves it. The
  // partner's oem16 below is the same case for the other vendor.
  AddFile(machine, store + u"oem12.inf",
          PackageInf("vxstor", "DiskDrive", {"USB\\VID_3E8A&PID_7001"}));
  AddFile(machine, store + u"oem15.inf",
          PackageInf("plnet", "Net", {"USB\\VID_6B1D&PID_1001&MI_04"}));
  AddFile(machine, store + u"oem16.inf",
          PackageInf("plgnss", "Sensor", {"USB\\VID_6B1D&PID_1006"}));
  // Matches neither vendor, so the scan counts it among its seven files but prints no line for it.
  AddFile(machine, store + u"oem20.inf", PackageInf("e1d", "Net", {"PCI\\VEN_8086&DEV_15F3"}));
  // Its ID names the modem itself, yet it stays in the store and gets no line in the output.
  AddFile(machine, store + u"oem21.inf",
          PackageInf("vxbt", "Bluetooth", {"USB\\VID_3E8A&PID_90B1&MI_06"}));
  return machine;
}

std::vector<std::u16string> CommandLines(const sim::Journal& journal) {
  std::vector<std::u16string> lines;
  // Keeps the order in which the processes started, so comparing the whole list also checks that
  // DPInst comes last.
  for (const sim::ProcessRecord& p : journal.processes) lines.push_back(p.command_line);
  return lines;
}

std::vector<std::u16string> StoreFiles(const sim::Machine& machine) {
  std::vector<std::u16string> names;
  for (const auto& [path, file] : machine.files) {
    // The prefix "C:\Windows\Inf\" has 15 characters, so "C:\Windows\Inf\oem3.inf" gives
    // "oem3.inf". A change to the prefix has to change the number too.
    if (path.starts_with(u"C:\\Windows\\Inf\\")) names.push_back(path.substr(15));
  }
  // The machine keeps files in the order they were added, so the names are sorted for a stable
  // comparison. The sort goes by character code: "oem0.PNF" comes before "oem0.inf", and
  // "oem12.inf" before "oem2.inf".
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::u16string> DeviceIds(const sim::Machine& machine) {
  std::vector<std::u16string> ids;
  // Left in the machine's own order, unlike StoreFiles: a node that was removed and found again
  // shows up at the end, and the first test relies on that.
  for (const sim::Device& device : machine.devices) ids.push_back(device.instance_id);
  return ids;
}

// One argument with its fields divided by bars; the last field is the package folder, the same one
// that DPInst is given.
const std::vector<std::u16string> kInstallArgs = {u"i|0|C:\\Drivers\\Pkg"};
// Compared character by character, so both spaces after the tool's name count. The line starts
// with the bare name; the full path of the program shows in the failure messages and in
// ProcessRecord's application.
const std::u16string kDpinstInstall = u"dpinst64.exe  /LM /SA /SW /F /PATH \"C:\\Drivers\\Pkg";

TEST_F(InstallTest, InstallRunOnALaptopWithStalePackages) {
  sim::Machine machine = LaptopWithStalePackages();
  const RunResult first = RunOnMachine(machine, kInstallArgs);

  // Success even though one modem interface and the partner module ask for a restart: a needed
  // restart alone does not fail the run.
  EXPECT_EQ(first.exit_code, kExitSuccess);
  // Two passes print here. The first gives one line per removed instance ID, among them the older
  // modem that is not present; the second scans the remaining devices and then the INF files. The
  // restart texts come from the two nodes with the needs_reboot fault. The root hub, keyboard and
  // camera match neither vendor and get no line. The INFs come in text order, oem12 before oem3,
  // and the partner's oem15 is the one with a match line of its own.
  EXPECT_EQ(first.standard_output,
            "<rlb>oemName=Halvora\n"
            "USB\\VID_3E8A&PID_90B1\\0123456789                            : SUCCESS\n"
            "USB\\VID_3E8A&PID_90B1&MI_00\\6&2C1D0E7&0&0000                : SUCCESS\n"
            "USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002                : REBOOT\n"
            "USB\\VID_3E8A&PID_90B1&MI_03\\6&2C1D0E7&0&0003                : SUCCESS\n"
            "USB\\VID_3E8A&PID_9003\\5&1F0C2A7&0&4                         : SUCCESS\n"
            "[09:30:00.000] === Start of Scanning === (0 files) WOW64-0\n"
            "   Mode: Removal\n"
            "\n"
            "HWID <USB\\VID_3E8A&PID_7001&REV_0100>\n"
            "     <USB Mass Storage Device>\n"
            "     ^ candidate but not to be removed ^\n"
            "HWID <USB\\VID_6B1D&PID_1001&REV_0300>\n"
            "     <Partner LTE Module>\n"
            "     Device instance removed successfully, please reboot system\n"
            "HWID <USB\\VID_6B1D&PID_1006&REV_0300>\n"
            "     <Partner GNSS Receiver>\n"
            "     ^ candidate but not to be removed ^\n"
            "\n"
            "   INF Scan Path: <C:\\Windows\\Inf>\n"
            "(A) Candidate but not to be removed: <C:\\Windows\\Inf\\oem12.inf>\n"
            "(A) match halvora inf to be removed\n"
            "\n"
            "Deleting oem15.inf ...\n"
            "(A) Candidate but not to be removed: <C:\\Windows\\Inf\\oem16.inf>\n"
            "\n"
            "Deleting oem3.inf ...\n"
            "\n"
            "Deleting oem7.inf ...\n"
            "[09:30:00.000] === End of Scanning === (7 files) WOW64-0\n"
            "\n");

  const sim::Journal& journal = first.journal;
  // Stale copies are deleted before DPInst starts. In the other order the cleaner would find the
  // copies DPInst had just staged and delete them again.
  EXPECT_EQ(CommandLines(journal),
            (std::vector<std::u16string>{u"C:\\Windows\\system32\\pnputil.exe -f -d oem15.inf",
                                         u"C:\\Windows\\system32\\pnputil.exe -f -d oem3.inf",
                                         u"C:\\Windows\\system32\\pnputil.exe -f -d oem7.inf",
                                         kDpinstInstall}));
  // The first pass removes five nodes, the composite parent ahead of its interfaces, each of which
  // still gets its own removal. The partner's module comes last because the scan removes it.
  EXPECT_EQ(
      journal.removed_devices,
      (std::vector<std::u16string>{
          u"USB\\VID_3E8A&PID_90B1\\0123456789", u"USB\\VID_3E8A&PID_90B1&MI_00\\6&2C1D0E7&0&0000",
          u"USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002",
          u"USB\\VID_3E8A&PID_90B1&MI_03\\6&2C1D0E7&0&0003",
          u"USB\\VID_3E8A&PID_9003\\5&1F0C2A7&0&4", u"USB\\VID_6B1D&PID_1001\\PL0001"}));
  // The cleaner's two power-management values of each of the three USB driver services.
  std::vector<std::u16string> powerValues;
  // Three services times two values give six paths, grouped by service. The comparison is of whole
  // lists, so the order of deletion and a value deleted twice would both show.
  for (const char16_t* service : {u"vxusbser", u"vxusbnet", u"vxusbwwan"}) {
    for (const char16_t* value : {u"VXDriverSelectiveSuspendIdleTime", u"VXDriverWaitWakeEnabled"})
      powerValues.push_back(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\" +
                            std::u16string(service) + u"\\" + value);
  }
  EXPECT_EQ(journal.deleted_registry_values, powerValues);
  // Sleeping moves the simulated clock: the second run's scan below starts at 09:30:01.500, which
  // is this run's 09:30:00.000 plus these 1500 ms. Changing the wait changes those expected
  // timestamps as well.
  EXPECT_EQ(journal.slept_ms, 1500u);
  // Removed devices are gone from the tree; the whole tree is re-enumerated from its root.
  EXPECT_NE(
      std::find(journal.reenumerations.begin(), journal.reenumerations.end(), sim::kRootDevinst),
      journal.reenumerations.end());

  // DPInst staged the seven package INFs under the lowest free names.
  EXPECT_EQ(StoreFiles(machine),
            (std::vector<std::u16string>{
                u"oem0.PNF", u"oem0.inf", u"oem1.PNF", u"oem1.inf", u"oem12.inf", u"oem16.inf",
                u"oem2.PNF", u"oem2.inf", u"oem20.inf", u"oem21.inf", u"oem3.PNF", u"oem3.inf",
                u"oem4.PNF", u"oem4.inf", u"oem5.PNF", u"oem5.inf", u"oem6.PNF", u"oem6.inf"}));
  // Nodes that were never removed keep their places, and those found again follow at the end. The
  // older modem, PID_9003, is missing: it was not present, so there was no hardware to find.
  EXPECT_EQ(
      DeviceIds(machine),
      (std::vector<std::u16string>{
          u"USB\\ROOT_HUB30\\4&1A2B3C4D&0&0", u"USB\\VID_3E8A&PID_7001\\STOR0001",
          u"USB\\VID_6B1D&PID_1006\\PL0002", u"HID\\VID_046D&PID_C31C\\7&2A3B&0&0000",
          u"USB\\VID_046D&PID_0825\\1234ABCD",
          // Still plugged in: DPInst found the hardware again and bound the package.
          u"USB\\VID_3E8A&PID_90B1\\0123456789", u"USB\\VID_3E8A&PID_90B1&MI_00\\6&2C1D0E7&0&0000",
          u"USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002",
          u"USB\\VID_3E8A&PID_90B1&MI_03\\6&2C1D0E7&0&0003", u"USB\\VID_6B1D&PID_1001\\PL0001"}));

  // A second installation, as a new process: the copies the first one staged are stale now.
  StartFreshProcess();
  // Runs on the machine as the first run left it: its files, devices and clock carry over, and
  // only the process state is new.
  const RunResult second = RunOnMachine(machine, kInstallArgs);
  // The output differs from the first in telling ways. The older modem has no line, MI_02 reads
  // SUCCESS because the node found again no longer asks for a restart, and the partner's module
  // comes last with an empty description. The scan counts 11 files: the seven staged INFs plus
  // oem12, oem16, oem20 and oem21.
  EXPECT_EQ(second.exit_code, kExitSuccess);
  // The modem's nodes came back with the first installation: the purge and the device pass
  // remove them again.
  EXPECT_EQ(second.standard_output,
            "<rlb>oemName=Halvora\n"
            "USB\\VID_3E8A&PID_90B1\\0123456789                            : SUCCESS\n"
            "USB\\VID_3E8A&PID_90B1&MI_00\\6&2C1D0E7&0&0000                : SUCCESS\n"
            "USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002                : SUCCESS\n"
            "USB\\VID_3E8A&PID_90B1&MI_03\\6&2C1D0E7&0&0003                : SUCCESS\n"
            "[09:30:01.500] === Start of Scanning === (0 files) WOW64-0\n"
            "   Mode: Removal\n"
            "\n"
            "HWID <USB\\VID_3E8A&PID_7001&REV_0100>\n"
            "     <USB Mass Storage Device>\n"
            "     ^ candidate but not to be removed ^\n"
            "HWID <USB\\VID_6B1D&PID_1006&REV_0300>\n"
            "     <Partner GNSS Receiver>\n"
            "     ^ candidate but not to be removed ^\n"
            "HWID <USB\\VID_6B1D&PID_1001&REV_0300>\n"
            "     <>\n"
            "     Device instance removed successfully, no reboot needed\n"
            "\n"
            "   INF Scan Path: <C:\\Windows\\Inf>\n"
            "\n"
            "Deleting oem0.inf ...\n"
            "(A) Candidate but not to be removed: <C:\\Windows\\Inf\\oem12.inf>\n"
            "(A) Candidate but not to be removed: <C:\\Windows\\Inf\\oem16.inf>\n"
            "\n"
            "Deleting oem2.inf ...\n"
            "\n"
            "Deleting oem3.inf ...\n"
            "\n"
            "Deleting oem4.inf ...\n"
            "\n"
            "Deleting oem5.inf ...\n"
            "\n"
            "Deleting oem6.inf ...\n"
            "[09:30:01.500] === End of Scanning === (11 files) WOW64-0\n"
            "\n");
  // Six of the seven staged copies are deleted. The gap at oem1.inf is the package of class
  // System, so six deletions and one DPInst start make seven processes.
  EXPECT_EQ(CommandLines(second.journal),
            (std::vector<std::u16string>{u"C:\\Windows\\system32\\pnputil.exe -f -d oem0.inf",
                                         u"C:\\Windows\\system32\\pnputil.exe -f -d oem2.inf",
                                         u"C:\\Windows\\system32\\pnputil.exe -f -d oem3.inf",
                                         u"C:\\Windows\\system32\\pnputil.exe -f -d oem4.inf",
                                         u"C:\\Windows\\system32\\pnputil.exe -f -d oem5.inf",
                                         u"C:\\Windows\\system32\\pnputil.exe -f -d oem6.inf",
                                         kDpinstInstall}));
  // Four nodes of the modem and the partner's module; the first run had six because the older
  // modem was still listed.
  EXPECT_EQ(second.journal.removed_devices.size(), 5u);
  // The store holds the package once again; the copy of a class the cleaner leaves (System)
  // was never removed, so DPInst did not stage it again.
  EXPECT_EQ(StoreFiles(machine),
            (std::vector<std::u16string>{
                u"oem0.PNF", u"oem0.inf", u"oem1.PNF", u"oem1.inf", u"oem12.inf", u"oem16.inf",
                u"oem2.PNF", u"oem2.inf", u"oem20.inf", u"oem21.inf", u"oem3.PNF", u"oem3.inf",
                u"oem4.PNF", u"oem4.inf", u"oem5.PNF", u"oem5.inf", u"oem6.PNF", u"oem6.inf"}));
}

// The whole program: a DPInst that cannot be started, or that reports a package it could not
// install, ends the run with exit code 1 after the same output as a good run and one line that
// says why. Copies planted in
// the current folder (here Downloads) or in a folder of the PATH are never started.
TEST_F(InstallTest, InstallRunWhoseDpinstFailsExitsWithOne) {
  sim::Machine good = LaptopWithStalePackages();
  const RunResult goodRun = RunOnMachine(good, kInstallArgs);
  // An ASSERT because each case below is measured against this run; without a good baseline the
  // comparisons would mean nothing.
  ASSERT_EQ(goodRun.exit_code, kExitSuccess);

  sim::Machine planted = LaptopWithStalePackages();
  planted.system.current_dir = u"C:\\Users\\Admin\\Downloads";
  planted.system.path.push_back(u"C:\\Users\\Admin\\bin");
  // Moves the tool and leaves no copy in the program's own folder, so a start can succeed only if
  // the search strays to another folder.
  for (auto& [path, file] : planted.files) {
    if (path.ends_with(u"dpinst64.exe")) path = u"C:\\Users\\Admin\\Downloads\\dpinst64.exe";
  }
  // Copied after the move, so the current folder and the PATH stay as set above and only the
  // tool's place differs: here it lies in the PATH folder.
  sim::Machine inPath = planted;
  for (auto& [path, file] : inPath.files) {
    if (path.ends_with(u"dpinst64.exe")) path = u"C:\\Users\\Admin\\bin\\dpinst64.exe";
  }
  sim::Machine failing = LaptopWithStalePackages();
  for (auto& [path, file] : failing.files) {
    // The tool starts and then reports failure. The code shows as 0x80010000 in the messages: 80
    // is the failure flag, 01 counts the packages not installed, and the two zero bytes count
    // those copied to the store and those installed, which gives the "1 ... 0 ... 0" of the
    // printed line.
    if (path.ends_with(u"dpinst64.exe")) file.exit_code = kDpinstOnePackageFailed;
  }
  const struct {
    const char* name;
    sim::Machine machine;
    // The debugger line and the printed line are kept apart because their wording differs: for a
    // failed package only the printed one gives the counts.
    std::u16string line;
    std::string printed;
    // Whether DPInst is expected among the started processes; a failed start leaves no process
    // record.
    bool started;
  } cases[] = {
      {"in the current folder", planted,
       u"CreateProcess( C:\\Program Files\\Lodestar\\dpinst64.exe ) failure [0x00000002]",
       "Error: CreateProcess( C:\\Program Files\\Lodestar\\dpinst64.exe ) failure [0x00000002]\n",
       false},
      {"in a PATH folder", inPath,
       u"CreateProcess( C:\\Program Files\\Lodestar\\dpinst64.exe ) failure [0x00000002]",
       "Error: CreateProcess( C:\\Program Files\\Lodestar\\dpinst64.exe ) failure [0x00000002]\n",
       false},
      {"package failed", failing,
       u"C:\\Program Files\\Lodestar\\dpinst64.exe: a driver package could not be installed "
       u"[0x80010000]",
       "Error: C:\\Program Files\\Lodestar\\dpinst64.exe: 1 driver package(s) could not be "
       "installed, 0 installed, 0 copied to the driver store [0x80010000]\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartFreshProcess();
    // The run changes the machine and the table is const, so each case works on a copy.
    sim::Machine machine = c.machine;
    const RunResult run = RunOnMachine(machine, kInstallArgs);
    EXPECT_EQ(run.exit_code, kExitFailure);
    // The good run's output in full, then the one extra line: a DPInst failure neither cuts short
    // nor alters what the earlier steps print.
    EXPECT_EQ(run.standard_output, goodRun.standard_output + c.printed);
    const std::vector<std::u16string>& debug = run.journal.debug_output;
    EXPECT_EQ(std::count(debug.begin(), debug.end(), c.line), 1);
    EXPECT_EQ(run.journal.removed_devices, goodRun.journal.removed_devices);
    std::vector<std::u16string> started = CommandLines(goodRun.journal);
    // DPInst is the last process of a good run, so dropping the last entry leaves just the pnputil
    // calls.
    if (!c.started) started.pop_back();
    EXPECT_EQ(CommandLines(run.journal), started);
    // Checks the program path because DPInst's command line starts with the bare name and would
    // not show which folder the file came from.
    for (const sim::ProcessRecord& process : run.journal.processes)
      EXPECT_FALSE(process.application.starts_with(u"C:\\Users"))
          << text::ToUtf8(process.application);
  }
}

// Install called directly, as the run flow calls it.
struct InstallOutcome {
  // False when a required INF is missing or DPInst fails. Failures in the steps between leave it
  // true and show only in diag::FailedSteps.
  bool result;
  std::string output;
};
InstallOutcome InstallOn(sim::Machine& machine, const std::u16string& folder) {
  // Has to come before the device manager is built and stay until Install returns, since it is
  // what points the platform calls at this machine. The caller owns the machine and reads its
  // journal afterwards.
  sim::MachineScope scope(machine);
  OutputCapture output;
  cDebugLogger logger;
  cDeviceManager deviceManager(kEditionOemName, &logger);
  const bool result = deviceManager.Install(folder);
  return {result, output.StandardOutput()};
}

void RemovePackageFile(sim::Machine& machine, std::u16string_view name) {
  // Compares the whole path exactly, case included. A name that is not in the package folder
  // removes nothing and raises no error.
  std::erase_if(machine.files, [&](const auto& entry) {
    return entry.first == u"C:\\Drivers\\Pkg\\" + std::u16string(name);
  });
}

// The check for the required INFs comes before the purge, the cleaner and the wait. Empty output,
// no process, no removal and no sleep together show that an incomplete package costs the user no
// working driver.
TEST_F(InstallTest, MissingRequiredInfLeavesTheMachineUntouched) {
  const struct {
    const char16_t* missing;
    const char16_t* message;
  } cases[] = {
      {u"vxser.inf", u"Unable to locate serial INF file"},
      {u"vxmdm.inf", u"Unable to locate modem INF file"},
      {u"vxwwan.inf", u"Unable to locate network INF file"},
  };
  for (const auto& [missing, message] : cases) {
    SCOPED_TRACE(text::ToUtf8(missing));
    sim::Machine machine = LaptopWithStalePackages();
    RemovePackageFile(machine, missing);
    const InstallOutcome outcome = InstallOn(machine, u"C:\\Drivers\\Pkg");
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.output, "");
    // The comparison is with a list of one, so the message naming the missing kind of INF must be
    // the only debugger line.
    EXPECT_EQ(machine.journal.debug_output, std::vector<std::u16string>{message});
    EXPECT_TRUE(machine.journal.processes.empty());
    EXPECT_TRUE(machine.journal.removed_devices.empty());
    EXPECT_TRUE(machine.journal.deleted_files.empty());
    EXPECT_EQ(machine.journal.slept_ms, 0u);
    // The exclusions are added only after the INF check has passed, so each round of the loop
    // finds the set still empty without a fresh process.
    EXPECT_TRUE(gPurgeExcludedIds.empty());
  }
}

// Spaces and tabs at either end are cut, while a trailing backslash is kept: "C:\Drivers\Pkg\"
// reaches DPInst with its backslash.
TEST_F(InstallTest, FolderTextReachesDpinstTrimmedAndOtherwiseUnchanged) {
  struct Case {
    const char16_t* folder;
    const char16_t* dpinst;
  } cases[] = {
      {u"  C:\\Drivers\\Pkg \t", u"dpinst64.exe  /LM /SA /SW /F /PATH \"C:\\Drivers\\Pkg"},
      {u"C:\\Drivers\\Pkg\\", u"dpinst64.exe  /LM /SA /SW /F /PATH \"C:\\Drivers\\Pkg\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.folder));
    sim::Machine machine = LaptopWithStalePackages();
    EXPECT_TRUE(InstallOn(machine, c.folder).result);
    // An ASSERT, since back() on an empty list is undefined. DPInst starts last, so the last
    // record is its command line.
    ASSERT_FALSE(machine.journal.processes.empty());
    EXPECT_EQ(machine.journal.processes.back().command_line, c.dpinst);
  }
}

// The sequence goes on past them; they fail the run (the run flow reads the count).
TEST_F(InstallTest, FailuresBeforeDpinstDoNotStopTheSequenceButCount) {
  // Two faults at once: the optional filter INF is missing from the package, and pnputil cannot be
  // started to delete the stale copies.
  sim::Machine machine = LaptopWithStalePackages();
  RemovePackageFile(machine, u"vxfilter.inf");
  std::erase_if(machine.files,
                [](const auto& entry) { return entry.first.ends_with(u"pnputil.exe"); });
  const InstallOutcome outcome = InstallOn(machine, u"C:\\Drivers\\Pkg");
  // Still true, because DPInst itself ran and succeeded. The run flow has to look at the
  // failed-step count as well to settle the exit code.
  EXPECT_TRUE(outcome.result);
  EXPECT_NE(outcome.output.find("Error: CreateProcess failure 0x"), std::string::npos);
  // DPInst alone: the failed pnputil starts leave no record, and they do not keep the installation
  // from reaching its last step.
  EXPECT_EQ(CommandLines(machine.journal), std::vector<std::u16string>{kDpinstInstall});
  EXPECT_GT(diag::FailedSteps(), 0);
}

// DPInst missing: the devices and stale copies go as in a good run, and the same lines are
// printed, but the installation fails with one debugger line naming the tool and the error, and
// one line on standard output with the same.
TEST_F(InstallTest, DpinstThatCannotStartFailsTheInstallation) {
  sim::Machine machine = LaptopWithStalePackages();
  // Copied before either installation runs, so both start from the same laptop and differ only in
  // the missing tool.
  sim::Machine good = machine;
  const InstallOutcome goodOutcome = InstallOn(good, u"C:\\Drivers\\Pkg");
  // Clears the exclusions, cleaner mode and failed steps left by the good run, so that the outputs
  // and logs can be compared one to one.
  StartFreshProcess();
  std::erase_if(machine.files,
                [](const auto& entry) { return entry.first.ends_with(u"dpinst64.exe"); });
  const InstallOutcome outcome = InstallOn(machine, u"C:\\Drivers\\Pkg");
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.output,
            goodOutcome.output +
                "Error: CreateProcess( C:\\Program Files\\Lodestar\\dpinst64.exe ) failure "
                "[0x00000002]\n");
  EXPECT_EQ(machine.journal.debug_output.back(),
            u"CreateProcess( C:\\Program Files\\Lodestar\\dpinst64.exe ) failure [0x00000002]");
  // Exactly one line more than the good run: the failure is logged once, and no earlier line is
  // lost or repeated.
  EXPECT_EQ(machine.journal.debug_output.size(), good.journal.debug_output.size() + 1);
  EXPECT_EQ(machine.journal.removed_devices, good.journal.removed_devices);
  // The stale copies were still deleted through pnputil, so the list is not empty, and its last
  // entry is not DPInst.
  EXPECT_FALSE(CommandLines(machine.journal).empty());
  EXPECT_EQ(CommandLines(machine.journal).back().find(u"dpinst"), std::u16string::npos);
  // The wait and the re-enumeration from the root of the device tree happen even though DPInst
  // never starts, so devices removed earlier can be found again.
  EXPECT_EQ(machine.journal.slept_ms, 1500u);
  ASSERT_FALSE(machine.journal.reenumerations.empty());
  EXPECT_EQ(machine.journal.reenumerations.back(), sim::kRootDevinst);
}

// The flag kDpinstPackageFailed alone decides. DpinstCounts(1, 0, 2) without it passes, the flag
// with no counts at all fails, and kDpinstNeedsRestart changes neither outcome.
TEST_F(InstallTest, DpinstResultDecidesByItsFailureBit) {
  const struct {
    uint32_t exitCode;
    bool result;
  } cases[] = {
      // clang-format off
      {DpinstCounts(0, 0, 3),                                              true},
      {kDpinstNeedsRestart | DpinstCounts(0, 0, 3),                        true},
      {DpinstCounts(1, 0, 2),                                              true},
      {kDpinstPackageFailed | DpinstCounts(1, 0, 2),                       false},
      {kDpinstPackageFailed,                                               false},
      {kDpinstPackageFailed | kDpinstNeedsRestart | DpinstCounts(0, 1, 0), false},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exitCode);
    // Without a fresh process, the failed steps and exclusions of one exit code would carry over
    // into the next.
    StartFreshProcess();
    sim::Machine machine = LaptopWithStalePackages();
    for (auto& [path, file] : machine.files)
      if (path.ends_with(u"dpinst64.exe")) file.exit_code = c.exitCode;
    const InstallOutcome outcome = InstallOn(machine, u"C:\\Drivers\\Pkg");
    EXPECT_EQ(outcome.result, c.result);
    // DPInst is started in each case, so a false result here comes from its exit code and not from
    // a failed start.
    EXPECT_EQ(CommandLines(machine.journal).back(), kDpinstInstall);
    // Only the start of the line is matched, because it ends with the exit code in brackets, which
    // differs from case to case.
    const std::u16string failure =
        u"C:\\Program Files\\Lodestar\\dpinst64.exe: a driver package could not be installed";
    EXPECT_EQ(
        std::count_if(machine.journal.debug_output.begin(), machine.journal.debug_output.end(),
                      [&](const std::u16string& line) { return line.starts_with(failure); }),
        c.result ? 0 : 1);
  }
}

TEST_F(InstallTest, ExclusionsAreAddedOncePerProcess) {
  // Both installations run without StartFreshProcess between them on purpose: the second one meets
  // the exclusions that the first has added.
  sim::Machine machine = LaptopWithStalePackages();
  EXPECT_TRUE(InstallOn(machine, u"C:\\Drivers\\Pkg").result);
  EXPECT_TRUE(InstallOn(machine, u"C:\\Drivers\\Pkg").result);
  // Two sets are compared, so the order of the constant list does not matter. The excluded IDs
  // must be that list and nothing more, even after two installations.
  EXPECT_EQ(gPurgeExcludedIds,
            std::set<std::u16string>(kPurgeExcludedIds.begin(), kPurgeExcludedIds.end()));
  // The mode outlives Install, so a later cleaner pass in the same process starts in removal mode
  // unless something sets it again.
  EXPECT_EQ(gCleanerMode, kCleanerModeRemoval);
}

}  // namespace
