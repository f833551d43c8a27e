/*
 * Tests how a machine described in JSON becomes a sim::Machine and how it goes back to text. Bad
 * input goes through sim::ParseMachine or sim::ReadMachineFile, and the tests look at the
 * MachineFileError it throws; a full message is one line that starts with the source name,
 * followed for a wrong member by its place as a JSON pointer. Good input is checked by value, or
 * by serialising the machine, parsing the result and comparing the two. Tests that need files on
 * disk make a temporary folder named after the process ID, clear it before use and remove it at
 * the end.
 */
#include "platform/sim/machine_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "platform/port.h"
#include "support/sim_run.h"

namespace {

namespace fs = std::filesystem;

// One rejected input. A null message marks the case whose text is only partly compared, so message
// must be tested before it is used as a string.
struct BadFile {
  const char* json;
  const char* message;  // the whole line the reader gives
};

// The comparison is exact, so a change of wording or place in the reader needs the same change
// here. Indexes in a place count from 0: a problem in the second device is under /devices/1.
TEST(MachineFile, RejectsBadFilesWithOneLineNamingThePlace) {
  // The first input is 13 bytes long, so its missing rest is reported at byte 14. Instance IDs and
  // file paths are compared without regard to letter case, which makes A\1 and a\1 duplicates. A
  // parent cycle is reported at the device where the walk began: with C under A, A under B and B
  // under A, the place is device 0 but the name is A\1, the first one met again. Padding of
  // 200000000 and 100000000 bytes fits singly under 256 MiB (268435456) but not together.
  const BadFile cases[] = {
      {R"({"devices": [)",
       "m.json: byte 14: invalid JSON: parse error at line 1, column 14: "
       "syntax error while parsing value - unexpected end of input; expected "
       "'[', '{', or a literal"},
      {R"({"sytem": {}})", "m.json: /sytem: unknown member \"sytem\""},
      {R"({"system": {"wow64": 1}})",
       "m.json: /system/wow64: expected true or false, found number"},
      {R"({"system": {"arch": "sparc"}})",
       "m.json: /system/arch: unknown architecture \"sparc\" (x86, amd64, arm, arm64, ia64 or a "
       "number)"},
      {R"({"system": {"behaves_like": "wine9"}})",
       "m.json: /system/behaves_like: unknown platform \"wine9\" (windows or wine8)"},
      {R"({"system": {"local_time": "2026-02-30T10:00:00"}})",
       "m.json: /system/local_time: \"2026-02-30T10:00:00\" is not a local time like "
       "2026-12-15T09:30:00.000"},
      {R"({"devices": [{"instance_id": "A\\1"}, {"instance_id": "B\\1",
          "faults": {"remov": 5}}]})",
       "m.json: /devices/1/faults/remov: unknown member \"remov\""},
      {R"({"devices": [{"instance_id": "A\\1", "faults": {"remove": "5"}}]})",
       "m.json: /devices/0/faults/remove: expected an unsigned integer, found string"},
      {R"({"devices": [{"instance_id": "A\\1"}, {"instance_id": "a\\1"}]})",
       "m.json: /devices/1/instance_id: instance ID \"a\\1\" appears twice"},
      {R"({"devices": [{"instance_id": "A\\1"}, {"instance_id": "B\\1", "devinst": 1}]})",
       "m.json: /devices/1/devinst: devinst 1 is used by two devices"},
      {R"({"devices": [{"instance_id": "A\\1", "interfaces": ["serial"]}]})",
       "m.json: /devices/0/interfaces/0: unknown interface class \"serial\" (net, modem, "
       "comport, usb_device or usb_hub)"},
      {R"({"files": {"C:\\x.exe": {"tool": "setup"}}})",
       "m.json: /files/C:\\x.exe/tool: unknown tool \"setup\" (pnputil, dpinst, cleaner, cmd or "
       "plain)"},
      {R"({"files": {"x.inf": {"text": ""}}})",
       "m.json: /files/x.inf: \"x.inf\" is not a full Windows path"},
      {R"({"files": {"C:\\a": {"text": "", "base64": ""}}})",
       "m.json: /files/C:\\a: give only one of \"text\", \"utf16le\" and \"base64\""},
      {R"({"registry": {"HKCU\\Software": {}}})",
       "m.json: /registry/HKCU\\Software: key must begin with HKLM\\"},
      {R"({"registry": {"HKLM\\S": {"v": true}}})",
       "m.json: /registry/HKLM\\S/v: expected a number, a string or an array of strings, found "
       "boolean"},
      {R"({"faults": [{"call": "CreateProcess", "error": 2}]})",
       "m.json: /faults/0/call: unknown call \"CreateProcess\""},
      {R"({"system": {"arch": "x86", "wow64": true, "arch": "amd64"}})",
       "m.json: /system/arch: member \"arch\" appears twice"},
      {R"({"devices": [{"instance_id": "A\\1", "hardware_ids": ["x", "y"]},
          {"instance_id": "B\\1", "hardware_ids": ["z"], "faults": {"remove": 5, "remove": 6}}]})",
       "m.json: /devices/1/faults/remove: member \"remove\" appears twice"},
      {R"({"files": {"C:\\a": {"text": ""}}, "files": {}})",
       "m.json: /files: member \"files\" appears twice"},
      {R"({"registry": {"HKLM\\S": {"v": 1}, "HKLM\\T": {"v": 1, "v": 2}}})",
       "m.json: /registry/HKLM\\T/v: member \"v\" appears twice"},
      {R"({"files": {"C:\\Windows\\Inf\\oem1.inf": {"text": ""},
          "C:\\WINDOWS\\inf\\OEM1.inf": {"text": "x"}}})",
       "m.json: /files/C:\\WINDOWS\\inf\\OEM1.inf: \"C:\\WINDOWS\\inf\\OEM1.inf\" is the file "
       "\"C:\\Windows\\Inf\\oem1.inf\" given twice"},
      // One Windows file in other spellings: separators, "." and "..", letter case.
      {R"({"files": {"C:\\Pkg\\a.inf": {"text": ""}, "c:/Pkg/a.inf": {"text": ""}}})",
       "m.json: /files/c:~1Pkg~1a.inf: \"c:/Pkg/a.inf\" is the file \"C:\\Pkg\\a.inf\" given "
       "twice"},
      {R"({"files": {"C:\\Pkg\\a.inf": {"text": ""}, "C:\\Pkg\\.\\x\\..\\A.INF": {}}})",
       "m.json: /files/C:\\Pkg\\.\\x\\..\\A.INF: \"C:\\Pkg\\.\\x\\..\\A.INF\" is the file "
       "\"C:\\Pkg\\a.inf\" given twice"},
      {R"({"devices": [{"instance_id": "A\\1"}, {"instance_id": "B\\1", "parent": "C\\1"}]})",
       "m.json: /devices/1/parent: parent \"C\\1\" names no device of the machine"},
      // Plugged hardware whose node is gone is the parent of a node that is not present only
      // (hardware_test.cpp loads one).
      {R"({"devices": [{"instance_id": "B\\1", "parent": "C\\1"}],
          "hardware": [{"instance_id": "C\\1"}]})",
       "m.json: /devices/0/parent: parent \"C\\1\" names no device of the machine"},
      {R"({"devices": [{"instance_id": "A\\1", "parent": "B\\1"},
          {"instance_id": "B\\1", "parent": "a\\1"}]})",
       "m.json: /devices/0/parent: the parent chain of \"A\\1\" runs in a cycle through \"A\\1\""},
      {R"({"devices": [{"instance_id": "A\\1", "parent": "A\\1"}]})",
       "m.json: /devices/0/parent: the parent chain of \"A\\1\" runs in a cycle through \"A\\1\""},
      {R"({"devices": [{"instance_id": "C\\1", "parent": "A\\1"},
          {"instance_id": "A\\1", "parent": "B\\1"}, {"instance_id": "B\\1", "parent": "A\\1"}]})",
       "m.json: /devices/0/parent: the parent chain of \"C\\1\" runs in a cycle through \"A\\1\""},
      {R"({"mounts": {"C:\\Windows\\Inf": "no-such-folder-here"}})", nullptr},
      // Numbers out of range and names with line breaks still give one line.
      {R"({"faults": [1E400]})", "m.json: /faults/0: value 1E400 is out of range"},
      {R"({"system": {"wow64": false, "local_time": -1E999}})",
       "m.json: /system/local_time: value -1E999 is out of range"},
      {R"({"system": {"arch": 18446744073709551616}})",
       "m.json: /system/arch: value 1.8446744073709552e+19 is out of range"},
      {R"({"devices": [{"instance_id": "A\\1", "faults": {"remove": -1}}]})",
       "m.json: /devices/0/faults/remove: value -1 is out of range"},
      {R"({"files": {"C:\\t": {"tool": "plain", "exit_code": -3E9}}})",
       "m.json: /files/C:\\t/exit_code: value -3000000000.0 is out of range"},
      {R"({"devices": [{"instance_id": "A\\1", "faults": {"remove": 1.5}}]})",
       "m.json: /devices/0/faults/remove: expected an unsigned integer, found a number with a "
       "fraction or an exponent"},
      {"{\"sys\\ntem\\u0001\": 1}",
       "m.json: /sys\\ntem\\u0001: unknown member \"sys\\ntem\\u0001\""},
      // "~" and "/" in a name are escaped in the place as a JSON pointer escapes them.
      {R"({"files": {"C:\\a/b~c": {"tool": "setup"}}})",
       "m.json: /files/C:\\a~1b~0c/tool: unknown tool \"setup\" (pnputil, dpinst, cleaner, cmd "
       "or plain)"},
      // The limit on padding is for the whole machine.
      {R"({"files": {"C:\\a": {"pad_to": 200000000}, "C:\\b": {"pad_to": 100000000}}})",
       "m.json: /files/C:\\b: the files of the machine hold more than 256 MiB in all"},
  };
  for (const BadFile& bad : cases) {
    SCOPED_TRACE(bad.json);
    try {
      // The base folder does not exist, so the mount case's relative host folder cannot be found,
      // whatever the computer running the test holds.
      sim::ParseMachine(bad.json, "m.json", "/nonexistent-base");
      // Reached only when the parse returns, so an accepted bad file fails the test and the
      // remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const sim::MachineFileError& error) {
      std::string message = error.what();
      // Holds for the mount case too. It is why control characters in a member name must come out
      // escaped: a raw line break inside the name would split the message.
      EXPECT_EQ(message.find('\n'), std::string::npos);
      if (bad.message != nullptr) {
        EXPECT_EQ(message, bad.message);
      } else {
        // Only the start of the line is fixed here; the rest is printed on failure but not
        // compared.
        EXPECT_TRUE(message.starts_with("m.json: /mounts/C:\\Windows\\Inf: host folder"))
            << message;
      }
    }
  }
}

