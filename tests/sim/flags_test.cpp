// Flag arguments that Windows refuses, with the codes it documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "on_machine.h"
#include "platform/handles.h"
#include "platform/port.h"

namespace {

using namespace port;

constexpr DWORD kDetachedProcess = 0x8;
constexpr DWORD kCreateNewConsole = 0x10;
constexpr DWORD kCreateNoWindow = 0x08000000;
constexpr DWORD kRegOptionOpenLink = 0x8;

// The key, the tool and the device tree are there so that a call with good flags succeeds, which
// leaves the flags as the only cause of a refusal. The second device names the first as its
// parent, so a child can be found.
constexpr const char* kMachine = R"({
  "devices": [{"instance_id": "USB\\VID_3E8A&PID_90B1\\1"},
              {"instance_id": "USB\\VID_3E8A&PID_90B1&MI_00\\2",
               "parent": "USB\\VID_3E8A&PID_90B1\\1"}],
  "registry": {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbser": {"V": 1}},
  "files": {"C:\\Windows\\system32\\pnputil.exe": {"tool": "plain"}}})";

TEST(Flags, CreateProcessRefusesANewConsoleForADetachedProcess) {
  OnMachine on(kMachine);
  struct Case {
    DWORD flags;
    bool started;
  };
  // A process cannot be both detached from consoles and given a new one. The last row sets every
  // bit and so includes that pair. Three of the five rows start, which is the number the journal
  // must hold at the end.
  const Case cases[] = {
      {0, true},
      {kCreateNoWindow, true},
      {kDetachedProcess, true},
      {kDetachedProcess | kCreateNewConsole, false},
      {~DWORD{0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // CreateProcessW may write into its command line, so each case gets its own writable string
    // and not a literal.
    std::u16string line = u"pnputil.exe -e";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Zeroed so that a refused start hands null handles to the two owners below, and not stray
    // values.
    PROCESS_INFORMATION info{};
    EXPECT_EQ(CreateProcessW(nullptr, line.data(), false, c.flags, nullptr, &startup, &info),
              c.started);
    UniqueKernelObject process(info.hProcess);
    UniqueKernelObject thread(info.hThread);
    if (!c.started) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
  }
  // A refused start runs nothing.
  EXPECT_EQ(
      on.machine().journal.processes.size(),
      std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.started; }));
}

TEST(Flags, RegistryOptionsAreZeroOrOpenLink) {
  OnMachine on(kMachine);
  // The last value has the open-link bit set among others, so a check of that bit alone would let
  // it through; the whole value has to be 0 or 8.
  for (DWORD options : {DWORD{0}, kRegOptionOpenLink, DWORD{1}, DWORD{4}, ~DWORD{0}}) {
    SCOPED_TRACE(options);
    HKEY key = nullptr;
    const bool valid = options == 0 || options == kRegOptionOpenLink;
    // Registry calls return their code directly, so the last error plays no part here.
    EXPECT_EQ(RegOpenKeyExW(HkeyLocalMachine(), u"SYSTEM\\CurrentControlSet\\Services\\vxusbser",
                            options, KEY_WRITE, &key),
              valid ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
    UniqueRegKey owned(key);
  }
}

TEST(Flags, ConfigurationManagerRefusesFlagsItDoesNotKnow) {
  OnMachine on(kMachine);
  char16_t id[64];
  DEVINST node = 0;
  // The good calls on node 1 show that the node exists, so CR_INVALID_FLAG in the others can only
  // be about the flags.
  EXPECT_EQ(CM_Get_Device_IDW(1, id, 64, 0), CR_SUCCESS);
  EXPECT_EQ(CM_Get_Device_IDW(1, id, 64, 1), CR_INVALID_FLAG);
  EXPECT_EQ(CM_Get_Device_IDW(1, id, 64, ~DWORD{0}), CR_INVALID_FLAG);
  EXPECT_EQ(CM_Get_Device_ID_ExW(1, id, 64, 1, nullptr), CR_INVALID_FLAG);
  EXPECT_EQ(CM_Get_Child(&node, 1, 0), CR_SUCCESS);
  EXPECT_EQ(CM_Get_Child(&node, 1, 1), CR_INVALID_FLAG);
  EXPECT_EQ(CM_Get_Sibling(&node, 1, 1), CR_INVALID_FLAG);
  EXPECT_EQ(CM_Locate_DevNodeW(&node, u"USB\\VID_3E8A&PID_90B1\\1", 1), CR_SUCCESS);  // phantom
  // A null ID asks for the root of the device tree and is valid by itself.
  EXPECT_EQ(CM_Locate_DevNodeW(&node, nullptr, 8), CR_INVALID_FLAG);
  EXPECT_EQ(CM_Reenumerate_DevNode(1, 1), CR_SUCCESS);  // synchronous
  EXPECT_EQ(CM_Reenumerate_DevNode(1, 8), CR_INVALID_FLAG);
  EXPECT_EQ(on.machine().journal.reenumerations, std::vector<uint32_t>{1});  // not the refused one
}

}  // namespace
