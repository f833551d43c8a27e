/*
 * Runs the stale-device pass on a simulated machine and compares its whole output, and the journal
 * of removed devices, with fixed texts. StaleMachine builds the machine, a test may shorten its
 * device list or add a fault, and RunPass sets the global mode, puts the machine in scope and
 * returns what was printed. The machine is passed by reference, so a test can read its journal and
 * devices after the pass has ended. Removal changes the machine, so a run that needs the full
 * device list must start from a new one. The expected texts follow the order of the devices in
 * kMachine.
 */
#include "cleanup/stale_devices.h"

#include <gtest/gtest.h>

#include "cleanup/cleaner_mode.h"
#include "diagnostics/diagnostics.h"
#include "platform/port.h"
#include "platform/sim/machine.h"
#include "support/faults.h"
#include "support/process_state.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

// One device of each kind the pass tells apart.
// clang-format off
constexpr const char* kMachine = R"json({
  "devices": [
    { "instance_id": "ROOT\\SYSTEM\\0001", "device_desc": "System board" },
    { "instance_id": "USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002", "present": false,
      "hardware_ids": ["USB\\VID_3E8A&PID_90B1&REV_0318&MI_02", "USB\\VID_3E8A&PID_90B1&MI_02"],
      "compatible_ids": ["USB\\Class_FF&SubClass_FF&Prot_FF"],
      "friendly_name": "Modem Diagnostics Port (COM7)", "device_desc": "Modem Diagnostics Port" },
    { "instance_id": "USB\\VID_6B1D&PID_1001\\A1B2", "hardware_ids": ["usb\\vid_6b1d&pid_1001&rev_0001"],
      "device_desc": "Partner Modem", "faults": { "needs_reboot": true } },
    { "instance_id": "USB\\VID_3E8A&PID_7000\\SER1",
      "hardware_ids": ["USB\\VID_3E8A&PID_7000&REV_0100"], "friendly_name": "Data Card" },
    { "instance_id": "USB\\VID_3E8A&PID_90B2\\SER2",
      "hardware_ids": ["USB\\Class_FF", "USB\\VID_3E8A&PID_90B2"],
      "compatible_ids": ["usb\\vid_3e8a&pid_90b2&class_ff"], "faults": { "remove": 5 } },
    { "instance_id": "USB\\VID_6B1D&PID_1006\\SER3", "hardware_ids": ["USB\\VID_6B1D&PID_1006"],
      "compatible_ids": ["USB\\VID_6B1D&PID_1006"], "device_desc": "Card Reader",
      "faults": { "hardware_ids_error": 5 } },
    { "instance_id": "USB\\VID_046D&PID_0825\\CAM", "hardware_ids": ["USB\\VID_046D&PID_0825"],
      "device_desc": "Webcam", "faults": { "compatible_ids_error": 5 } },
    { "instance_id": "USB\\VID_1234&PID_0001\\LONG", "compatible_ids": ["USB\\VID_3E8A&PID_0001"],
      "device_desc": "Long IDs" }
  ]
})json";
// clang-format on

sim::Machine StaleMachine() {
  // The long list goes to devices.back(), so the "Long IDs" entry has to stay last in kMachine.
  // Its ID has 22 characters before the 1100 X's; with two zeros that makes 1124 characters of two
  // bytes, the 2248 that the pass reports as needed.
  sim::Machine machine = MachineFromJson(kMachine);
  // A hardware-ID list of more than 2048 bytes cannot be read into the pass's buffer; the
  // compatible ID then decides.
  machine.devices.back().hardware_ids =
      std::vector<std::u16string>{u"USB\\VID_1234&PID_0001&" + std::u16string(1100, u'X')};
  return machine;
}

// The lines every mode prints before the removal decision of each matched device.
std::string RunPass(sim::Machine& machine, int32_t mode) {
  // The mode is a process-wide global that outlives this call, so it is set on every run and not
  // taken over from the one before.
  gCleanerMode = mode;
  sim::MachineScope scope(machine);
  OutputCapture output;
  RemoveStaleDevices();
  // The text is taken while the capture is still alive; the capture and the machine's scope end on
  // return.
  return output.StandardOutput();
}

using StaleDevicesTest = FreshProcessTest;

