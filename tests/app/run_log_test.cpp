#include "app/run_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>

#include "app/version.h"
#include "diagnostics/diagnostics.h"
#include "platform/port.h"
#include "platform/sim/machine_file.h"
#include "support/machine_files.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

constexpr std::u16string_view kLogPath = u"C:\\Windows\\lodestar64.log";
constexpr std::u16string_view kNewLogPath = u"C:\\Windows\\lodestar64.log.new";
const std::string kBom = "\xEF\xBB\xBF";
const std::string kVersion = app::kProgramVersion;

// A file's bytes, or nothing when the machine has no such file.
std::optional<std::string> FileBytes(const sim::Machine& machine, std::u16string_view filePath) {
  for (const auto& [path, file] : machine.files) {
    if (path == filePath) return file.bytes;
  }
  return std::nullopt;
}

std::optional<std::string> LogOf(const sim::Machine& machine) {
  return FileBytes(machine, kLogPath);
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// One run as the log holds it.
struct LoggedRun {
  std::string header;
  std::string standardOutput;  // the "out:" lines, put back together
  std::vector<std::string> debugOutput;
  std::string footer;
};

std::vector<LoggedRun> ParseLog(std::string_view log) {
  std::vector<LoggedRun> runs;
  for (const std::string& line : Lines(log.substr(kBom.size()))) {
    if (line.starts_with(app::kRunHeaderStart)) {
      runs.push_back({line, "", {}, ""});
    } else if (line == "out:") {
      runs.back().standardOutput += "\n";
    } else if (line.starts_with("out: ")) {
      runs.back().standardOutput += line.substr(5) + "\n";
    } else if (line.starts_with("debug: ")) {
      runs.back().debugOutput.push_back(line.substr(7));
    } else {
      runs.back().footer = line;
    }
  }
  return runs;
}

// A machine with a Windows folder and no package: a run ends after the edition line and one
// debugger message.
constexpr const char* kSmallMachine = R"({"files": {"C:\\Windows\\win.ini": {"text": ""}}})";

TEST(RunLog, EachRunAppendsHeaderLinesInOrderAndFooter) {
  sim::Machine machine = MachineFromJson(kSmallMachine);
  RunOnMachine(machine, {u"i|0|C:\\Nowhere"});
  RunOnMachine(machine, {u"i", u"x"});
  // Quoted as the C runtime needs it; the empty argument makes the command line invalid.
  RunOnMachine(machine, {u"-X|0|C:\\My Pkg\\", u"", u"a\"b"});
  const std::string program = "\"C:\\Program Files\\Lodestar\\lodestar64.exe\"";
  EXPECT_EQ(LogOf(machine), kBom + "=== lodestar64 " + kVersion +
                                " started 2026-12-15 09:30:00.000: " + program +
                                " i|0|C:\\Nowhere\r\n"
                                "out: <rlb>oemName=Halvora\r\n"
                                "debug: Unable to locate serial INF file\r\n"
                                "=== exit code 1, ended 2026-12-15 09:30:00.000\r\n"
                                "=== lodestar64 " +
                                kVersion + " started 2026-12-15 09:30:00.000: " + program +
                                " i x\r\n"
                                "=== exit code 2, ended 2026-12-15 09:30:00.000\r\n"
                                "=== lodestar64 " +
                                kVersion + " started 2026-12-15 09:30:00.000: " + program +
                                " \"-X|0|C:\\My Pkg\\\\\" \"\" \"a\\\"b\"\r\n"
                                "=== exit code 2, ended 2026-12-15 09:30:00.000\r\n");
}

// A line that ends in CR LF is logged once, with the log's own line end; a line that a later
// print ends is logged whole.
TEST(RunLog, OutputLinesEndingInCrLfKeepOneLineEnd) {
  sim::Machine machine = MachineFromJson(kSmallMachine);
  {
    OutputCapture capture;
    sim::MachineScope scope(machine);
    app::RunLog log({u"i"});
    diag::PrintMessage("first\r\nsecond\nthi");
    diag::PrintMessage("rd\n");
    log.Finish(0);
  }
  const std::vector<std::string> lines = Lines(*LogOf(machine));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "out: first");
  EXPECT_EQ(lines[2], "out: second");
  EXPECT_EQ(lines[3], "out: third");
}

