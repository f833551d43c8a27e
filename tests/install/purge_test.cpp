#include "install/purge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cleanup/cleaner_mode.h"
#include "cleanup/inf_store_cleaner.h"
#include "diagnostics/diagnostics.h"
#include "platform/handles.h"
#include "platform/sim/machine.h"
#include "support/faults.h"
#include "support/process_state.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

using PurgeTest = FreshProcessTest;

TEST_F(PurgeTest, WildcardPatternsIgnoreCase) {
  struct Case {
    const char16_t* pattern;
    const char16_t* id;
    bool matches;
  } cases[] = {
      {u"usb\\vid_3e8a*", u"USB\\VID_3E8A&PID_90B1&MI_02", true},
      {u"usb\\vid_3e8a*", u"usb\\vid_3e8a", true},
      {u"usb\\vid_3e8a*", u"USB\\VID_3E8", false},
      {u"usb\\vid_3e8a*", u"HID\\VID_3E8A&PID_90B1", false},
      {u"usb\\vid_3e8a*", u"USB\\VID_6B1D&PID_1001", false},
      {u"usb\\vid_3e8a*", u"USB\\COMPOSITE\\USB\\VID_3E8A", false},
      {u"abc", u"ABC", true},
      {u"abc", u"abcd", false},
      {u"a*c", u"abbbc", true},
      {u"a*c", u"abcb", false},
      {u"a*c", u"ac", true},
      {u"a*b*c", u"aXbYbZc", true},
      {u"a*b*c", u"acb", false},
      {u"a*b*c", u"aXc", false},     // a middle piece that is nowhere
      {u"a*b*b", u"ab", false},      // one b cannot serve two pieces
      {u"a*bc*d", u"abxbcd", true},  // the leftmost place of a piece that fails is passed over
      {u"a**c", u"abc", true},
      {u"*", u"", true},
      {u"*x", u"x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.pattern) + " / " + text::ToUtf8(c.id));
    EXPECT_EQ(MatchesIdPattern(c.id, PrepareIdPattern(c.pattern)), c.matches);
  }
}

TEST_F(PurgeTest, ExclusionIsALowerCaseSubstringOfOneId) {
  gPurgeExcludedIds = {u"vid_3e8a&pid_7000", u"vid_3e8a&pid_7201&mi_01", u"vid_3e8a&pid_90B1"};
  const IdPatternTemplate pattern = PrepareIdPattern(kPurgeIdPattern);
  struct Case {
    const char16_t* id;
    bool excluded;
    bool matches;
  } cases[] = {
      {u"USB\\VID_3E8A&PID_7000&REV_0100", true, false},
      {u"usb\\Vid_3e8a&Pid_7201&Mi_01", true, false},
      // Something between the product and the interface: the interface entry does not apply.
      {u"USB\\VID_3E8A&PID_7201&REV_0100&MI_01", false, true},
      // An entry with an upper-case letter never excludes: the ID is lower-cased first.
      {u"USB\\VID_3E8A&PID_90B1", false, true},
      {u"HID\\VID_3E8A&PID_7000", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.id));
    EXPECT_EQ(IsExcludedId(c.id), c.excluded);
    EXPECT_EQ(MatchesIdPattern(c.id, pattern), c.matches);
  }
}

TEST_F(PurgeTest, IdListIsReadAgainWhenItDoesNotFit) {
  // 300 IDs of 30 characters: about 18.6 KB, more than the first 8192-byte read.
  std::vector<std::u16string> many;
  for (int i = 0; i < 300; ++i)
    many.push_back(u"USB\\VID_3E8A&PID_90B1&REV_" + text::ToUtf16(std::to_string(1000 + i)));
  sim::Machine machine = MachineFromJson(R"json({"devices": [
    {"instance_id": "USB\\A\\1"},
    {"instance_id": "USB\\A\\2", "faults": {"hardware_ids_error": 31}}]})json");
  machine.devices[0].hardware_ids = many;
  machine.devices[0].compatible_ids = std::vector<std::u16string>{};
  machine.devices[1].hardware_ids = many;
  // A text property too long for the buffer is no ID list: it is not read again.
  machine.devices[1].friendly_name = std::u16string(5000, u'N');
  sim::MachineScope scope(machine);
  port::UniqueDevInfo set(
      port::SetupDiGetClassDevsExW(nullptr, nullptr, port::DIGCF_ALLCLASSES, nullptr, nullptr));
  port::SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  ASSERT_TRUE(port::SetupDiEnumDeviceInfo(set.Get(), 0, &device));
  EXPECT_EQ(ReadDeviceIdList(set.Get(), &device, port::SPDRP_HARDWAREID), many);
  EXPECT_EQ(ReadDeviceIdList(set.Get(), &device, port::SPDRP_COMPATIBLEIDS),
            std::vector<std::u16string>{});
  EXPECT_EQ(ReadDeviceIdList(set.Get(), &device, port::SPDRP_FRIENDLYNAME), std::nullopt);
  ASSERT_TRUE(port::SetupDiEnumDeviceInfo(set.Get(), 1, &device));
  EXPECT_EQ(ReadDeviceIdList(set.Get(), &device, port::SPDRP_HARDWAREID), std::nullopt);
  EXPECT_EQ(ReadDeviceIdList(set.Get(), &device, port::SPDRP_FRIENDLYNAME), std::nullopt);
}

