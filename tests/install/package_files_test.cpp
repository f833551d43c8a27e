/*
 * Checks how cDeviceManager::LocateDriverFiles turns a folder text into INF paths and which absent
 * files make it fail. Each test fills a sim::Machine with bare file entries, puts it in force
 * through a MachineScope and gives the manager a logger that keeps its lines. The result, the log
 * and the composed paths are then compared, since a run can succeed and still log an absent file.
 * Machine, scope and logger are declared before the manager, so they outlive it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devmgr/device_manager.h"
#include "platform/sim/machine.h"
#include "text/text.h"

namespace {

class RecordingLogger : public cDeviceManagerLogger {
 public:
  // Converted at once, so the lines compare directly with the narrow strings of the tables.
  void Log(const char16_t* text) override { lines.push_back(text::ToUtf8(text)); }
  std::vector<std::string> lines;
};

sim::Machine MachineWithFiles(const std::vector<std::u16string>& paths) {
  sim::Machine machine;
  // A default File is enough, because the lookup asks only whether the path exists.
  for (const auto& path : paths) machine.files.push_back({path, sim::File{}});
  return machine;
}

// Absence of vxfilter.inf alone is logged but leaves the result true; lacking one of the other
// three makes the lookup fail.
const std::vector<std::u16string> kRequired = {u"C:\\Pkg\\vxser.inf", u"C:\\Pkg\\vxmdm.inf",
                                               u"C:\\Pkg\\vxfilter.inf", u"C:\\Pkg\\vxwwan.inf"};

struct LocateCase {
  // Becomes the test name's suffix, so it must be unique and made of letters and digits.
  const char* name;
  std::u16string folder;
  std::vector<std::u16string> files;
  bool result;
  std::vector<std::string> log;
  // The folder with outer blanks trimmed and no separator added; it is set even when the lookup
  // fails.
  std::u16string packageDir;
  // Empty in each failing row, even where vxser.inf exists, as in ModemMissing. Only a closing
  // backslash counts as a separator: "C:/Pkg/" gives "C:/Pkg/\vxser.inf".
  std::u16string serialPath;
};

class LocateDriverFilesTable : public testing::TestWithParam<LocateCase> {};

TEST_P(LocateDriverFilesTable, ChecksTheRequiredFilesInOrder) {
  const LocateCase& c = GetParam();
  sim::Machine machine = MachineWithFiles(c.files);
  sim::MachineScope scope(machine);
  RecordingLogger logger;
  cDeviceManager manager(u"Halvora", &logger);
  EXPECT_EQ(manager.LocateDriverFiles(c.folder), c.result);
  // The exact list shows order and early stop: SerialMissingStopsAtOnce lacks the filter file too,
  // yet only the serial line appears.
  EXPECT_EQ(logger.lines, c.log);
  EXPECT_EQ(text::ToUtf8(manager.PackageDir()), text::ToUtf8(c.packageDir));
  EXPECT_EQ(text::ToUtf8(manager.SerialInfPath()), text::ToUtf8(c.serialPath));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Folders, LocateDriverFilesTable,
    testing::Values(
        //         name                             folder          files there; result, log, package folder, serial INF path
        LocateCase{"AllPresentBlanksTrimmed",       u"  C:\\Pkg  ", kRequired, true, {}, u"C:\\Pkg", u"C:\\Pkg\\vxser.inf"},
        LocateCase{"TrailingBackslashKept",         u"C:\\Pkg\\",   kRequired, true, {}, u"C:\\Pkg\\", u"C:\\Pkg\\vxser.inf"},
        LocateCase{"TrailingSlashGetsABackslash",   u"C:/Pkg/",     {u"C:/Pkg/\\vxser.inf", u"C:/Pkg/\\vxmdm.inf", u"C:/Pkg/\\vxfilter.inf", u"C:/Pkg/\\vxwwan.inf"}, true, {}, u"C:/Pkg/", u"C:/Pkg/\\vxser.inf"},
        LocateCase{"SerialMissingStopsAtOnce",      u"C:\\Pkg",     {u"C:\\Pkg\\vxmdm.inf", u"C:\\Pkg\\vxwwan.inf"}, false, {"Unable to locate serial INF file"}, u"C:\\Pkg", u""},
        LocateCase{"ModemMissing",                  u"C:\\Pkg",     {u"C:\\Pkg\\vxser.inf", u"C:\\Pkg\\vxwwan.inf"}, false, {"Unable to locate modem INF file"}, u"C:\\Pkg", u""},
        LocateCase{"FilterMissingOnlyIsNoFailure",  u"C:\\Pkg",     {u"C:\\Pkg\\vxser.inf", u"C:\\Pkg\\vxmdm.inf", u"C:\\Pkg\\vxwwan.inf"}, true, {"Unable to locate filter INF file"}, u"C:\\Pkg", u"C:\\Pkg\\vxser.inf"},
        LocateCase{"WwanMissingAfterFilterMissing", u"C:\\Pkg",     {u"C:\\Pkg\\vxser.inf", u"C:\\Pkg\\vxmdm.inf", u"C:\\Pkg\\vxnet.inf"}, false, {"Unable to locate filter INF file", "Unable to locate network INF file"}, u"C:\\Pkg", u""},
        LocateCase{"EmptyFolderTestsBareNames",     u"   ",         {}, false, {"Unable to locate serial INF file"}, u"", u""}),
    [](const auto& info) { return info.param.name; });
// clang-format on

TEST(LocateDriverFiles, ComposesAllSevenPathsWithTheShortCode) {
  // Just the four checked files exist here. The net, diag bus and WinUSB paths are composed
  // without a lookup, so their absence neither fails the call nor logs a line. The short code
  // "mer" goes right before ".inf".
  sim::Machine machine = MachineWithFiles({u"D:\\p\\vxsermer.inf", u"D:\\p\\vxmdmmer.inf",
                                           u"D:\\p\\vxfiltermer.inf", u"D:\\p\\vxwwanmer.inf"});
  sim::MachineScope scope(machine);
  RecordingLogger logger;
  cDeviceManager manager(u"Meridan", &logger);
  ASSERT_TRUE(manager.LocateDriverFiles(u"D:\\p"));
  EXPECT_EQ(text::ToUtf8(manager.WwanInfPath()), "D:\\p\\vxwwanmer.inf");
  EXPECT_EQ(text::ToUtf8(manager.NetInfPath()), "D:\\p\\vxnetmer.inf");
  EXPECT_EQ(text::ToUtf8(manager.ModemInfPath()), "D:\\p\\vxmdmmer.inf");
  EXPECT_EQ(text::ToUtf8(manager.FilterInfPath()), "D:\\p\\vxfiltermer.inf");
  EXPECT_EQ(text::ToUtf8(manager.DiagBusInfPath()), "D:\\p\\vxdbusbmer.inf");
  EXPECT_EQ(text::ToUtf8(manager.WinUsbInfPath()), "D:\\p\\android_winusbmer.inf");
  EXPECT_TRUE(logger.lines.empty());
}

// Existence is all that is asked: a folder bearing an INF file's name counts as that file.
TEST(LocateDriverFiles, AFolderOfThatNameCountsAsPresent) {
  sim::Machine machine = MachineWithFiles(kRequired);
  // The machine keeps the order of kRequired, so moving its first entry would turn another file
  // into the folder.
  machine.files[0].second.kind = sim::File::Kind::kDirectory;  // C:\Pkg\vxser.inf
  sim::MachineScope scope(machine);
  RecordingLogger logger;
  cDeviceManager manager(u"Halvora", &logger);
  EXPECT_TRUE(manager.LocateDriverFiles(u"C:\\Pkg"));
  EXPECT_TRUE(logger.lines.empty());
}

// An empty folder text, or one made only of blanks, names no folder: the bare names are looked
// up in the current directory, never in the drive's root or a folder named by the blanks.
TEST(LocateDriverFiles, BareNamesAreLookedUpInTheCurrentDirectory) {
  for (const char16_t* folder : {u"", u"   ", u" \t\r\n "}) {
    SCOPED_TRACE(text::ToUtf8(folder));
    sim::Machine machine = MachineWithFiles({u"C:\\Work\\vxser.inf", u"C:\\Work\\vxmdm.inf",
                                             u"C:\\Work\\vxfilter.inf", u"C:\\Work\\vxwwan.inf"});
    // A bare "vxser.inf" resolves to C:\Work\vxser.inf. The files exist nowhere else, so a lookup
    // in the root would fail.
    machine.system.current_dir = u"C:\\Work";
    sim::MachineScope scope(machine);
    RecordingLogger logger;
    cDeviceManager manager(u"Halvora", &logger);
    EXPECT_TRUE(manager.LocateDriverFiles(folder));
    EXPECT_TRUE(logger.lines.empty());
    EXPECT_EQ(text::ToUtf8(manager.PackageDir()), "");
    // No backslash is put before the name when the folder is empty; "\vxser.inf" would mean the
    // drive's root.
    EXPECT_EQ(text::ToUtf8(manager.SerialInfPath()), "vxser.inf");
    EXPECT_EQ(text::ToUtf8(manager.WinUsbInfPath()), "android_winusb.inf");
  }
}

}  // namespace