TEST(RunLog, InstallAndRemovalRunsHoldTheirOutputWhole) {
  sim::Machine machine = SampleMachine();
  const RunResult install = RunOnMachine(machine, {u"i|0|C:\\Drivers\\Pkg"});
  const RunResult removal = RunOnMachine(machine, {u"x|0|C:\\Drivers\\Pkg"});
  ASSERT_EQ(install.exit_code, kExitSuccess);
  ASSERT_EQ(removal.exit_code, kExitSuccess);
  const std::optional<std::string> log = LogOf(machine);
  ASSERT_TRUE(log);
  const std::vector<LoggedRun> runs = ParseLog(*log);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].header.ends_with(" i|0|C:\\Drivers\\Pkg")) << runs[0].header;
  EXPECT_EQ(runs[0].standardOutput, install.standard_output);
  EXPECT_EQ(runs[0].debugOutput, install.debug_output);
  // The footer's time is the machine's clock after the install's pause.
  EXPECT_EQ(runs[0].footer, "=== exit code 0, ended 2026-12-15 09:30:01.500");
  EXPECT_TRUE(runs[1].header.ends_with(" x|0|C:\\Drivers\\Pkg")) << runs[1].header;
  EXPECT_EQ(runs[1].standardOutput, removal.standard_output);
  EXPECT_EQ(runs[1].debugOutput, removal.debug_output);
  EXPECT_FALSE(removal.debug_output.empty());
  EXPECT_EQ(runs[1].footer, "=== exit code 0, ended 2026-12-15 09:30:01.500");
  // Saved and read again, the log is a file of the machine.
  EXPECT_EQ(LogOf(sim::ParseMachine(sim::SerializeMachine(machine), "saved")), log);
}

// The journal without the log's own creation and the refused calls on the log.
sim::Journal WithoutLog(sim::Journal journal) {
  std::erase_if(journal.created_files, [](const auto& change) { return change.path == kLogPath; });
  std::erase_if(journal.refused_calls,
                [](const sim::RefusedCall& call) { return call.argument == kLogPath; });
  return journal;
}

// The machine without the log, to compare runs with and without one.
sim::Machine WithoutLog(sim::Machine machine) {
  std::erase_if(machine.files, [](const auto& entry) { return entry.first == kLogPath; });
  machine.journal = WithoutLog(std::move(machine.journal));
  return machine;
}

// The cleaner's banners count the INF files of every run of the process so far.
std::string WithoutFileCounts(const std::string& output) {
  return std::regex_replace(output, std::regex(R"(\(\d+ files\))"), "(n files)");
}

struct UnloggedCase {
  const char* name;
  const char* files;   // extra members of "files"
  const char* faults;  // the machine's faults
};

class LogThatCannotBeWritten : public testing::TestWithParam<UnloggedCase> {};

// Whatever becomes of the log, the runs print, log to the debugger, start and change the same.
TEST_P(LogThatCannotBeWritten, ChangesNothingElse) {
  const UnloggedCase& c = GetParam();
  sim::Machine logged = SampleMachine();
  sim::Machine unlogged = SampleMachine();
  const sim::Machine extra = MachineFromJson(std::string(R"({"files": {)") + c.files +
                                             R"(}, "faults": [)" + c.faults + "]}");
  unlogged.files.insert(unlogged.files.end(), extra.files.begin(), extra.files.end());
  unlogged.faults = extra.faults;
  const std::optional<std::string> logBefore = LogOf(unlogged);
  for (const char16_t* request : {u"i|0|C:\\Drivers\\Pkg", u"x|0|C:\\Drivers\\Pkg"}) {
    const RunResult a = RunOnMachine(logged, {request});
    const RunResult b = RunOnMachine(unlogged, {request});
    EXPECT_EQ(a.exit_code, b.exit_code);
    EXPECT_EQ(WithoutFileCounts(a.standard_output), WithoutFileCounts(b.standard_output));
    EXPECT_EQ(a.debug_output, b.debug_output);
    EXPECT_EQ(WithoutLog(a.journal), WithoutLog(b.journal));
    // The first run creates the log, and the journal names the program's own CreateFileW.
    if (request == std::u16string_view(u"i|0|C:\\Drivers\\Pkg")) {
      EXPECT_TRUE(std::ranges::any_of(a.journal.created_files, [](const sim::FileChange& c) {
        return c.path == kLogPath && c.by == u"CreateFileW";
      }));
    }
  }
  EXPECT_TRUE(LogOf(logged));
  EXPECT_EQ(LogOf(unlogged), logBefore);
  sim::Machine expected = WithoutLog(logged);
  expected.files.insert(expected.files.end(), extra.files.begin(), extra.files.end());
  expected.faults = extra.faults;
  EXPECT_EQ(WithoutLog(unlogged), WithoutLog(expected));
}

