// How many reads an ID list takes: one when it fits the first read's 8192 bytes exactly, two
// when it is one character longer (the second into a buffer of the size Windows asked for).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "install/purge.h"
#include "platform/handles.h"
#include "platform/port.h"
#include "support/nth_calls.h"
#include "support/sim_run.h"

namespace {

TEST(IdListReads, OneReadWhenTheListFillsTheFirstBufferTwoWhenItIsLonger) {
  struct Case {
    size_t idChars;  // with the ID's zero and the list's
    size_t reads;
  } cases[] = {{4094, 1}, {4095, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idChars);
    sim::Machine machine =
        MachineFromJson(R"json({"devices": [{"instance_id": "USB\\A\\1"}]})json");
    std::u16string id = u"USB\\VID_3E8A&PID_90B1&";
    id.resize(c.idChars, u'X');
    machine.devices[0].hardware_ids = std::vector<std::u16string>{id};
    sim::MachineScope scope(machine);
    port::UniqueDevInfo set(
        port::SetupDiGetClassDevsExW(nullptr, nullptr, port::DIGCF_ALLCLASSES, nullptr, nullptr));
    port::SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    ASSERT_TRUE(port::SetupDiEnumDeviceInfo(set.Get(), 0, &device));
    std::optional<std::vector<std::u16string>> ids;
    const std::vector<NumberedCall> calls =
        ObserveCalls([&] { ids = ReadDeviceIdList(set.Get(), &device, port::SPDRP_HARDWAREID); });
    EXPECT_EQ(ids, std::vector<std::u16string>{id});
    EXPECT_EQ(NumbersOf(calls, "SetupDiGetDeviceRegistryPropertyW").size(), c.reads);
  }
}

}  // namespace