// A list of exactly the first read's 8192 bytes is read at once, its closing zeros added after it.
TEST_F(PurgeTest, IdListThatFillsTheFirstReadIsReadAtOnce) {
  sim::Machine machine = MachineFromJson(R"json({"devices": [{"instance_id": "USB\\A\\1"}]})json");
  std::u16string id = u"USB\\VID_3E8A&PID_90B1&";
  id.resize(4094, u'X');  // with its zero and the list's: 8192 bytes
  machine.devices[0].hardware_ids = std::vector<std::u16string>{id};
  sim::MachineScope scope(machine);
  port::UniqueDevInfo set(
      port::SetupDiGetClassDevsExW(nullptr, nullptr, port::DIGCF_ALLCLASSES, nullptr, nullptr));
  port::SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  ASSERT_TRUE(port::SetupDiEnumDeviceInfo(set.Get(), 0, &device));
  EXPECT_EQ(ReadDeviceIdList(set.Get(), &device, port::SPDRP_HARDWAREID),
            std::vector<std::u16string>{id});
}

// The registry keeps a multi-string as it was written: the data may end without its closing
// zeros, and the last ID still counts whole. A size needed that does not grow past the buffer
// (the data changed between the calls) ends the read instead of reading for ever.
TEST_F(PurgeTest, IdListWithoutClosingZerosOrWithASizeThatDoesNotGrow) {
  sim::Machine machine = MachineFromJson(R"json({"devices": [
    {"instance_id": "USB\\A\\1", "faults": {"unterminated_ids": true},
     "hardware_ids": ["USB\\VID_3E8A&PID_90B1&REV_0318&MI_02", "USB\\VID_3E8A&PID_90B1&MI_02"],
     "compatible_ids": ["USB\\Class_FF", "USB\\Class_02"]},
    {"instance_id": "USB\\A\\2", "hardware_ids": ["USB\\VID_3E8A&PID_90B1"]}],
    "faults": [{"call": "SetupDiGetDeviceRegistryPropertyW", "match": "USB\\A\\2",
                "error": 122, "times": 1}]})json");
  sim::MachineScope scope(machine);
  port::UniqueDevInfo set(
      port::SetupDiGetClassDevsExW(nullptr, nullptr, port::DIGCF_ALLCLASSES, nullptr, nullptr));
  port::SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  ASSERT_TRUE(port::SetupDiEnumDeviceInfo(set.Get(), 0, &device));
  // Read after the longer list, so that the buffer may still hold its bytes past the data.
  EXPECT_EQ(ReadDeviceIdList(set.Get(), &device, port::SPDRP_HARDWAREID),
            (std::vector<std::u16string>{u"USB\\VID_3E8A&PID_90B1&REV_0318&MI_02",
                                         u"USB\\VID_3E8A&PID_90B1&MI_02"}));
  EXPECT_EQ(ReadDeviceIdList(set.Get(), &device, port::SPDRP_COMPATIBLEIDS),
            (std::vector<std::u16string>{u"USB\\Class_FF", u"USB\\Class_02"}));
  ASSERT_TRUE(port::SetupDiEnumDeviceInfo(set.Get(), 1, &device));
  EXPECT_EQ(ReadDeviceIdList(set.Get(), &device, port::SPDRP_HARDWAREID), std::nullopt);
  // The fault held for one call only: a read that tried again would have found the ID.
  EXPECT_EQ(ReadDeviceIdList(set.Get(), &device, port::SPDRP_HARDWAREID),
            std::vector<std::u16string>{u"USB\\VID_3E8A&PID_90B1"});
}

