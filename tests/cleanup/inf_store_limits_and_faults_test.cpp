// The INF pass at its exact limits (a command line of 259 characters, a Class line that uses
// half the line buffer) and with its calls refused in turn: on the sample install, and on
// generated machines before Windows 6, where a locked INF is deleted by del after a listing of
// what del's pattern would take.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cleanup/cleaner_mode.h"
#include "cleanup/inf_store_cleaner.h"
#include "platform/port.h"
#include "property/machine_generator.h"
#include "support/machine_files.h"
#include "support/nth_calls.h"
#include "support/process_state.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

std::string Inf(const std::string& deviceClass) {
  return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=" + deviceClass +
         "\r\nProvider=%Mfg%\r\n\r\n[Devices.NTamd64]\r\n%Dev%=Dev_Inst,USB\\VID_3E8A&PID_90B1"
         "\r\n\r\n[Strings]\r\nMfg=\"Maker\"\r\nDev=\"Device\"\r\n";
}

bool HasFile(const sim::Machine& machine, std::u16string_view path) {
  for (const auto& [name, file] : machine.files)
    if (text::EqualsIgnoreAsciiCase(name, path)) return true;
  return false;
}

// One store INF on a machine with pnputil, judged by the INF pass in removal mode; the
// journal's verdict for it.
std::string VerdictOf(const std::u16string& name, const std::string& bytes) {
  sim::Machine machine = MachineFromJson(R"json({"files": {
      "C:\\Windows\\system32\\pnputil.exe": { "tool": "pnputil" } }})json");
  machine.files.emplace_back(u"C:\\Windows\\Inf\\" + name, FileOf(bytes));
  FreshProcess fresh;
  gCleanerMode = kCleanerModeRemoval;
  {
    sim::MachineScope scope(machine);
    JournalNotesScope notes;
    OutputCapture output;
    gFileDataRaw = port::AllocateMemory(kFileDataSize);
    ScanInfFolder();
    gFileDataRaw.reset();
  }
  if (machine.journal.inf_files.size() != 1) return "no verdict";
  return machine.journal.inf_files[0].verdict;
}