// The machine stores the normal form of a path, not the spelling in the JSON. Here the drive
// letter is raised, slashes turn into backslashes, x and the ".." after it cancel out, and the
// empty part and the "." are dropped.
TEST(MachineFile, APathIsTheFileWindowsWouldOpen) {
  sim::Machine machine = MachineFromJson(R"({"files": {"c:/Drivers/x/../Pkg//./vxser.inf": {}}})");
  // Has to end the test on failure, since the next line reads element 0.
  ASSERT_EQ(machine.files.size(), 1u);
  EXPECT_EQ(machine.files[0].first, u"C:\\Drivers\\Pkg\\vxser.inf");
}

// Only a regular file is read, and not beyond the limit: anything else gives one line at once.
TEST(MachineFile, ReadsOnlyARegularFileOfAtMost512MiB) {
  // The process ID keeps test processes that run at the same time out of each other's folder.
  // Clearing it first removes what an ended run with the same ID may have left.
  const fs::path dir =
      fs::temp_directory_path() / ("lodestar_hostfile." + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: an open would wait
  // Each link names the other, so resolving either one never reaches a file and the system gives
  // ELOOP.
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  std::ofstream(dir / "large.json").close();
  // The limit is 512 * 1048576 = 536870912 bytes, so this file is one byte over it, the smallest
  // size that must be refused.
  fs::resize_file(dir / "large.json", (512u << 20) + 1);  // sparse: nothing is written
  // The reader has to decide from type and size before it reads, because /dev/zero has no end. The
  // wording for the link loop and the missing file is the system's own text for ELOOP and ENOENT,
  // so it depends on the C library.
  const std::pair<fs::path, std::string> cases[] = {
      {dir / "folder", "is a folder, not a machine file"},
      {dir / "fifo", "is not a regular file (a pipe, a socket or a device): give a file"},
      {"/dev/zero", "is not a regular file (a pipe, a socket or a device): give a file"},
      {dir / "loop-a", "cannot be read: Too many levels of symbolic links"},
      {dir / "missing.json", "cannot be read: No such file or directory"},
      {dir / "large.json", "is larger than 512 MiB, the most a machine file may hold"},
  };
  for (const auto& [path, problem] : cases) {
    try {
      sim::ReadMachineFile(path.string());
      ADD_FAILURE() << path << " accepted";
    } catch (const sim::MachineFileError& error) {
      // The right side is a std::string, so this compares the text and not the pointers.
      EXPECT_EQ(error.what(), path.string() + ": " + problem);
    }
  }
  // Deletes the two links themselves without following them, so the loop does no harm here.
  fs::remove_all(dir);
}

// Covers the leap-year rule: 2024 divides by 4 and 2000 by 400, so both have a 29 February, while
// 1900 divides by 100 but not by 400 and has none. The lower bound, 1601, is the year in which
// Windows FILETIME begins. A fraction of one digit is refused where three are accepted, and the T
// between date and time is required.
TEST(MachineFile, LocalTimesAreDaysOfTheCalendarFrom1601On) {
  const std::pair<const char*, bool> cases[] = {
      {"2024-02-29T00:00:00", true},     {"2026-02-29T00:00:00", false},
      {"2000-02-29T12:00:00.250", true}, {"1900-02-29T12:00:00", false},
      {"2026-04-31T00:00:00", false},    {"2026-12-31T23:59:59.999", true},
      {"1601-01-01T00:00:00", true},     {"1600-12-31T23:59:59", false},
      {"2026-13-01T00:00:00", false},    {"2026-00-10T00:00:00", false},
      {"2026-01-00T00:00:00", false},    {"2026-01-01T24:00:00", false},
      {"2026-01-01T00:00:00.5", false},  {"2026-01-01 00:00:00", false},
  };
  for (const auto& [time, valid] : cases) {
    SCOPED_TRACE(time);
    // The time goes in unescaped, which works as long as no case contains a quote or a backslash.
    const std::string json = std::string(R"({"system": {"local_time": ")") + time + "\"}}";
    if (valid) {
      EXPECT_NO_THROW(sim::ParseMachine(json, "m.json"));
    } else {
      // Only the type of the exception matters here; the message for a bad time is fixed in the
      // table of bad files.
      EXPECT_THROW(sim::ParseMachine(json, "m.json"), sim::MachineFileError);
    }
  }
}

// Depth counts the device itself: D\0 is 1 deep and D\63 is 64 deep, so a chain of 64 devices is
// the longest accepted. In the chain of 20000 the first device beyond the limit is D\64, at index
// 64 and 65 deep, and the report names that one, not the last.
TEST(MachineFile, RefusesADeviceChainDeeperThanAnyTree) {
  // Builds devices numbered from 0, each with the one before it as its parent. The depth must be
  // at least 1, since the closing brackets are written together with the last device.
  auto chain = [](int depth) {
    std::string json = R"({"devices": [)";
    for (int i = 0; i < depth; ++i) {
      // The raw string keeps both backslashes, and JSON reads them as one.
      json += R"({"instance_id": "D\\)" + std::to_string(i) + "\"";
      if (i > 0) json += R"(, "parent": "D\\)" + std::to_string(i - 1) + "\"";
      json += i + 1 < depth ? "}, " : "}]}";
    }
    return json;
  };
  EXPECT_EQ(sim::ParseMachine(chain(64), "m.json", ".").devices.size(), 64u);
  try {
    sim::ParseMachine(chain(20000), "m.json", ".");
    ADD_FAILURE() << "accepted";
  } catch (const sim::MachineFileError& error) {
    EXPECT_STREQ(error.what(),
                 "m.json: /devices/64/parent: the parent chain of \"D\\64\" is 65 devices deep; "
                 "no device tree is deeper than 64");
  }
}

