#include "install/tool_runner.h"

#include <gtest/gtest.h>

#include "app/text.h"
#include "platform/sim/machine.h"

namespace {

struct ToolCase {
  const char* name;
  uint16_t arch;
  std::string cleaner;
  std::string uninstall;  // for C:\Pkg\vxser.inf
  std::string install;    // for C:\Pkg\ (a trailing backslash stays last)
};

class ToolRunnerTable : public testing::TestWithParam<ToolCase> {};

sim::Machine MachineWithTools(uint16_t arch) {
  sim::Machine machine;
  machine.system.arch = arch;
  for (const char16_t* name : {u"Vxdclr64.exe", u"Vxdclr32.exe", u"Vxdclrarm.exe",
                               u"Vxdclrarm64.exe", u"dpinst64.exe", u"dpinst32.exe"}) {
    sim::File tool;
    tool.kind = sim::File::Kind::kTool;
    tool.tool = "plain";
    machine.files.push_back({std::u16string(u"C:\\Program Files\\Lodestar\\") + name, tool});
  }
  return machine;
}

TEST_P(ToolRunnerTable, CommandLinesByNativeArchitecture) {
  const ToolCase& c = GetParam();
  sim::Machine machine = MachineWithTools(c.arch);
  {
    sim::MachineScope scope(machine);
    RunCleanerTool();
    RunDpinstUninstall(u"C:\\Pkg\\vxser.inf");
    RunDpinstInstall(u"C:\\Pkg\\");
  }
  ASSERT_EQ(machine.journal.processes.size(), 3u);
  EXPECT_EQ(text::ToUtf8(machine.journal.processes[0].command_line), c.cleaner);
  EXPECT_EQ(text::ToUtf8(machine.journal.processes[1].command_line), c.uninstall);
  EXPECT_EQ(text::ToUtf8(machine.journal.processes[2].command_line), c.install);
}

INSTANTIATE_TEST_SUITE_P(
    Architectures, ToolRunnerTable,
    testing::Values(
        ToolCase{"Amd64", 9, "Vxdclr64.exe", "dpinst64.exe /U \"C:\\Pkg\\vxser.inf\" /Q",
                 "dpinst64.exe  /LM /SA /SW /F /PATH \"C:\\Pkg\\"},
        ToolCase{"Intel", 0, "Vxdclr32.exe", "dpinst32.exe  /U \"C:\\Pkg\\vxser.inf\" /Q",
                 "dpinst32.exe  /LM /SA /SW /F /PATH  \"C:\\Pkg\\"},
        ToolCase{"Arm64", 12, "Vxdclrarm64.exe", "dpinst32.exe  /U \"C:\\Pkg\\vxser.inf\" /Q",
                 "dpinst32.exe   /LM /SA /SW /F /PATH \"C:\\Pkg\\"},
        ToolCase{"Arm", 5, "Vxdclrarm.exe", "dpinst32.exe  /U \"C:\\Pkg\\vxser.inf\" /Q",
                 "dpinst32.exe   /LM /SA /SW /F /PATH \"C:\\Pkg\\"},
        ToolCase{"Ia64", 6, "Vxdclr32.exe", "dpinst32.exe  /U \"C:\\Pkg\\vxser.inf\" /Q",
                 "dpinst32.exe   /LM /SA /SW /F /PATH \"C:\\Pkg\\"},
        ToolCase{"Unknown", 77, "Vxdclr32.exe", "dpinst32.exe  /U \"C:\\Pkg\\vxser.inf\" /Q",
                 "dpinst32.exe   /LM /SA /SW /F /PATH \"C:\\Pkg\\"}),
    [](const auto& info) { return info.param.name; });

TEST(ToolRunner, EmptyArgumentsStillStartTheTool) {
  sim::Machine machine = MachineWithTools(9);
  {
    sim::MachineScope scope(machine);
    RunDpinstUninstall(u"");
    RunDpinstInstall(u"");
  }
  ASSERT_EQ(machine.journal.processes.size(), 2u);
  EXPECT_EQ(text::ToUtf8(machine.journal.processes[0].command_line), "dpinst64.exe /U \"\" /Q");
  EXPECT_EQ(text::ToUtf8(machine.journal.processes[1].command_line),
            "dpinst64.exe  /LM /SA /SW /F /PATH \"");
}

TEST(ToolRunner, MissingToolIsSkippedSilently) {
  sim::Machine machine;  // no tools at all
  {
    sim::MachineScope scope(machine);
    RunCleanerTool();
    RunDpinstInstall(u"C:\\Pkg");
  }
  EXPECT_TRUE(machine.journal.processes.empty());
}

TEST(ToolRunner, LongFolderPathIsPassedWhole) {
  sim::Machine machine = MachineWithTools(9);
  const std::u16string folder = u"C:\\" + std::u16string(300, u'p');
  {
    sim::MachineScope scope(machine);
    RunDpinstInstall(folder);
  }
  ASSERT_EQ(machine.journal.processes.size(), 1u);
  EXPECT_TRUE(machine.journal.processes[0].command_line.ends_with(folder));
}

}  // namespace