constexpr const char* kPurgeMachine = R"json({
  "devices": [
    { "instance_id": "USB\\VID_3E8A&PID_90B1\\0123456789",
      "hardware_ids": ["USB\\VID_3E8A&PID_90B1&REV_0318", "USB\\VID_3E8A&PID_90B1"] },
    { "instance_id": "USB\\VID_3E8A&PID_7000\\SPARED",
      "hardware_ids": ["usb\\VID_3E8A&pid_7000&rev_0100", "USB\\VID_3E8A&PID_7000"],
      "compatible_ids": ["USB\\VID_3E8A&PID_7000&Class_08"] },
    { "instance_id": "USB\\VID_3E8A&PID_7201&MI_01\\7&1&0&0001",
      "hardware_ids": ["USB\\VID_3E8A&PID_7201&REV_0100&MI_01", "USB\\VID_3E8A&PID_7201&MI_01"],
      "faults": { "needs_reboot": true } },
    { "instance_id": "USB\\OTHER\\COMPAT", "hardware_ids": ["USB\\VID_1111&PID_2222"],
      "compatible_ids": ["USB\\Vid_3e8a&Class_02"], "present": false },
    { "instance_id": "HID\\VID_3E8A&PID_90B1\\KEYS", "hardware_ids": ["HID\\VID_3E8A&PID_90B1"] },
    { "instance_id": "USB\\VID_6B1D&PID_1001\\PARTNER", "hardware_ids": ["USB\\VID_6B1D&PID_1001"] },
    { "instance_id": "USB\\VID_3E8A&PID_90B2&MI_03\\8&2F1C3D4E&0&0003&WITH&A&LONG&INSTANCE",
      "hardware_ids": ["USB\\VID_3E8A&PID_90B2&MI_03"], "faults": { "remove": 5 } }
  ]
})json";

// Runs the purge on the machine; returns what it printed.
std::string Purge(sim::Machine& machine) {
  sim::MachineScope scope(machine);
  OutputCapture capture;
  PurgeVendorDevices();
  return capture.StandardOutput();
}

// The purge's own lines, before the cleaner's.
std::string PurgeLines(const std::string& output) {
  return output.substr(0, output.find("[09:30"));
}

TEST_F(PurgeTest, RemovesPrimaryVendorDevicesExceptSparedOnesThenCleans) {
  for (const char16_t* id : {u"vid_3e8a&pid_7000", u"vid_3e8a&pid_7201&mi_01"})
    gPurgeExcludedIds.insert(id);
  sim::Machine machine = MachineFromJson(kPurgeMachine);
  const std::string output = Purge(machine);
  // The instance ID padded to 60 characters; a longer one is printed whole.
  auto line = [](std::string id, const char* word) {
    if (id.size() < 60) id.resize(60, ' ');
    return id + ": " + word + "\n";
  };
  EXPECT_EQ(PurgeLines(output),
            line("USB\\VID_3E8A&PID_90B1\\0123456789", "SUCCESS") +
                line("USB\\VID_3E8A&PID_7201&MI_01\\7&1&0&0001", "REBOOT") +
                line("USB\\OTHER\\COMPAT", "SUCCESS") +
                "USB\\VID_3E8A&PID_90B2&MI_03\\8&2F1C3D4E&0&0003&WITH&A&LONG&INSTANCE: FAIL\n"
                "Error: SetupDiCallClassInstaller( "
                "USB\\VID_3E8A&PID_90B2&MI_03\\8&2F1C3D4E&0&0003&WITH&A&LONG&INSTANCE ) failure "
                "[0x00000005]\n");
  // The refused removal fails the run, once here and once in the cleaner's device pass; the
  // removed nodes, gone, are not re-enumeration failures.
  EXPECT_EQ(diag::FailedSteps(), 2);
  // The cleaner's own device pass follows the purge's removals.
  const auto& removed = machine.journal.removed_devices;
  ASSERT_GE(removed.size(), 3u);
  EXPECT_EQ(std::vector<std::u16string>(removed.begin(), removed.begin() + 3),
            (std::vector<std::u16string>{u"USB\\VID_3E8A&PID_90B1\\0123456789",
                                         u"USB\\VID_3E8A&PID_7201&MI_01\\7&1&0&0001",
                                         u"USB\\OTHER\\COMPAT"}));
  // Removed devices have left the tree; the one whose removal failed is re-enumerated.
  EXPECT_EQ(machine.journal.reenumerations, (std::vector<uint32_t>{7}));
  // The cleaner follows in removal mode and stays so.
  EXPECT_NE(output.find("   Mode: Removal\n"), std::string::npos);
  EXPECT_EQ(gCleanerMode, kCleanerModeRemoval);
}