// The expected text also fixes how a device is matched and shown. SER2's second hardware ID
// carries a listed vendor and product, yet its line comes from the compatible ID, so a later entry
// of the hardware list does not decide. Lower-case IDs match as well and are printed in upper
// case. The friendly name is preferred to the description, and with neither the brackets stay
// empty.
TEST_F(StaleDevicesTest, PreviewReportsBothVendorsAndChangesNothing) {
  sim::Machine machine = StaleMachine();
  EXPECT_EQ(RunPass(machine, kCleanerModePreview),
            "HWID <USB\\VID_3E8A&PID_90B1&REV_0318&MI_02>\n"
            "     <Modem Diagnostics Port (COM7)>\n"
            "     ^ to be removed ^\n"
            "HWID <USB\\VID_6B1D&PID_1001&REV_0001>\n"
            "     <Partner Modem>\n"
            "     ^ to be removed ^\n"
            "HWID <USB\\VID_3E8A&PID_7000&REV_0100>\n"
            "     <Data Card>\n"
            "     ^ candidate but not to be removed ^\n"
            "COMPAT ID <USB\\VID_3E8A&PID_90B2&CLASS_FF>\n"
            "     <>\n"
            "     ^ to be removed ^\n"
            "Error: SetupDiGetDeviceRegistryProperty: hwid (0x5) reqSZ 0\n"
            "COMPAT ID <USB\\VID_6B1D&PID_1006>\n"
            "     <Card Reader>\n"
            "     ^ to be removed ^\n"
            "Error: SetupDiGetDeviceRegistryProperty: cpid (0x5) reqSZ 0\n"
            "Error: SetupDiGetDeviceRegistryProperty: hwid (0x7A) reqSZ 2248\n"
            "COMPAT ID <USB\\VID_3E8A&PID_0001>\n"
            "     <Long IDs>\n"
            "     ^ to be removed ^\n");
  EXPECT_TRUE(machine.journal.removed_devices.empty());
  // Compared with a newly built machine, so a preview that altered a device in place would fail
  // here, not just one that removed it.
  EXPECT_EQ(machine.devices, StaleMachine().devices);
}

// A failure on one device does not end the pass: SER2's removal is refused with the code 5 from
// its faults, and the devices after it are still handled. The webcam has neither vendor's ID, so
// its unreadable compatible IDs leave an error line and nothing else.
TEST_F(StaleDevicesTest, RemovalRemovesUnprotectedInstancesPresentOrNot) {
  // Every value but 1 means removal.
  for (const int32_t mode : {kCleanerModeRemoval, 0, 3}) {
    SCOPED_TRACE(mode);
    // Built anew for each mode, because the run before has already taken devices off its machine.
    sim::Machine machine = StaleMachine();
    EXPECT_EQ(RunPass(machine, mode),
              "HWID <USB\\VID_3E8A&PID_90B1&REV_0318&MI_02>\n"
              "     <Modem Diagnostics Port (COM7)>\n"
              "     Device instance removed successfully, no reboot needed\n"
              "HWID <USB\\VID_6B1D&PID_1001&REV_0001>\n"
              "     <Partner Modem>\n"
              "     Device instance removed successfully, please reboot system\n"
              "HWID <USB\\VID_3E8A&PID_7000&REV_0100>\n"
              "     <Data Card>\n"
              "     ^ candidate but not to be removed ^\n"
              "COMPAT ID <USB\\VID_3E8A&PID_90B2&CLASS_FF>\n"
              "     <>\n"
              "Error: SetupDiCallClassInstaller failure 0x5\n"
              "Error: failed to remove device\n"
              "Error: SetupDiGetDeviceRegistryProperty: hwid (0x5) reqSZ 0\n"
              "COMPAT ID <USB\\VID_6B1D&PID_1006>\n"
              "     <Card Reader>\n"
              "     Device instance removed successfully, no reboot needed\n"
              "Error: SetupDiGetDeviceRegistryProperty: cpid (0x5) reqSZ 0\n"
              "Error: SetupDiGetDeviceRegistryProperty: hwid (0x7A) reqSZ 2248\n"
              "COMPAT ID <USB\\VID_3E8A&PID_0001>\n"
              "     <Long IDs>\n"
              "     Device instance removed successfully, no reboot needed\n");
    // Four of the eight devices go, the one that is not present among them. The root device, the
    // protected PID_7000, SER2 and the webcam stay.
    EXPECT_EQ(
        machine.journal.removed_devices,
        (std::vector<std::u16string>{
            u"USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002", u"USB\\VID_6B1D&PID_1001\\A1B2",
            u"USB\\VID_6B1D&PID_1006\\SER3", u"USB\\VID_1234&PID_0001\\LONG"}));
  }
}