INSTANTIATE_TEST_SUITE_P(
    RunLog, LogThatCannotBeWritten,
    testing::Values(
        UnloggedCase{"FolderOfThatName", R"("C:\\Windows\\lodestar64.log": {"directory": true})",
                     ""},
        UnloggedCase{"NoRights", "",
                     R"({"call": "CreateFileW", "match": "lodestar64.log", "error": 5})"},
        UnloggedCase{"DiskFull",
                     R"("C:\\Windows\\lodestar64.log": {"text": "=== lodestar64 0.9 earlier\r\n"})",
                     R"({"call": "WriteFile", "match": "lodestar64.log", "error": 112})"}),
    [](const auto& info) { return info.param.name; });

TEST(RunLog, LoggingKeepsTheLastErrorCode) {
  sim::Machine machine = MachineFromJson(kSmallMachine);
  OutputCapture capture;
  sim::MachineScope scope(machine);
  constexpr port::DWORD kCallersError = 1234;  // any code the run's own calls left
  port::SetLastError(kCallersError);
  app::RunLog log({u"i"});
  EXPECT_EQ(port::GetLastError(), kCallersError);
  diag::PrintMessage("line %u\n", 1u);
  EXPECT_EQ(port::GetLastError(), kCallersError);
  cDebugLogger logger;
  logger.Log(u"message");
  EXPECT_EQ(port::GetLastError(), kCallersError);
  diag::PrintMessage("unfinished");
  log.Finish(0);
  EXPECT_EQ(port::GetLastError(), kCallersError);
  EXPECT_EQ(capture.StandardOutput(), "line 1\nunfinished");
  const std::vector<std::string> lines = Lines(*LogOf(machine));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
            (std::vector<std::string>{"out: line 1", "debug: message", "out: unfinished"}));
}

TEST(RunLog, ALogThatEndsInsideALineGetsALineEndBeforeTheHeader) {
  sim::Machine machine = MachineFromJson(
      R"({"files": {"C:\\Windows\\lodestar64.log": {"text": "=== lodestar64 0.9 cut short"}}})");
  RunOnMachine(machine, {u"q"});
  const std::vector<std::string> lines = Lines(*LogOf(machine));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "=== lodestar64 0.9 cut short");
  EXPECT_TRUE(lines[1].starts_with(app::kRunHeaderStart)) << lines[1];
  EXPECT_EQ(lines[2], "=== exit code 2, ended 2026-12-15 09:30:00.000");
}

// An old run of `size` bytes whose lines carry `mark`.
std::string OldRun(char mark, size_t size) {
  std::string run =
      std::string(app::kRunHeaderStart) + "0.9 started 2026-01-01 00:00:00.000: " + mark + "\r\n";
  const std::string line = "out: " + std::string(70, mark) + "\r\n";
  while (run.size() + line.size() + 30 < size) run += line;
  run += "=== exit code 0, ended 2026-01-01 00:00:01.000\r\n";
  return run;
}

