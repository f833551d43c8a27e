// A machine that behaves like Wine 8 gives Wine's answers to the calls wine8.h lists, and
// Windows' answers otherwise (the INF parser's share is in inf_test.cpp).
#include <gtest/gtest.h>

#include "on_machine.h"
#include "platform/handles.h"
#include "platform/port.h"

namespace {

using namespace port;

// A fragment that Machine() completes: it starts inside the document's object and closes it at the
// end. The nodes are numbered from 1 in list order, so the hub is 1 and its two children are 2 and
// 3.
constexpr const char* kDevices = R"("devices": [
  {"instance_id": "USB\\ROOT_HUB30\\1"},
  {"instance_id": "USB\\VID_3E8A&PID_90B1\\SN", "parent": "USB\\ROOT_HUB30\\1"},
  {"instance_id": "USB\\VID_3E8A&PID_90B1&MI_00\\7", "parent": "USB\\ROOT_HUB30\\1"}]})";

std::string Machine(const char* platform) {
  return std::string(R"({"system": {"behaves_like": ")") + platform + "\"}, " + kDevices;
}

// What the device-node and class-installer calls answer on one machine.
struct Answers {
  // Ask fills in each field; the zero defaults are no sign of success, although CR_SUCCESS is
  // itself 0.
  bool params_set = false;
  DWORD params_error = 0;
  bool property_change = false;
  DWORD property_change_error = 0;
  CONFIGRET id_ex = 0;
  std::u16string id_ex_text;
  CONFIGRET locate = 0;
  DEVINST located = 0;
  CONFIGRET reenumerate = 0;
  CONFIGRET child = 0;
  DEVINST child_node = 0;
  CONFIGRET sibling = 0;
  size_t devices_left = 0;
};

// Makes the same calls in the same order on either kind of machine, so a difference in the answers
// comes from the platform name alone. Outputs get marker values first, which shows whether a call
// wrote them.
Answers Ask(const char* platform) {
  OnMachine on(Machine(platform));
  Answers answers;
  UniqueDevInfo set(SetupDiGetClassDevsW(nullptr, nullptr, DIGCF_ALLCLASSES));
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  data.DevInst = 3;
  // Comes back from GetLastError below if the call fails without setting an error.
  SetLastError(0x1234);
  SP_REMOVEDEVICE_PARAMS params{};
  params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
  params.Scope = DI_REMOVEDEVICE_GLOBAL;
  answers.params_set =
      SetupDiSetClassInstallParamsW(set.Get(), &data, &params.ClassInstallHeader, sizeof params);
  // Read at once, before the next call can replace it.
  answers.params_error = GetLastError();
  answers.property_change = SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set.Get(), &data);
  answers.property_change_error = GetLastError();

  char16_t id[64] = u"untouched";
  answers.id_ex = CM_Get_Device_ID_ExW(2, id, 64, 0, nullptr);
  answers.id_ex_text = id;
  answers.located = 77;
  // A null instance ID asks for the root of the device tree.
  answers.locate = CM_Locate_DevNodeW(&answers.located, nullptr, CM_LOCATE_DEVNODE_NORMAL);
  answers.reenumerate = CM_Reenumerate_DevNode(1, CM_REENUMERATE_NORMAL);
  answers.child_node = 77;
  answers.child = CM_Get_Child(&answers.child_node, 1, 0);
  DEVINST sibling = 0;
  answers.sibling = CM_Get_Sibling(&sibling, 2, 0);
  // Counted last, to show whether the calls above removed a device.
  answers.devices_left = on.machine().devices.size();
  return answers;
}

TEST(Wine8, AnswersAsWineWhereItStubsACall) {
  // The Windows answers come first as the yardstick: the same devices and calls work there.
  const Answers windows = Ask("windows");
  EXPECT_TRUE(windows.params_set);
  EXPECT_EQ(windows.id_ex, CR_SUCCESS);
  EXPECT_EQ(windows.id_ex_text, u"USB\\VID_3E8A&PID_90B1\\SN");
  EXPECT_EQ(windows.locate, CR_SUCCESS);
  EXPECT_EQ(windows.located, sim::kRootDevinst);
  EXPECT_EQ(windows.reenumerate, CR_SUCCESS);
  EXPECT_EQ(windows.child, CR_SUCCESS);
  EXPECT_EQ(windows.child_node, 2u);
  EXPECT_EQ(windows.sibling, CR_SUCCESS);

  const Answers wine = Ask("wine8");
  EXPECT_FALSE(wine.params_set);
  EXPECT_EQ(wine.params_error, 0x1234u) << "the stub sets no error";
  EXPECT_FALSE(wine.property_change);
  EXPECT_EQ(wine.property_change_error, ERROR_DI_DO_DEFAULT);
  // The call reports success but leaves the buffer alone, so the return code does not prove that
  // there is an ID; the child call below does the same.
  EXPECT_EQ(wine.id_ex, CR_SUCCESS);
  EXPECT_EQ(wine.id_ex_text, u"untouched");
  EXPECT_EQ(wine.locate, CR_FAILURE);
  EXPECT_EQ(wine.located, 77u);
  EXPECT_EQ(wine.reenumerate, CR_FAILURE);
  EXPECT_EQ(wine.child, CR_SUCCESS);
  EXPECT_EQ(wine.child_node, 77u);
  EXPECT_EQ(wine.sibling, CR_FAILURE);
  // The refused removal parameters and class installer call leave the three devices in place.
  EXPECT_EQ(wine.devices_left, 3u);
}

}  // namespace
