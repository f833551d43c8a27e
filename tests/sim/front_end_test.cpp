/*
 * Runs the lodestar64-sim program as a child process and checks its exit status, its two output
 * streams and the files it writes. RunFrontEnd starts it: it passes a command line through the
 * shell and collects the results in a FrontEndRun. Tests write machine files under scratch names
 * that carry the process ID, then read back the journal, the summary or the saved machine. The
 * statuses they expect are 64 for a usage error or a bad machine file, 74 for a failed write, and
 * otherwise 0 or the simulated program's own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "devmgr/id_tables.h"
#include "platform/sim/hooks.h"
#include "platform/sim/machine_file.h"
#include "support/process_state.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

namespace fs = std::filesystem;

// CTest runs the tests of this file in parallel processes: each gets its own scratch names.
fs::path ScratchPath(const std::string& name) {
  // The process ID goes after the extension, so "a.json" becomes "a.json.1234". A second call with
  // the same name in one process gives the same path.
  return fs::temp_directory_path() / (name + "." + std::to_string(getpid()));
}

struct FrontEndRun {
  // The child's exit code, or -1 when it did not exit by itself, for instance after a signal.
  int status;
  std::string out;
  std::string err;
};

// Runs the front end with shell-quoted arguments.
FrontEndRun RunFrontEnd(const std::string& args) {
  // popen gives a pipe for standard output only, so standard error goes through a file. Each run
  // of this process reuses that file and the shell empties it first, so runs must not overlap.
  fs::path err_file = ScratchPath("lodestar_sim_stderr.txt");
  // The arguments are shell text: the bars and backslashes of 'i|0|C:\Pkg' need their single
  // quotes. They may also hold a redirection of their own, as in " >/dev/full", and then the pipe
  // stays empty.
  std::string command = std::string(LODESTAR64_SIM) + " " + args + " 2>" + err_file.string();
  FILE* pipe = popen(command.c_str(), "r");
  FrontEndRun run{};
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // pclose waits for the child to end, so the error file is complete when it is read below.
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err_file);
  std::stringstream err;
  err << in.rdbuf();
  run.err = err.str();
  return run;
}

TEST(FrontEnd, ListIdsPrintsTheTablesAsJson) {
  FrontEndRun run = RunFrontEnd("--list-ids");
  EXPECT_EQ(run.status, 0);
  nlohmann::json ids = nlohmann::json::parse(run.out);
  // These literal values fix a few entries by hand; the comparisons below use the tables linked
  // into the test and would follow any change to them.
  EXPECT_EQ(ids["edition"], "Halvora");
  EXPECT_EQ(ids["catalogue"][1]["short_code"], "ad");
  EXPECT_EQ(ids["removable_product_ids"], nlohmann::json({"90B1", "90B2", "9003"}));
  // Every table whole, in its compiled-in order.
  auto utf8 = [](const auto& table) {
    nlohmann::json out = nlohmann::json::array();
    for (const char16_t* entry : table) out.push_back(text::ToUtf8(entry));
    return out;
  };
  nlohmann::json catalogue = nlohmann::json::array();
  for (const CatalogueRow& row : OemCatalogue()) {
    catalogue.push_back({{"key", text::ToUtf8(row.key)},
                         {"short_code", text::ToUtf8(row.shortCode)},
                         {"fragments", utf8(row.fragments)}});
  }
  EXPECT_EQ(ids["catalogue"], catalogue);
  EXPECT_EQ(ids["purge_excluded"], utf8(kPurgeExcludedIds));
  EXPECT_EQ(ids["removable_product_ids"], utf8(kRemovableProductIds));
  EXPECT_EQ(ids["partner_removable_product_ids"], utf8(kPartnerRemovableProductIds));
  EXPECT_EQ(ids["protected_product_ids"], utf8(kProtectedProductIds));
}

TEST(FrontEnd, BadMachinesAndUsageErrorsEndWithStatus64) {
  fs::path bad = ScratchPath("lodestar_bad_machine.json");
  // The misspelled member presnt must be refused, not skipped, and the message gives its place:
  // member presnt of device 0.
  std::ofstream(bad) << R"({"devices": [{"instance_id": "A\\1", "presnt": true}]})";
  const std::pair<std::string, std::string> cases[] = {
      {"--machine " + bad.string() + " -- 'i|0|C:\\Pkg'",
       "lodestar64-sim: " + bad.string() + ": /devices/0/presnt: unknown member \"presnt\"\n"},
      {"--machine /nonexistent/m.json x",
       "lodestar64-sim: /nonexistent/m.json: cannot be read: No such file or directory\n"},
  };
  for (const auto& [args, message] : cases) {
    // A bad machine file gives one line without the usage text, and standard output stays empty.
    FrontEndRun run = RunFrontEnd(args);
    EXPECT_EQ(run.status, 64) << args;
    EXPECT_EQ(run.err, message);
    EXPECT_EQ(run.out, "");
  }
  // The live PC can only be read on Windows; --program only goes with it.
  for (const char* args : {"--bogus", "--save", "--list-ids x", "--live -- 'i|0|C:\\Pkg'",
                           "--capture cap", "--program C:\\l.exe -- x"}) {
    FrontEndRun run = RunFrontEnd(args);
    EXPECT_EQ(run.status, 64) << args;
    EXPECT_TRUE(run.err.starts_with("lodestar64-sim: ")) << args;
    EXPECT_NE(run.err.find("usage: lodestar64-sim"), std::string::npos) << args;
  }
}

TEST(FrontEnd, HelpAndVersionAnswerOnStandardOutputWithoutRunning) {
  // The last case names a machine file that does not exist: help is answered all the same, so the
  // status is 0 and standard error stays empty.
  for (const char* args : {"--help", "-h", "--machine /nonexistent.json --help"}) {
    FrontEndRun run = RunFrontEnd(args);
    EXPECT_EQ(run.status, 0) << args;
    EXPECT_TRUE(run.out.starts_with("usage: lodestar64-sim")) << args;
    for (const char* option : {"--machine FILE", "--save FILE", "--journal FILE", "--check FILE",
                               "--list-ids", "--version", "-h, --help"}) {
      EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run.err, "") << args;
  }
  FrontEndRun version = RunFrontEnd("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("lodestar64-sim [0-9]+\\.[0-9]+\\.[0-9]+ "
                                                       "\\(Halvora edition\\)\n")))
      << version.out;
  // After "--" or after the program's first argument, -h is the program's: not a switch.
  for (const char* args : {"-- -h", "i -h"}) EXPECT_EQ(RunFrontEnd(args).status, 2) << args;
}

TEST(FrontEnd, CheckSaysWhatAMachineFileHoldsOrWhereItIsWrong) {
  fs::path good = ScratchPath("lodestar_check_good.json");
  std::ofstream(good) << R"({"devices": [{"instance_id": "A\\1", "present": false,
                                           "faults": {"remove": 5}},
                                          {"instance_id": "A\\2"}],
                             "hardware": [{"instance_id": "A\\1"}, {"instance_id": "A\\2"},
                                          {"instance_id": "A\\3", "parent": "A\\2"}],
                             "registry": {"HKLM\\S\\K": {"V": 1, "W": "x"}},
                             "files": {"C:\\T\\dpinst64.exe": {"tool": "dpinst"},
                                       "C:\\Pkg": {"directory": true},
                                       "C:\\Pkg\\a.inf": {"text": ""}},
                             "faults": [{"call": "alloc"}]})";
  // The counts follow from the file above. A\1 is not present and holds the fault, which leaves 1
  // of 2 devices present. A\1 and A\3 are plugged in with no present node, hence 2 without one.
  // The 3 files include the tool and the folder, and the single key holds V and W.
  FrontEndRun run = RunFrontEnd("--check " + good.string());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, good.string() +
                         ": valid: 2 devices (1 present, 1 with faults), 3 plugged in (2 "
                         "without a node), 3 files (1 tool, 1 "
                         "folder), 0 mounts (0 host files), 1 registry key (2 values), 1 "
                         "machine fault\n");
  fs::path bad = ScratchPath("lodestar_check_bad.json");
  std::ofstream(bad) << R"({"files": {"Pkg\\a.inf": {"text": ""}}})";
  run = RunFrontEnd("--check " + bad.string());
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "lodestar64-sim: " + bad.string() +
                         ": /files/Pkg\\a.inf: \"Pkg\\a.inf\" is not a full Windows path\n");
  EXPECT_EQ(RunFrontEnd("--check " + good.string() + " -- i").status, 64);
  fs::remove(good);
  fs::remove(bad);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(FrontEnd, SummaryTellsWhatTheInstallDidAndLeavesStandardOutputAsItWas) {
  fs::path summary = ScratchPath("lodestar_summary.txt");
  // Two runs that differ only in --summary: the option must not add to either stream when it names
  // a file.
  FrontEndRun plain = RunFrontEnd("-- 'i|0|C:\\Drivers\\Pkg'");
  FrontEndRun with_summary =
      RunFrontEnd("--summary=" + summary.string() + " -- 'i|0|C:\\Drivers\\Pkg'");
  EXPECT_EQ(with_summary.status, 0);
  EXPECT_EQ(with_summary.out, plain.out);
  EXPECT_EQ(with_summary.err, plain.err);
  const std::string text = ReadAll(summary);
  // clang-format off
  const char* const lines[] = {
      "Request: install the driver package in C:\\Drivers\\Pkg\n",
      "Exit code 0: the installation ran to its end",
      "  by the pre-install purge (",
      "    Halvora LTE Modem                      USB\\VID_3E8A&PID_90B1&MI_01\\6&2C1D0E7&0&0001\n",
      "  by the cleaner's device pass (",
      "  oem3.inf    Ports      deleted: a stale copy of this package\n",
      "  oem15.inf   Printer    kept: names neither maker's vendor ID\n",
      "  C:\\Windows\\Inf\\oem3.inf (+ .PNF)       by pnputil.exe, cleaner INF pass\n",
      "by dpinst64.exe, install (a copy of C:\\Drivers\\Pkg\\vxmdm.inf)\n",
      "HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbnet\\VXDriverWaitWakeEnabled (cleaner registry step)\n",
      "  exit 0          dpinst64.exe  /LM /SA /SW /F /PATH \"C:\\Drivers\\Pkg (install)\n"
      "\nRefused calls: 0\n",
      "Re-enumerated: HTREE\\ROOT\\0 (install)\n",
  };
  // clang-format on
  for (const char* line : lines) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  fs::remove(summary);
}

TEST(FrontEnd, SummarySaysWhatAFailedRunsExitCodeMeans) {
  fs::path machine = ScratchPath("lodestar_summary_machine.json");
  // The package has vxser.inf but no vxmdm.inf, so the install ends with 1. The removal with x
  // takes the devices away before that check, and its meaning says so.
  std::ofstream(machine) << R"({"files": {"C:\\Pkg\\vxser.inf": {"text": ""}}})";
  const std::pair<std::string, std::string> cases[] = {
      {"-- q", "Exit code 2: the arguments are not valid."},
      {"--machine " + machine.string() + " -- 'i|0|C:\\Pkg'",
       "Exit code 1: the package folder C:\\Pkg has no vxmdm.inf, which the run needs"},
      {"--machine " + machine.string() + " -- 'x|0|C:\\Pkg'",
       "The package's devices were removed before the check."},
  };
  for (const auto& [args, meaning] : cases) {
    // Without a file name, --summary writes to standard error, which is where the text is looked
    // for.
    FrontEndRun run = RunFrontEnd("--summary " + args);
    EXPECT_NE(run.err.find(meaning), std::string::npos) << args << "\n" << run.err;
  }
  fs::remove(machine);
}

// DPInst asking for a restart, and a best-effort call refused: the run ends 0, and standard
// output, the run log, the journal and the summary each say both.
TEST(FrontEnd, RestartAndRefusedCallsAreShownEverywhere) {
  const fs::path dir = ScratchPath("lodestar_restart");
  fs::remove_all(dir);
  fs::create_directories(dir);
  nlohmann::ordered_json machine = nlohmann::ordered_json::parse(sim::SampleMachineJson());
  // Read byte by byte from the top, as the summary below shows it: 0x40 asks for a restart, 00
  // failed, 01 copied to the driver store, 03 installed.
  machine["files"]["C:\\Program Files\\Lodestar\\dpinst64.exe"]["exit_code"] = 0x40000103;
  {
    // The run's call that finds the tree's root, for the re-enumeration after DPInst.
    uint64_t locate = 0;
    // The observer writes to locate through a reference, so the previous one must be back before
    // this block ends. When the call is made more than once, the number of the last one stays.
    sim::CallObserver previous =
        sim::SetCallObserver([&](uint64_t number, std::string_view call, std::u16string_view) {
          if (call == "CM_Locate_DevNodeW") locate = number;
        });
    // This run only counts. Its machine is the one the front end gets later, except for the fault.
    // The fault is placed by call number, so both runs must make the same calls up to it.
    sim::Machine counted = MachineFromJson(machine.dump());
    FreshProcess fresh;
    RunOnMachine(counted, {u"i|0|C:\\Drivers\\Pkg"});
    sim::SetCallObserver(std::move(previous));
    // 0 means that the call was not seen, and then there would be no call to refuse.
    ASSERT_NE(locate, 0u);
    // The outer braces make the list of faults, the next pair its one object. With call set to
    // any, nth is the overall call number the observer saw, not a count of CM_Locate_DevNodeW
    // calls.
    machine["faults"] = {{{"call", "any"}, {"nth", locate}, {"error", 0x33}}};
  }
  std::ofstream(dir / "machine.json") << machine.dump();
  const std::string journal = (dir / "journal.json").string();
  const std::string summary = (dir / "summary.txt").string();
  const std::string saved = (dir / "after.json").string();
  const FrontEndRun run =
      RunFrontEnd("--machine " + (dir / "machine.json").string() + " --journal " + journal +
                  " --summary=" + summary + " --save " + saved + " -- 'i|0|C:\\Drivers\\Pkg'");
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string restart =
      "C:\\Program Files\\Lodestar\\dpinst64.exe: Windows must be restarted to finish "
      "[0x40000103]";
  const std::string refused = "Error: CM_Locate_DevNode( HTREE\\ROOT\\0 ) failure [0x00000033]";
  EXPECT_NE(run.out.find(restart + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(refused + "\n"), std::string::npos) << run.out;
  // The run log is a file of the simulated machine, so it is read out of the saved JSON, not from
  // the host's disk. It holds the restart text twice, as printed output and as a debugger line.
  const std::string log =
      nlohmann::json::parse(std::ifstream(saved))["files"]["C:\\Windows\\lodestar64.log"]["text"];
  EXPECT_NE(log.find("out: " + restart), std::string::npos) << log;
  EXPECT_NE(log.find("debug: " + restart), std::string::npos) << log;
  const nlohmann::json j = nlohmann::json::parse(std::ifstream(journal));
  EXPECT_EQ(j["restart_needed"], true);
  ASSERT_EQ(j["refused_calls"].size(), 1u);
  EXPECT_EQ(j["refused_calls"][0]["call"], "CM_Locate_DevNodeW");
  EXPECT_EQ(j["refused_calls"][0]["error"], 0x33);
  const std::string text = ReadAll(summary);
  for (const char* line : {
           "DPInst installed the folder C:\\Drivers\\Pkg and the device tree was not "
           "re-enumerated (best-effort).\n",
           "                  DPInst reported: 3 installed, 1 copied to the driver store, 0 "
           "failed, restart needed\n",
           "Restart needed: DPInst asked for a restart of Windows.\n",
           "Refused calls: 1\n  CM_Locate_DevNodeW refused with 0x00000033 (install)\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  fs::remove_all(dir);
}

TEST(FrontEnd, RunsSavesAndWritesTheJournal) {
  fs::path dir = ScratchPath("lodestar_front_end");
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string saved = (dir / "after.json").string();
  std::string journal = (dir / "journal.json").string();
  FrontEndRun install =
      RunFrontEnd("--save " + saved + " --journal " + journal + " -- 'i|0|C:\\Drivers\\Pkg'");
  EXPECT_EQ(install.status, 0) << install.err;
  EXPECT_TRUE(install.out.starts_with("<rlb>oemName=Halvora\n"));
  nlohmann::json j = nlohmann::json::parse(std::ifstream(journal));
  EXPECT_EQ(j["slept_ms"], 1500);
  EXPECT_EQ(j["processes"].back()["command_line"],
            "dpinst64.exe  /LM /SA /SW /F /PATH \"C:\\Drivers\\Pkg");
  // The run log the run wrote is a file of the saved machine.
  nlohmann::json machine = nlohmann::json::parse(std::ifstream(saved));
  // The log starts with the three bytes of the UTF-8 byte-order mark. The escape \xBF ends before
  // the equals sign, which is not a hex digit.
  EXPECT_TRUE(
      machine["files"]["C:\\Windows\\lodestar64.log"]["text"].get<std::string>().starts_with(
          "\xEF\xBB\xBF=== lodestar64 "));

  FrontEndRun bad_args = RunFrontEnd("--machine " + saved + " -- 'q'");
  EXPECT_EQ(bad_args.status, 2);
  // The removal starts from the machine the install saved, so it has an installed package to take
  // away; its journal replaces the earlier one.
  FrontEndRun remove =
      RunFrontEnd("--machine " + saved + " --journal " + journal + " -- 'x|0|C:\\Drivers\\Pkg'");
  EXPECT_EQ(remove.status, 0) << remove.err;
  // Steps from line to line. When the last line has no newline, find returns npos, adding 1 wraps
  // to 0, and the check below ends the loop instead of starting over.
  for (size_t start = 0; start < remove.err.size();) {  // only debugger lines on stderr
    EXPECT_EQ(remove.err.compare(start, 7, "debug: "), 0) << remove.err;
    start = remove.err.find('\n', start) + 1;
    if (start == 0) break;
  }
  j = nlohmann::json::parse(std::ifstream(journal));
  EXPECT_EQ(j["processes"][0]["command_line"], "Vxdclr64.exe");
  EXPECT_FALSE(j["deleted_files"].empty());  // the staged copies went again
  fs::remove_all(dir);
}

// A machine file that is no file, or a mount whose entries loop, is one line and status 64,
// never a wait, an abort or an uncaught exception.
TEST(FrontEnd, MachineFilesThatAreNoFilesEndWithOneLine) {
  const fs::path dir = ScratchPath("lodestar_no_file");
  fs::remove_all(dir);
  fs::create_directories(dir / "store");
  // Opening a FIFO that has no writer would block, and /dev/zero has no end, so both must be
  // refused by their file type, not by reading them.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("self", dir / "store" / "self");  // a link that names itself
  std::ofstream(dir / "mounted.json") << R"({"mounts": {"C:\\Windows\\Inf": "store"}})";
  for (const std::string& args : std::vector<std::string>{"--check " + (dir / "fifo").string(),
                                                          "--machine /dev/zero -- 'i|0|C:\\Pkg'"}) {
    FrontEndRun run = RunFrontEnd(args);
    EXPECT_EQ(run.status, 64) << args;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // The link that leads to itself is not counted as a host file, and the machine file still checks
  // as valid.
  FrontEndRun check = RunFrontEnd("--check " + (dir / "mounted.json").string());
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("1 mount (0 host files)"), std::string::npos) << check.out;
  fs::remove_all(dir);
}

TEST(FrontEnd, OutputThatCannotBeWrittenShowsInTheStatus) {
  const fs::path dir = ScratchPath("lodestar_outputs");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string install = " -- 'i|0|C:\\Drivers\\Pkg'";
  // A file that cannot be made is known before the run: nothing runs, nothing is left.
  const std::string journal = (dir / "journal.json").string();
  // One target lies in a folder that does not exist, the other is a folder itself. The journal is
  // named first and could be made, yet it must not be left behind.
  for (const std::string& target :
       {"--save " + (dir / "no" / "such.json").string(), "--summary=" + dir.string()}) {
    FrontEndRun run = RunFrontEnd("--journal " + journal + " " + target + install);
    EXPECT_EQ(run.status, 64) << target;
    EXPECT_EQ(run.out, "") << target;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(": cannot be written: "), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(journal)) << target;
  }
  // A write that fails after the run says why, and the status is never the run's 0.
  const std::pair<std::string, std::string> failed_writes[] = {
      {install + " >/dev/full", "standard output: cannot be written: No space left on device"},
      {"--help >/dev/full", "standard output: cannot be written: No space left on device"},
      {"--journal /dev/full" + install, "/dev/full: cannot be written: No space left on device"},
      {"--save /dev/full" + install, "/dev/full: cannot be written: No space left on device"},
      {"--summary=/dev/full" + install, "/dev/full: cannot be written: No space left on device"},
  };
  for (const auto& [args, line] : failed_writes) {
    FrontEndRun run = RunFrontEnd(args);
    EXPECT_EQ(run.status, 74) << args;
    EXPECT_NE(run.err.find(line + "\n"), std::string::npos) << args << "\n" << run.err;
  }
  fs::remove_all(dir);
}

}  // namespace
