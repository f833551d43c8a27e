/*
 * Runs command lines through CreateProcessW on simulated machines and checks which executable ran,
 * its exit code and what it did to the machine's files. A test installs a machine, calls Start,
 * then reads the machine's journal or asks Exists about a path; these calls go to the installed
 * machine, so it must live until the checks are done. Where several copies of a tool exist, each
 * has its own exit code, so the number alone tells which file ran. The later tests run the
 * simulated pnputil, cmd and dpinst against the INF files in C:\Windows\Inf.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "on_machine.h"
#include "platform/handles.h"
#include "platform/port.h"
#include "platform/sim/machine_file.h"
#include "support/machine_files.h"

namespace {

using namespace port;

// Takes the command lines in journal order, which lets a test compare a whole run of starts,
// failed ones being absent, with one list.
std::vector<std::u16string> CommandLines(const sim::Journal& journal) {
  std::vector<std::u16string> lines;
  for (const sim::ProcessRecord& process : journal.processes) lines.push_back(process.command_line);
  return lines;
}

// Starts a command line; returns the exit code of the started tool, or ~error when it failed.
int64_t Start(std::u16string command_line, const char16_t* current_dir = nullptr,
              const char16_t* application = nullptr) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessW takes a writable command line, so Start owns its copy of the string and hands
  // over that buffer.
  if (!CreateProcessW(application, command_line.data(), false, 0, current_dir, &startup, &info)) {
    // The complement of an error code is negative, so it cannot be mistaken for an exit code:
    // error 2 becomes -3, while exit code 2 stays 2.
    return ~int64_t{GetLastError()};
  }
  // The two owners close the handles on return; the wait and the exit code query below still use
  // the raw process handle, so they must come first.
  UniqueKernelObject process(info.hProcess);
  UniqueKernelObject thread(info.hThread);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  return code;
}

TEST(Processes, BareNamesAreSearchedInWindowsOrder) {
  // One copy per folder, each with its own exit code; removed one at a time.
  const char16_t* folders[] = {u"C:\\Program Files\\Lodestar", u"C:\\Work",
                               u"C:\\Windows\\system32", u"C:\\Windows", u"D:\\Tools"};
  // The program's folder, the current folder and the search path are set to match entries 0, 1 and
  // 4 of the list above; the two Windows folders are not set here.
  sim::Machine machine = MachineFromJson(R"({"system": {
      "program": "C:\\Program Files\\Lodestar\\lodestar64.exe", "current_dir": "C:\\Work",
      "path": ["D:\\Tools"]}})");
  // The copies go in by search order, with exit codes 100 to 104, so the first file in the list is
  // the one the next search should find.
  for (int i = 0; i < 5; ++i)
    machine.files.emplace_back(std::u16string(folders[i]) + u"\\tool.exe",
                               ToolFile("plain", 100 + i));
  // The scope is given the machine itself, so files erased below are gone for the next start.
  sim::MachineScope scope(machine);
  for (int i = 0; i < 5; ++i) {
    // The bare name needs ".exe" added, while the quoted upper-case name has it already and must
    // match without regard to case.
    EXPECT_EQ(Start(u"tool -x"), 100 + i) << "step " << i;
    EXPECT_EQ(Start(u"\"TOOL.EXE\" -x"), 100 + i) << "step " << i;
    // Removes the copy that just ran. After step 0 the one in C:\Program Files\Lodestar is gone,
    // so step 1 must fall through to C:\Work and return 101.
    machine.files.erase(machine.files.begin());
  }
  EXPECT_EQ(Start(u"tool -x"), ~int64_t{ERROR_FILE_NOT_FOUND});
  // Both forms of each step ran the copy in that step's folder; the last start found none.
  std::vector<std::u16string> expected;
  // Two entries per folder, one for each form of the name, make ten in all.
  for (const char16_t* folder : folders) expected.insert(expected.end(), 2, folder);
  std::vector<std::u16string> started;
  for (const sim::ProcessRecord& process : machine.journal.processes)
    started.push_back(process.application.substr(0, process.application.rfind(u'\\')));
  EXPECT_EQ(started, expected);
  // Stops the test here if there are too few records, since the next lines index the second one.
  ASSERT_GE(machine.journal.processes.size(), 2u);
  EXPECT_EQ(machine.journal.processes[1].command_line, u"\"TOOL.EXE\" -x");
  // Start passed no folder, so the child gets the machine's current folder.
  EXPECT_EQ(machine.journal.processes[1].current_dir, u"C:\\Work");
}

TEST(Processes, ExplicitPathsFaultsAndBadExecutables) {
  // The fault hits only command lines that contain "/elevate", so the same cleaner can be started
  // with and without it; 740 is ERROR_ELEVATION_REQUIRED.
  OnMachine on(R"({"files": {
      "C:\\Program Files\\D\\dpinst64.exe": {"tool": "plain", "exit_code": 7},
      "C:\\Windows\\system32\\notes.exe": {"text": "not a program"},
      "C:\\Program Files\\Lodestar\\Vxdclr64.exe": {"tool": "cleaner", "exit_code": 3010}},
    "faults": [{"call": "CreateProcessW", "match": "/elevate", "error": 740}]})");
  // The path is not quoted, yet the space in "Program Files" must not end the program's name
  // there, and "/U x" must not become part of it.
  EXPECT_EQ(Start(u"C:\\Program Files\\D\\dpinst64.exe /U x", u"C:\\Temp"), 7);
  EXPECT_EQ(on.machine().journal.processes.back().current_dir, u"C:\\Temp");
  EXPECT_EQ(Start(u"\"C:\\Program Files\\D\\dpinst64.exe\""), 7);
  // With a path in the name, ".exe" is not appended.
  EXPECT_EQ(Start(u"C:\\Program Files\\D\\dpinst64"), ~int64_t{ERROR_FILE_NOT_FOUND});
  // The search does find this file in system32; the start fails because it holds text instead of a
  // program.
  EXPECT_EQ(Start(u"notes.exe"), ~int64_t{port::ERROR_BAD_EXE_FORMAT});
  EXPECT_EQ(Start(u"Vxdclr64.exe"), 3010);
  EXPECT_EQ(Start(u"Vxdclr64.exe /elevate"), ~int64_t{ERROR_ELEVATION_REQUIRED});
  // Only the starts that ran are in the journal.
  EXPECT_EQ(
      CommandLines(on.machine().journal),
      (std::vector<std::u16string>{u"C:\\Program Files\\D\\dpinst64.exe /U x",
                                   u"\"C:\\Program Files\\D\\dpinst64.exe\"", u"Vxdclr64.exe"}));
}

// Starts `application` with the command line as given.
int64_t StartApplication(const char16_t* application, std::u16string command_line) {
  // With a null folder the child runs in the machine's current folder, as in a plain Start.
  return Start(std::move(command_line), nullptr, application);
}

TEST(Processes, ApplicationNameIsTheFileThatRunsWithoutSearch) {
  // Both folders that hold dpinst64.exe, and both that hold Vxdclr64.exe, give different exit
  // codes. tool.exe exists only on the search path, so a start that finds it must have searched.
  OnMachine on(R"({"system": {
      "program": "C:\\Program Files\\Lodestar\\lodestar64.exe", "current_dir": "C:\\Work",
      "path": ["D:\\Tools"]},
    "files": {
      "C:\\Program Files\\Lodestar\\dpinst64.exe": {"tool": "plain", "exit_code": 1},
      "C:\\Work\\dpinst64.exe": {"tool": "plain", "exit_code": 2},
      "C:\\Work\\Vxdclr64.exe": {"tool": "plain", "exit_code": 3},
      "D:\\Tools\\Vxdclr64.exe": {"tool": "plain", "exit_code": 4},
      "D:\\Tools\\tool.exe": {"tool": "plain", "exit_code": 5}}})");
  // A reference, not a copy, so back() below shows the record of the latest start.
  sim::Journal& journal = on.machine().journal;
  // The command line's first word plays no part and reaches the child unchanged.
  EXPECT_EQ(StartApplication(u"C:\\Work\\dpinst64.exe", u"dpinst64.exe  /U \"x\" /Q"), 2);
  // The double space and the quotes must survive; a command line rebuilt from parsed words would
  // lose them.
  EXPECT_EQ(journal.processes.back().command_line, u"dpinst64.exe  /U \"x\" /Q");
  EXPECT_EQ(journal.processes.back().application, u"C:\\Work\\dpinst64.exe");
  // The command line names a file that does not exist, and the start still works.
  EXPECT_EQ(StartApplication(u"C:\\Program Files\\Lodestar\\dpinst64.exe", u"other.exe"), 1);
  EXPECT_EQ(journal.processes.back().application, u"C:\\Program Files\\Lodestar\\dpinst64.exe");
  // A name without a path is the current folder's file; no other folder is searched.
  EXPECT_EQ(StartApplication(u"Vxdclr64.exe", u"Vxdclr64.exe"), 3);
  EXPECT_EQ(journal.processes.back().application, u"C:\\Work\\Vxdclr64.exe");
  EXPECT_EQ(StartApplication(u"tool.exe", u"tool.exe"), ~int64_t{ERROR_FILE_NOT_FOUND});
  // No ".exe" is added to an application name.
  EXPECT_EQ(StartApplication(u"C:\\Work\\dpinst64", u"dpinst64"), ~int64_t{ERROR_FILE_NOT_FOUND});
  // Copies in C:\Work and D:\Tools do not help: a full path that is missing fails at once.
  EXPECT_EQ(StartApplication(u"C:\\Program Files\\Lodestar\\Vxdclr64.exe", u"Vxdclr64.exe"),
            ~int64_t{ERROR_FILE_NOT_FOUND});
  // Only the three starts that ran are in the journal.
  EXPECT_EQ(CommandLines(journal), (std::vector<std::u16string>{u"dpinst64.exe  /U \"x\" /Q",
                                                                u"other.exe", u"Vxdclr64.exe"}));
  // Without an application name the journal names the file the search found.
  EXPECT_EQ(Start(u"tool -x"), 5);
  EXPECT_EQ(journal.processes.back().application, u"D:\\Tools\\tool.exe");
}

TEST(Processes, JournalWritesEachProcessWithItsApplication) {
  // The record is filled in by hand and no machine is installed, so this checks the written form
  // alone.
  sim::Journal journal;
  sim::ProcessRecord process;
  process.command_line = u"dpinst64.exe /U \"C:\\P\\a.inf\" /Q";
  process.current_dir = u"C:\\Work";
  process.application = u"C:\\Program Files\\L\\dpinst64.exe";
  journal.processes.push_back(process);
  const std::string written = sim::SerializeJournal(journal);
  // The expected text is a raw string, so its doubled backslashes are literally there, as JSON
  // escapes them: C:\P is written C:\\P.
  EXPECT_NE(written.find(R"("application": "C:\\Program Files\\L\\dpinst64.exe")"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(R"("command_line": "dpinst64.exe /U \"C:\\P\\a.inf\" /Q")"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(R"("current_dir": "C:\\Work")"), std::string::npos) << written;
}

// oem2.inf and oem3.inf both hold the bytes of b.inf, while a.inf has no copy in the store. The
// names oem1 and oem4 are free, and oem2.PNF can outlive its INF file, which the install test
// uses.
constexpr const char* kStore = R"({"files": {
  "C:\\Windows\\system32\\pnputil.exe": {"tool": "pnputil"},
  "C:\\Program Files\\Lodestar\\dpinst64.exe": {"tool": "dpinst"},
  "C:\\Pkg\\b.inf": {"text": "package b"},
  "C:\\Pkg\\a.inf": {"text": "package a"},
  "C:\\Pkg\\readme.txt": {"text": "not an INF"},
  "C:\\Windows\\Inf\\oem0.inf": {"text": "other"},
  "C:\\Windows\\Inf\\oem2.inf": {"text": "package b"},
  "C:\\Windows\\Inf\\oem2.PNF": {"text": "x"},
  "C:\\Windows\\Inf\\oem3.inf": {"text": "package b"},
  "C:\\Windows\\Inf\\oem5.PNF": {"text": "x"}}})";

// Asks the installed machine, so an OnMachine must be alive; any attributes at all, a folder's
// included, count as existing.
bool Exists(const char16_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

TEST(Processes, PnputilDeletesThePackageAndItsPnf) {
  OnMachine on(kStore);
  // pnputil goes by name, not content: oem3.inf has the same bytes and must still be there for the
  // next start.
  Start(u"C:\\Windows\\system32\\pnputil.exe -f -d oem2.inf");
  EXPECT_FALSE(Exists(u"C:\\Windows\\Inf\\oem2.inf"));
  EXPECT_FALSE(Exists(u"C:\\Windows\\Inf\\oem2.PNF"));
  Start(u"pnputil.exe -d ..\\Inf\\oem3.inf");  // a path is not a published name
  EXPECT_TRUE(Exists(u"C:\\Windows\\Inf\\oem3.inf"));
  EXPECT_EQ(
      on.machine().journal.deleted_files,
      (std::vector<std::u16string>{u"C:\\Windows\\Inf\\oem2.inf", u"C:\\Windows\\Inf\\oem2.PNF"}));
}

TEST(Processes, CommandInterpreterDeletesTheMatchingFilesThatCanGo) {
  // Error 32 is a sharing violation. The fault's match fits only "oem2 & x.PNF", so the INF file
  // beside it can still be deleted.
  OnMachine on(R"({"files": {
    "C:\\Windows\\system32\\cmd.exe": {"tool": "cmd"},
    "C:\\Windows\\Inf\\oem1.inf": {"text": "a"}, "C:\\Windows\\Inf\\oem1.PNF": {"text": "a"},
    "C:\\Windows\\Inf\\oem10.inf": {"text": "b"},
    "C:\\Windows\\Inf\\oem2 & x.inf": {"text": "c"}, "C:\\Windows\\Inf\\oem2 & x.PNF": {"text": "c"}},
    "faults": [{"call": "DeleteFileW", "match": "x.PNF", "error": 32}]})");
  // The pattern needs a dot right after "oem1", so oem10.inf does not match.
  Start(u"C:\\Windows\\system32\\cmd.exe /c del \"c:\\windows\\inf\\oem1.*\"");
  // Inside the quotes the ampersand belongs to the file name and does not start a second command.
  Start(u"C:\\Windows\\system32\\cmd.exe /c del \"c:\\windows\\inf\\oem2 & x.*\"");
  // A command other than del must delete nothing, even with a pattern that matches.
  Start(u"C:\\Windows\\system32\\cmd.exe /c dir \"c:\\windows\\inf\\oem10.*\"");
  EXPECT_EQ(
      on.machine().journal.deleted_files,
      (std::vector<std::u16string>{u"C:\\windows\\inf\\oem1.inf", u"C:\\windows\\inf\\oem1.PNF",
                                   u"C:\\windows\\inf\\oem2 & x.inf"}));
  EXPECT_TRUE(Exists(u"C:\\Windows\\Inf\\oem10.inf"));
  EXPECT_TRUE(Exists(u"C:\\Windows\\Inf\\oem2 & x.PNF"));  // in use
}

TEST(Processes, DpinstUninstallDeletesEveryStoreCopyWithTheSameBytes) {
  OnMachine on(kStore);
  // The INF file named here lies outside the store; its bytes, "package b", pick oem2 and oem3,
  // while oem0 holds "other" and stays.
  Start(u"dpinst64.exe /U \"C:\\Pkg\\b.inf\" /Q");
  EXPECT_FALSE(Exists(u"C:\\Windows\\Inf\\oem2.inf"));
  EXPECT_FALSE(Exists(u"C:\\Windows\\Inf\\oem2.PNF"));
  EXPECT_FALSE(Exists(u"C:\\Windows\\Inf\\oem3.inf"));
  EXPECT_TRUE(Exists(u"C:\\Windows\\Inf\\oem0.inf"));
}

TEST(Processes, DpinstInstallStagesNewPackagesUnderTheLowestFreeName) {
  OnMachine on(kStore);
  Start(u"dpinst64.exe  /LM /SA /SW /F /PATH \"C:\\Pkg");  // no closing quote
  // a.inf is new: oem0 is taken, oem1 is free. b.inf is already staged as oem2.
  EXPECT_TRUE(Exists(u"C:\\Windows\\Inf\\oem1.inf"));
  EXPECT_TRUE(Exists(u"C:\\Windows\\Inf\\oem1.PNF"));
  // A second copy of b.inf would have taken oem4, the next free name after oem1.
  EXPECT_FALSE(Exists(u"C:\\Windows\\Inf\\oem4.inf"));
  sim::Machine& machine = on.machine();
  // Removes both staged copies of b.inf but leaves oem2.PNF, so that b.inf counts as new while the
  // number 2 is still taken.
  std::erase_if(machine.files, [](auto& f) {
    return f.first.ends_with(u"oem2.inf") || f.first.ends_with(u"oem3.inf");
  });
  // The folder ends in a backslash right before the quote, which common argument rules read as an
  // escaped quote; the tool must still find C:\Pkg.
  Start(u"dpinst64.exe /PATH \"C:\\Pkg\\\"");  // with a closing quote
  // b.inf is staged again; oem2.PNF still exists, so the next free name is oem3.
  EXPECT_TRUE(Exists(u"C:\\Windows\\Inf\\oem3.inf"));
  // a.inf is already staged as oem1, so only one new name is used.
  EXPECT_FALSE(Exists(u"C:\\Windows\\Inf\\oem4.inf"));
}

}  // namespace