TEST_F(PurgeTest, WithoutExclusionsEveryPrimaryVendorDeviceGoes) {
  sim::Machine machine = MachineFromJson(kPurgeMachine);
  const std::string output = Purge(machine);
  // One line for each USB device of the primary vendor (by a hardware or a compatible ID), the
  // spared products among them; none for another bus or another vendor.
  std::vector<std::string> purged;
  std::istringstream lines(PurgeLines(output));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Error: ", 0) == 0) continue;  // the refused removal's code
    purged.push_back(line.substr(0, line.find_first_of(" :")));
  }
  EXPECT_EQ(purged, (std::vector<std::string>{
                        "USB\\VID_3E8A&PID_90B1\\0123456789",
                        "USB\\VID_3E8A&PID_7000\\SPARED",
                        "USB\\VID_3E8A&PID_7201&MI_01\\7&1&0&0001",
                        "USB\\OTHER\\COMPAT",
                        "USB\\VID_3E8A&PID_90B2&MI_03\\8&2F1C3D4E&0&0003&WITH&A&LONG&INSTANCE",
                    }));
}

// Instance IDs have at most 199 characters (200 with the terminating null, as Windows limits
// them): the longest is read and printed whole.
TEST_F(PurgeTest, TheLongestInstanceIdIsPrintedWhole) {
  std::u16string id = u"USB\\VID_3E8A&PID_90B1\\";
  id.resize(199, u'7');
  sim::Machine machine;
  sim::Device device;
  device.instance_id = id;
  device.hardware_ids = {{u"USB\\VID_3E8A&PID_90B1"}};
  machine.devices.push_back(device);
  EXPECT_EQ(PurgeLines(Purge(machine)), text::ToUtf8(id) + ": SUCCESS\n");
  EXPECT_EQ(machine.journal.removed_devices, std::vector<std::u16string>{id});
}

TEST_F(PurgeTest, RefusedRemovalParametersGiveFailAndRemoveNothing) {
  sim::Machine machine = MachineFromJson(R"json({"devices": [
    { "instance_id": "USB\\VID_3E8A&PID_90B1\\REFUSED",
      "hardware_ids": ["USB\\VID_3E8A&PID_90B1&REV_0318"] }]})json");
  machine.faults.push_back(
      CallFault("SetupDiSetClassInstallParamsW", port::ERROR_ACCESS_DENIED, u"REFUSED"));
  const std::string output = Purge(machine);
  EXPECT_EQ(PurgeLines(output),
            "USB\\VID_3E8A&PID_90B1\\REFUSED" + std::string(31, ' ') +
                ": FAIL\n"
                "Error: SetupDiSetClassInstallParams( USB\\VID_3E8A&PID_90B1\\REFUSED ) failure "
                "[0x00000005]\n");
  EXPECT_TRUE(machine.journal.removed_devices.empty());
  EXPECT_EQ(diag::FailedSteps(), 2);  // the cleaner's device pass is refused too
  // The node is re-enumerated whatever the outcome.
  EXPECT_EQ(machine.journal.reenumerations, (std::vector<uint32_t>{1}));
}

TEST_F(PurgeTest, DeviceListFailureIsReportedAndStillRunsTheCleanerInRemovalMode) {
  const std::pair<const char*, const char*> refusals[] = {
      {"SetupDiGetClassDevsExW", "SetupDiGetClassDevsEx"},
      {"SetupDiGetDeviceInfoListDetailW", "SetupDiGetDeviceInfoListDetail"}};
  for (const auto& [failing, operation] : refusals) {
    SCOPED_TRACE(failing);
    StartFreshProcess();
    sim::Machine machine = MachineFromJson(kPurgeMachine);
    machine.faults.push_back(CallFault(failing, port::ERROR_ACCESS_DENIED));
    const std::string output = Purge(machine);
    EXPECT_EQ(PurgeLines(output),
              "Error: " + std::string(operation) + "( all device classes ) failure [0x00000005]\n");
    // This one, and the cleaner's device pass meeting the device that refuses its removal.
    EXPECT_EQ(diag::FailedSteps(), 2);
    EXPECT_NE(output.find("   Mode: Removal\n"), std::string::npos);
  }
}

}  // namespace