// Of the parts checked here only the system falls back to the sample: program and path are filled
// in when absent, while devices and files that are left out stay empty.
TEST(MachineFile, MissingMembersTakeTheSampleSystem) {
  sim::Machine machine = MachineFromJson(R"({"system": {"arch": "x86"}})");
  sim::Machine sample = SampleMachine();
  EXPECT_EQ(machine.system.arch, port::PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_EQ(machine.system.program, sample.system.program);
  EXPECT_EQ(machine.system.path, sample.system.path);
  EXPECT_TRUE(machine.devices.empty());
  EXPECT_TRUE(machine.files.empty());
}

// The checks use indexes because the machine keeps files and devices in the order of the JSON
// text, unsorted: C:\t is file 0 and C:\b is file 2.
TEST(MachineFile, ReadsFileEncodingsAndValues) {
  sim::Machine machine = MachineFromJson(R"({
    "system": {"arch": 12, "local_time": "2026-01-02T03:04:05"},
    "devices": [{"instance_id": "A\\1", "devinst": 40}, {"instance_id": "B\\1"}],
    "registry": {"HKLM\\S\\K": {"d": 7, "s": "t", "m": ["x", "y"]}},
    "files": {
      "C:\\t": {"text": "h\u00e9"},
      "C:\\u": {"utf16le": "A\u00e9", "bom": true},
      "C:\\b": {"base64": "AAEC/w=="},
      "C:\\p": {"text": "ab", "pad_to": 5},
      "C:\\x.exe": {"tool": "plain", "exit_code": -1}
    }})");
  // The architecture may be given as a number instead of a name; 12 is the Windows value for
  // ARM64.
  EXPECT_EQ(machine.system.arch, port::PROCESSOR_ARCHITECTURE_ARM64);
  EXPECT_EQ(machine.system.local_time.second, 5);
  EXPECT_EQ(machine.devices[0].devinst, 40u);
  // A device without a devinst takes its position counted from 1, so the second one gets 2
  // although the first has 40.
  EXPECT_EQ(machine.devices[1].devinst, 2u);
  ASSERT_FALSE(machine.registry.empty());
  // The JSON type chooses the stored type: a number becomes uint32_t, a string a u16string, and an
  // array a vector of strings.
  EXPECT_EQ(machine.registry[0].second,
            (sim::RegistryKey{{u"d", uint32_t{7}},
                              {u"s", std::u16string(u"t")},
                              {u"m", std::vector<std::u16string>{u"x", u"y"}}}));
  // The JSON escape for U+00E9 is stored as its two UTF-8 bytes, C3 A9.
  EXPECT_EQ(machine.files[0].second.bytes, "h\xC3\xA9");
  // The literal is split after \xFE because a hex escape takes in every hex digit that follows,
  // and A is one. The length is given because the text contains zero bytes: FF FE, then 41 00 and
  // E9 00, make 6.
  EXPECT_EQ(machine.files[1].second.bytes, std::string("\xFF\xFE"
                                                       "A\0\xE9\0",
                                                       6));
  // The length is needed here as well, since the first byte is zero and would end the string at
  // once.
  EXPECT_EQ(machine.files[2].second.bytes, std::string("\0\1\2\xFF", 4));
  // The two bytes of text are followed by three spaces to reach the pad_to of 5.
  EXPECT_EQ(machine.files[3].second.bytes, "ab   ");
  // Exit codes are stored as unsigned 32-bit values, so -1 wraps to 0xFFFFFFFF.
  EXPECT_EQ(machine.files[4].second.exit_code, 0xFFFFFFFFu);
}