TEST(RunLog, TheOldestWholeRunsGoWhenTheLogReachesOneMebibyte) {
  // A log that has grown past the limit (a run that died midway, say), without the byte-order
  // mark.
  const std::string old =
      OldRun('a', 300'000) + OldRun('b', 300'000) + OldRun('c', 300'000) + OldRun('d', 200'000);
  sim::Machine machine = MachineFromJson(kSmallMachine);
  machine.files.emplace_back(std::u16string(kLogPath), FileOf(old));
  RunOnMachine(machine, {u"i|0|C:\\Nowhere"});
  std::string log = *LogOf(machine);
  // Run a went; the newest runs fit with this run's. The trimmed log took the log's place.
  EXPECT_LT(log.size(), app::kRunLogLimit);
  ASSERT_TRUE(
      log.starts_with(kBom + OldRun('b', 300'000) + OldRun('c', 300'000) + OldRun('d', 200'000)));
  ASSERT_EQ(ParseLog(log).size(), 4u);
  EXPECT_EQ(ParseLog(log)[3].footer, "=== exit code 1, ended 2026-12-15 09:30:00.000");
  EXPECT_FALSE(FileBytes(machine, kNewLogPath));

  // A log below the limit is left as it is.
  RunOnMachine(machine, {u"q"});
  EXPECT_TRUE(LogOf(machine)->starts_with(log));
}

// A log of exactly `size` bytes: the byte-order mark and one old run with one long line.
std::string OldLogOfSize(size_t size) {
  const std::string header = std::string(app::kRunHeaderStart) + "0.9 started: a\r\nout: ";
  const std::string footer = "\r\n=== exit code 0, ended 2026-01-01 00:00:01.000\r\n";
  return kBom + header + std::string(size - kBom.size() - header.size() - footer.size(), 'a') +
         footer;
}

// The limit is the first size the log may not keep: a run that brings the log to it exactly
// drops the old runs, one that stops a byte short leaves them.
TEST(RunLog, ARunThatBringsTheLogToTheLimitExactlyDropsTheOldRuns) {
  const auto logAfterRun = [](const std::string& old) {
    sim::Machine machine = MachineFromJson(kSmallMachine);
    machine.files.emplace_back(std::u16string(kLogPath), FileOf(old));
    RunOnMachine(machine, {u"q"});
    return *LogOf(machine);
  };
  // The clock stands still, so every run adds the same bytes.
  const size_t added = logAfterRun(OldLogOfSize(1000)).size() - 1000;

  const std::string reachesLimit = OldLogOfSize(app::kRunLogLimit - added);
  const std::string trimmed = logAfterRun(reachesLimit);
  EXPECT_LT(trimmed.size(), app::kRunLogLimit);
  ASSERT_EQ(ParseLog(trimmed).size(), 1u);
  EXPECT_EQ(ParseLog(trimmed)[0].footer, "=== exit code 2, ended 2026-12-15 09:30:00.000");

  const std::string belowLimit = OldLogOfSize(app::kRunLogLimit - added - 1);
  const std::string kept = logAfterRun(belowLimit);
  EXPECT_EQ(kept.size(), app::kRunLogLimit - 1);
  EXPECT_TRUE(kept.starts_with(belowLimit));
}

TEST(RunLog, ARunLargerThanTheLimitKeepsItsHeaderAndItsNewestLines) {
  sim::Machine machine = MachineFromJson(kSmallMachine);
  OutputCapture capture;
  sim::MachineScope scope(machine);
  app::RunLog log({u"i"});
  for (int line = 0; line < 20'000; ++line)
    diag::PrintMessage("line %05d %s\n", line, std::string(50, '.'));
  log.Finish(1);
  const std::string text = *LogOf(machine);
  EXPECT_LT(text.size(), app::kRunLogLimit);
  EXPECT_GT(text.size(), app::kRunLogLimit - 100);
  const std::vector<std::string> lines = Lines(text);
  EXPECT_TRUE(lines[0].starts_with(kBom + std::string(app::kRunHeaderStart))) << lines[0];
  EXPECT_EQ(lines[1], "=== earlier lines of this run were left out to keep the log below 1 MiB");
  EXPECT_TRUE(lines[2].starts_with("out: line ")) << lines[2];
  EXPECT_EQ(lines[lines.size() - 2], "out: line 19999 " + std::string(50, '.'));
  EXPECT_TRUE(lines.back().starts_with("=== exit code 1, ended ")) << lines.back();
}

TEST(RunLog, TrimmingKeepsWholeRunsOrTheNewestLinesOfOneRunTooLarge) {
  const std::string header = std::string(app::kRunHeaderStart) + "1 started t: p";
  const std::string a = header + " a\r\nout: 1111\r\n=== exit code 0\r\n";
  const std::string b = header + " b\r\nout: 2222\r\nout: 3333\r\n=== exit code 1\r\n";
  struct Case {
    std::string tail;
    std::string runHeader;
    size_t limit;
    std::string kept;
  };
  const std::string tooLarge =
      kBom + header +
      " b\r\n=== earlier lines of this run were left out to keep the log below 1 MiB\r\n";
  const std::string newestLines = "out: 3333\r\n=== exit code 1\r\n";
  const Case cases[] = {
      // The tail begins inside an older run; both whole runs fit below the limit with the
      // byte-order mark.
      {"0\r\n" + a + b, header + " b", a.size() + b.size() + 4, kBom + a + b},
      // Only the last run fits.
      {"0\r\n" + a + b, header + " b", a.size() + b.size() + 3, kBom + b},
      // The last run alone is too large: its header, a note and its newest whole lines.
      {"out: 2222\r\n" + newestLines, header + " b", tooLarge.size() + newestLines.size() + 1,
       tooLarge + newestLines},
      {"out: 2222\r\n" + newestLines, header + " b", tooLarge.size() + newestLines.size(),
       tooLarge + "=== exit code 1\r\n"},
  };

  for (const Case& c : cases) {
    const std::string kept = app::TrimmedLog(c.tail, c.runHeader, c.limit);
    EXPECT_EQ(kept, c.kept);
    EXPECT_LT(kept.size(), c.limit);
  }
}

// ---- what the log never writes ----

struct LeftAloneCase {
  const char* name;
  const char* files;  // members of "files" besides the Windows folder's
  const char* debugLine;
};

class FileAtTheLogsPath : public testing::TestWithParam<LeftAloneCase> {};

// Neither a file that this program did not write nor what a link points to is written; the
// debugger output says why, and the run goes on as with a log.
TEST_P(FileAtTheLogsPath, IsLeftAlone) {
  const LeftAloneCase& c = GetParam();
  sim::Machine machine = SampleMachine();
  const sim::Machine extra = MachineFromJson(std::string(R"({"files": {)") + c.files + "}}");
  machine.files.insert(machine.files.end(), extra.files.begin(), extra.files.end());
  sim::Machine logged = SampleMachine();
  const RunResult run = RunOnMachine(machine, {u"i|0|C:\\Drivers\\Pkg"});
  const RunResult loggedRun = RunOnMachine(logged, {u"i|0|C:\\Drivers\\Pkg"});
  ASSERT_FALSE(run.debug_output.empty());
  EXPECT_EQ(run.debug_output[0], c.debugLine);
  EXPECT_EQ(std::vector(run.debug_output.begin() + 1, run.debug_output.end()),
            loggedRun.debug_output);
  EXPECT_EQ(run.exit_code, loggedRun.exit_code);
  EXPECT_EQ(WithoutFileCounts(run.standard_output), WithoutFileCounts(loggedRun.standard_output));
  for (const auto& [path, file] : extra.files) {
    EXPECT_EQ(FileBytes(machine, path), file.bytes) << text::ToUtf8(path);
  }
  EXPECT_FALSE(FileBytes(machine, u"C:\\Users\\Admin\\new.txt"));
}

constexpr const char* kNotWritten = "Run log C:\\Windows\\lodestar64.log not written: ";

INSTANTIATE_TEST_SUITE_P(
    RunLog, FileAtTheLogsPath,
    testing::Values(
        // 3.3 MB of someone's data: past the limit, so a log would have been trimmed.
        LeftAloneCase{"SomeoneElsesFile",
                      R"("C:\\Windows\\lodestar64.log": {"text": "user data\r\n",
                                                         "pad_to": 3300000})",
                      "Run log C:\\Windows\\lodestar64.log not written: the file there was not "
                      "written by this program"},
        // As long as a byte-order mark, but something else.
        LeftAloneCase{"ThreeBytesThatAreNoByteOrderMark",
                      R"("C:\\Windows\\lodestar64.log": {"text": "abc"})",
                      "Run log C:\\Windows\\lodestar64.log not written: the file there was not "
                      "written by this program"},
        // Written like a log, but behind a link: the link is refused, whatever it points to.
        LeftAloneCase{"LinkToALog",
                      R"("C:\\Windows\\lodestar64.log": {"link": "C:\\Users\\Admin\\notes.txt"},
                         "C:\\Users\\Admin\\notes.txt": {"text": "=== lodestar64 notes\r\n"})",
                      "Run log C:\\Windows\\lodestar64.log not written: it is a link to "
                      "somewhere else (a reparse point)"},
        // A link to nothing: following it would create the file it names.
        LeftAloneCase{"LinkToNothing",
                      R"("C:\\Windows\\lodestar64.log": {"link": "C:\\Users\\Admin\\new.txt"})",
                      "Run log C:\\Windows\\lodestar64.log not written: it is a link to "
                      "somewhere else (a reparse point)"}),
    [](const auto& info) { return info.param.name; });

// A program path of 259 characters fits the buffer whole: the run's header names all of it.
TEST(RunLog, TheHeaderNamesAProgramPathThatJustFitsWhole) {
  sim::Machine machine = MachineFromJson(kSmallMachine);
  const std::u16string folder = u"C:\\Tools\\";
  machine.system.program = folder + std::u16string(259 - folder.size() - 4, u'a') + u".exe";
  ASSERT_EQ(machine.system.program.size(), 259u);
  RunOnMachine(machine, {u"q"});
  const std::optional<std::string> log = LogOf(machine);
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(": \"" + text::ToUtf8(machine.system.program) + "\" q\r\n"),
            std::string::npos)
      << *log;
}