TEST(InfPassLimits, CommandLinesAndPathsOfUpTo259CharactersAndClassTextsOfHalfTheBuffer) {
  // pnputil's command line is 38 characters before the name; the folder 15 before it.
  auto name = [](size_t chars) { return u"oem" + std::u16string(chars - 7, u'1') + u".inf"; };
  struct Case {
    std::u16string name;
    std::string bytes;
    std::string verdict;
  } cases[] = {
      {name(221), Inf("Modem"), "remove"},         // a command line of 259 characters
      {name(222), Inf("Modem"), "name_too_long"},  // 260
      {name(245), Inf("Modem"), "name_too_long"},  // a path of 260: never opened
      {u"oem1.inf", Inf("Modem" + std::string(1018, 'x')), "remove"},  // 1024 with its zero
      {u"oem1.inf", Inf("Modem" + std::string(1019, 'x')), "class_unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.name.size()) + " / " + std::to_string(c.bytes.size()));
    EXPECT_EQ(VerdictOf(c.name, c.bytes), c.verdict);
  }
}

// A name reaches pnputil's command line only when made of letters, digits, '.', '_' and '-':
// the ranges' ends are in, their neighbours out.
TEST(InfPassLimits, OnlyLettersDigitsDotsUnderscoresAndHyphensReachTheCommandLine) {
  EXPECT_EQ(VerdictOf(u"oemAZaz09._-.inf", Inf("Modem")), "remove");
  for (const char16_t neighbour : {u'@', u'[', u'`', u'{', u' ', u'+'}) {
    SCOPED_TRACE(static_cast<char>(neighbour));
    EXPECT_EQ(VerdictOf(u"oem1" + std::u16string(1, neighbour) + u".inf", Inf("Modem")),
              "unsafe_name");
  }
}

const char16_t* const kInstall = u"i|0|C:\\Drivers\\Pkg";

struct Outcome {
  RunResult run;
  sim::Machine machine;
};

Outcome Install(sim::Machine machine, std::optional<sim::Fault> fault = std::nullopt) {
  if (fault) machine.faults.push_back(*fault);
  FreshProcess fresh;
  Outcome outcome{RunOnMachine(machine, {kInstall}), {}};
  outcome.machine = std::move(machine);
  return outcome;
}

bool Names(const std::string& output, const std::string& call, uint32_t error) {
  char code[32];
  std::snprintf(code, sizeof code, "0x0*%X\\b", error);
  return output.find(call) != std::string::npos && std::regex_search(output, std::regex(code));
}

// A Class line that cannot be read leaves the file and fails the run; a Windows version that
// cannot be read never leads to the pre-Windows-6 way, which deletes files itself.
TEST(InfPassFaults, RefusedLineOrVersionOnTheSampleInstall) {
  const sim::Machine sample = SampleMachine();
  Outcome faultFree;
  const std::vector<NumberedCall> calls = ObserveCalls([&] { faultFree = Install(sample); });
  const std::vector<uint64_t> lines = NumbersOf(calls, "SetupGetLineTextW");
  const std::vector<uint64_t> versions = NumbersOf(calls, "GetVersionExW");
  ASSERT_FALSE(lines.empty());
  ASSERT_FALSE(versions.empty());
  for (const uint64_t number : lines) {
    SCOPED_TRACE(number);
    // The file whose Class line it was: the one opened last before it.
    std::u16string path;
    for (const NumberedCall& call : calls)
      if (call.number < number && call.call == "SetupOpenInfFileW") path = call.text;
    ASSERT_FALSE(path.empty());
    const Outcome refused = Install(sample, NthCallFault(number, port::ERROR_ACCESS_DENIED));
    EXPECT_EQ(refused.run.exit_code, kExitFailure);
    EXPECT_TRUE(Names(refused.run.standard_output, "SetupGetLineText", 5))
        << refused.run.standard_output;
    EXPECT_TRUE(HasFile(refused.machine, path)) << text::ToUtf8(path);
  }
  for (const uint64_t number : versions) {
    SCOPED_TRACE(number);
    const Outcome refused = Install(sample, NthCallFault(number, port::ERROR_ACCESS_DENIED));
    EXPECT_TRUE(Names(refused.run.standard_output, "GetVersionEx", 5));
    for (const sim::FileChange& deletion : refused.run.journal.file_deletions)
      EXPECT_NE(deletion.by, u"DeleteFileW") << text::ToUtf8(deletion.path);
    EXPECT_EQ(refused.run.journal.file_deletions, faultFree.run.journal.file_deletions);
  }
}

// Generated machines before Windows 6 with a locked INF beside an unrelated oemN.x.inf: del's
// pattern would take that file too, so the INF stays; and when the listing of what the pattern
// takes is refused, del's reach is unknown: the INF stays, and the refusal is named.
TEST(InfPassFaults, DelListingThatIsRefusedKeepsTheInf) {
  property::GeneratorOptions options;
  options.lockedInfBesideSameBase = true;
  size_t listings = 0;
  size_t takesMore = 0;
  for (uint64_t seed = 1; seed <= 200 && listings < 6; ++seed) {
    const sim::Machine generated = property::GenerateMachine(seed, options);
    if (generated.system.windows_major >= 6) continue;
    SCOPED_TRACE(seed);
    Outcome faultFree;
    const std::vector<NumberedCall> calls = ObserveCalls([&] { faultFree = Install(generated); });
    for (const sim::InfDecision& decision : faultFree.run.journal.inf_files)
      if (decision.verdict == "del_takes_more") ++takesMore;
    for (size_t k = 0; k + 1 < calls.size(); ++k) {
      if (calls[k].call != "FindFirstFileW" || !calls[k].text.ends_with(u".*")) continue;
      const std::u16string inf = calls[k].text.substr(0, calls[k].text.size() - 2) + u".inf";
      for (const size_t refusedAt : {k, k + 1}) {
        const std::string call = calls[refusedAt].call;
        if (call != "FindFirstFileW" && call != "FindNextFileW") continue;
        SCOPED_TRACE(call);
        const Outcome refused =
            Install(generated, NthCallFault(calls[refusedAt].number, port::ERROR_ACCESS_DENIED));
        EXPECT_TRUE(HasFile(refused.machine, inf)) << text::ToUtf8(inf);
        // Nor does anything del's pattern would take go.
        for (const sim::FileChange& deletion : refused.run.journal.file_deletions) {
          EXPECT_TRUE(std::ranges::any_of(
              faultFree.run.journal.file_deletions,
              [&](const sim::FileChange& kept) { return kept.path == deletion.path; }))
              << text::ToUtf8(deletion.path);
        }
        EXPECT_TRUE(Names(refused.run.standard_output, call.substr(0, call.size() - 1), 5))
            << refused.run.standard_output;
        EXPECT_EQ(refused.run.exit_code, kExitFailure);
        ++listings;
      }
    }
  }
  EXPECT_GT(listings, 0u);
  EXPECT_GT(takesMore, 0u);
}

}  // namespace