TEST_F(StaleDevicesTest, ThirtyTwoBitProcessOnSixtyFourBitWindowsCannotRemove) {
  sim::Machine machine = StaleMachine();
  machine.system.wow64 = true;
  // Keeps the root device and the first two that match, enough to show that the pass goes on to
  // the next device after the first is refused.
  machine.devices.resize(3);
  EXPECT_EQ(RunPass(machine, kCleanerModeRemoval),
            "HWID <USB\\VID_3E8A&PID_90B1&REV_0318&MI_02>\n"
            "     <Modem Diagnostics Port (COM7)>\n"
            "Error: executable might not work on 64-bit OS, please run 64-bit executable\n"
            "Error: failed to remove device\n"
            "HWID <USB\\VID_6B1D&PID_1001&REV_0001>\n"
            "     <Partner Modem>\n"
            "Error: executable might not work on 64-bit OS, please run 64-bit executable\n"
            "Error: failed to remove device\n");
  EXPECT_TRUE(machine.journal.removed_devices.empty());
}

TEST_F(StaleDevicesTest, RefusedRemovalParametersLeaveTheInstance) {
  sim::Machine machine = StaleMachine();
  // Leaves the root device and the MI_02 port, whose instance ID contains the text given to the
  // fault below.
  machine.devices.resize(2);
  machine.faults.push_back(
      CallFault("SetupDiSetClassInstallParamsW", port::ERROR_ACCESS_DENIED, u"6&2C1D0E7"));
  EXPECT_EQ(RunPass(machine, kCleanerModeRemoval),
            "HWID <USB\\VID_3E8A&PID_90B1&REV_0318&MI_02>\n"
            "     <Modem Diagnostics Port (COM7)>\n"
            "Error: SetupDiSetClassInstallParams failure\n"
            "Error: failed to remove device\n"
            "Error: SetupDiSetClassInstallParams( device node 2 ) failure [0x00000005]\n");
  EXPECT_TRUE(machine.journal.removed_devices.empty());
  // Three error lines are printed for this device, but they count as a single failed step.
  EXPECT_EQ(diag::FailedSteps(), 1);
}

// The pass reads each property into 2048 bytes: a hardware-ID list that fills them exactly is
// read, one a character longer is reported with the size it needs.
TEST_F(StaleDevicesTest, HardwareIdsAreReadIntoTwoKibibytes) {
  // The prefix is 22 characters long, so the two cases are filled up with 1000 and 1001 X's.
  const std::u16string prefix = u"USB\\VID_3E8A&PID_5555&";
  struct Case {
    size_t idChars;  // the list's bytes: the ID, its zero and the list's closing zero
    std::string output;
  };
  // With its two zeros an ID of 1022 characters takes 1024 characters, or 2048 bytes; one of 1023
  // takes 2050. The second case prints the error alone, since the device has no compatible IDs to
  // fall back on.
  const Case cases[] = {
      {1022, "HWID <" + text::ToUtf8(prefix) + std::string(1022 - prefix.size(), 'X') +
                 ">\n     <>\n     ^ to be removed ^\n"},
      {1023, "Error: SetupDiGetDeviceRegistryProperty: hwid (0x7A) reqSZ 2050\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idChars);
    sim::Machine machine;
    sim::Device device;
    device.instance_id = u"USB\\VID_3E8A&PID_5555\\BIG";
    device.hardware_ids = {{prefix + std::u16string(c.idChars - prefix.size(), u'X')}};
    machine.devices.push_back(device);
    EXPECT_EQ(RunPass(machine, kCleanerModePreview), c.output);
  }
}

// The refusal comes before any device is looked at, so no HWID line is printed and nothing is
// removed even in removal mode.
TEST_F(StaleDevicesTest, DeviceListThatCannotBeOpenedEndsThePassWithItsCode) {
  sim::Machine machine = StaleMachine();
  machine.faults.push_back(CallFault("SetupDiGetClassDevsW", port::ERROR_ACCESS_DENIED));
  EXPECT_EQ(RunPass(machine, kCleanerModeRemoval),
            "Error: SetupDiGetClassDevs( all device classes ) failure [0x00000005]\n");
  EXPECT_TRUE(machine.journal.removed_devices.empty());
  EXPECT_EQ(diag::FailedSteps(), 1);
}

}  // namespace