// The files include UTF-16 with and without a byte order mark, base64 bytes, padding, a folder and
// a tool, since each kind has to come back from the written text unchanged.
TEST(MachineFile, RoundTripGivesTheSameMachine) {
  fs::path dir = fs::temp_directory_path() / ("lodestar_roundtrip." + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "store");
  // The mount's host folder "store" is relative to the base folder given to ParseMachine, so it
  // has to exist before the parse.
  std::ofstream(dir / "store" / "oem1.inf") << "[Version]\r\n";
  sim::Machine machine = sim::ParseMachine(R"({
    "system": {"behaves_like": "wine8"},
    "devices": [{"instance_id": "A\\1", "devinst": 9, "present": false,
                 "hardware_ids": [], "faults": {"remove": 5, "needs_reboot": true}}],
    "files": {
      "C:\\u16": {"utf16le": "[Version]\r\n", "bom": true},
      "C:\\u16nobom": {"utf16le": "[V]"},
      "C:\\bin": {"base64": "/wAB"},
      "C:\\big": {"text": "; x\r\n", "pad_to": 200000},
      "C:\\dir": {"directory": true},
      "C:\\t.exe": {"tool": "dpinst", "exit_code": 3010}
    },
    "mounts": {"C:\\Windows\\Inf": {"host": "store", "deleted": ["oem1.inf"]}},
    "faults": [{"call": "alloc", "bytes": 1048576}, {"call": "ReadFile", "match": "x", "error": 5}]
  })",
                                           "m.json", dir.string());
  std::string written = sim::SerializeMachine(machine);
  sim::Machine again = sim::ParseMachine(written, "again.json", dir.string());
  EXPECT_EQ(again, machine);
  // Checked apart from the equality, which would also hold if both parses ignored the member.
  EXPECT_EQ(again.system.behaves_like, sim::Platform::kWine8);
  // The padded file alone is 200000 bytes, so a writer that spelled out the spaces would go far
  // past this bound.
  EXPECT_LT(written.size(), 10000u) << "padding is written as pad_to";

  sim::Machine sample = SampleMachine();
  EXPECT_EQ(sim::ParseMachine(sim::SerializeMachine(sample), "s"), sample);
  fs::remove_all(dir);
}

TEST(MachineFile, SavedMachineAfterARunReadsBackTheSame) {
  sim::Machine machine = SampleMachine();
  // The machine is passed by reference, so from here on it holds the state the installation left,
  // and that state is what gets serialised.
  RunOnMachine(machine, {u"i|0|C:\\Drivers\\Pkg"});
  sim::Machine again = sim::ParseMachine(sim::SerializeMachine(machine), "saved");
  machine.journal = {};
  // Devinsts now differ from positions and are written, so they survive.
  EXPECT_EQ(again.devices.size(), machine.devices.size());
  // Compared in order, as saving must keep each device's position along with its devinst and ID.
  for (size_t i = 0; i < again.devices.size(); ++i) {
    EXPECT_EQ(again.devices[i].devinst, machine.devices[i].devinst);
    EXPECT_EQ(again.devices[i].instance_id, machine.devices[i].instance_id);
  }
  EXPECT_EQ(again.files, machine.files);
}

}  // namespace