TEST(RunLog, AFileOfTheByteOrderMarkAloneIsTheLog) {
  sim::Machine machine = MachineFromJson(kSmallMachine);
  machine.files.emplace_back(std::u16string(kLogPath), FileOf(kBom));
  const RunResult run = RunOnMachine(machine, {u"q"});
  EXPECT_TRUE(run.debug_output.empty());
  EXPECT_EQ(ParseLog(*LogOf(machine)).size(), 1u);
}

// A log past the limit whose last run is this one (exit code 2): what a trim cut short must
// leave is the whole log before the trim, or the whole trimmed log.
struct CutShortCase {
  const char* name;
  const char* faults;
  const char* leftover;  // the text of a lodestar64.log.new there before the run, or null
  bool trimmed;
};

class TrimCutShort : public testing::TestWithParam<CutShortCase> {};

TEST_P(TrimCutShort, LeavesTheWholeOldLogOrTheWholeNewOne) {
  const CutShortCase& c = GetParam();
  const std::string old = kBom + OldRun('a', 600'000) + OldRun('b', 500'000);
  sim::Machine machine = MachineFromJson(std::string(R"({"files": {"C:\\Windows\\win.ini": )") +
                                         R"({"text": ""}}, "faults": [)" + c.faults + "]}");
  machine.files.emplace_back(std::u16string(kLogPath), FileOf(old));
  if (c.leftover != nullptr) {
    machine.files.emplace_back(std::u16string(kNewLogPath), FileOf(c.leftover));
  }
  const RunResult run = RunOnMachine(machine, {u"q"});
  const std::string thisRun =
      "=== lodestar64 " + kVersion +
      " started 2026-12-15 09:30:00.000: \"C:\\Program Files\\Lodestar\\lodestar64.exe\" q\r\n"
      "=== exit code 2, ended 2026-12-15 09:30:00.000\r\n";
  EXPECT_EQ(LogOf(machine), c.trimmed ? kBom + OldRun('b', 500'000) + thisRun : old + thisRun);
  // The new file is gone unless it was someone else's.
  const bool someoneElses =
      c.leftover != nullptr && !std::string_view(c.leftover).starts_with("===");
  EXPECT_EQ(FileBytes(machine, kNewLogPath),
            someoneElses ? std::optional<std::string>(c.leftover) : std::nullopt);
  if (someoneElses) {
    EXPECT_EQ(run.debug_output,
              std::vector<std::string>{"Run log C:\\Windows\\lodestar64.log not trimmed: "
                                       "C:\\Windows\\lodestar64.log.new: the file there was not "
                                       "written by this program"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    RunLog, TrimCutShort,
    testing::Values(
        CutShortCase{"Completed", "", nullptr, true},
        CutShortCase{"LeftoverOfAnEarlierTrim", "", "=== lodestar64 half of an earlier trim", true},
        CutShortCase{"SomeoneElsesFileBesideTheLog", "", "kept\r\n", false},
        CutShortCase{"NewFileCannotBeMade",
                     R"({"call": "CreateFileW", "match": "lodestar64.log.new", "error": 5})",
                     nullptr, false},
        CutShortCase{"DiskFullWritingTheNewFile",
                     R"({"call": "WriteFile", "match": "lodestar64.log.new", "error": 112})",
                     nullptr, false},
        // The end of the file cannot be set: written in place, the log would be the kept runs
        // followed by the rest of the old log.
        CutShortCase{"EndOfFileCannotBeSet",
                     R"({"call": "SetEndOfFile", "match": "lodestar64.log", "error": 5})", nullptr,
                     false},
        CutShortCase{"ReplacementRefused",
                     R"({"call": "MoveFileExW", "match": "lodestar64.log", "error": 5})", nullptr,
                     false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
