// The summary is built from the journal's events and the machine, never from the program's
// messages: rewording every message of a run leaves the summary as it was.
#include "sim/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/port.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

void RemoveFile(sim::Machine& machine, std::u16string_view path) {
  std::erase_if(machine.files, [&](const auto& entry) { return entry.first == path; });
}

struct SummaryCase {
  const char* name;
  std::u16string request;
  std::function<void(sim::Machine&)> prepare;
  int exit_code;
  std::string says;  // a sentence of the summary that only the events can give
};

TEST(Summary, RewordedMessagesGiveTheSameSummary) {
  const SummaryCase cases[] = {
      {"install", u"i|0|C:\\Drivers\\Pkg", [](sim::Machine&) {}, kExitSuccess,
       "the installation ran to its end"},
      {"removal", u"x|0|C:\\Drivers\\Pkg", [](sim::Machine&) {}, kExitSuccess,
       "the removal ran to its end"},
      // The program says so only in a debugger message; the summary reads the machine.
      {"required INF missing", u"i|0|C:\\Drivers\\Pkg",
       [](sim::Machine& m) { RemoveFile(m, u"C:\\Drivers\\Pkg\\vxser.inf"); }, kExitFailure,
       "has no vxser.inf"},
      {"optional INF missing", u"i|0|C:\\Drivers\\Pkg",
       [](sim::Machine& m) { RemoveFile(m, u"C:\\Drivers\\Pkg\\vxfilter.inf"); }, kExitSuccess,
       "the package has no filter INF file"},
      // No call was refused: the failed step comes from the program's own report of it.
      {"pnputil missing", u"i|0|C:\\Drivers\\Pkg",
       [](sim::Machine& m) { RemoveFile(m, u"C:\\Windows\\system32\\pnputil.exe"); }, kExitFailure,
       "CreateProcess(C:\\Windows\\system32\\pnputil.exe -f -d oem3.inf) failed with 0x00000003 "
       "(cleaner INF pass)"},
  };
  size_t reworded_messages = 0;
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine = SampleMachine();
    c.prepare(machine);
    const sim::Machine before = machine;
    const std::vector<std::u16string> arguments = {c.request};
    const RunResult run = RunOnMachine(machine, arguments);
    ASSERT_EQ(run.exit_code, c.exit_code) << run.standard_output;
    const std::string summary = Summarise({arguments, before, machine, run.journal, run.exit_code});
    EXPECT_NE(summary.find(c.says), std::string::npos) << summary;

    // Every message of the run in other words: the debugger output the journal keeps. Standard
    // output never reaches the summary at all.
    sim::Journal reworded = run.journal;
    reworded_messages += reworded.debug_output.size();
    for (std::u16string& message : reworded.debug_output) {
      std::reverse(message.begin(), message.end());
      message = u"in other words: " + message;
    }
    EXPECT_EQ(Summarise({arguments, before, machine, reworded, run.exit_code}), summary);
  }
  EXPECT_GT(reworded_messages, 0u);  // the missing INF files are told on the debugger output
}

// What the program reports as failed is in the journal with its step, operation, object and code.
TEST(Summary, FailedStepsAreJournalledAsTheProgramReportsThem) {
  sim::Machine machine = SampleMachine();
  RemoveFile(machine, u"C:\\Windows\\system32\\pnputil.exe");
  const RunResult run = RunOnMachine(machine, {u"i|0|C:\\Drivers\\Pkg"});
  EXPECT_EQ(run.exit_code, kExitFailure);
  EXPECT_TRUE(run.journal.refused_calls.empty());
  ASSERT_FALSE(run.journal.failed_steps.empty());
  for (const sim::FailedStep& failed : run.journal.failed_steps) {
    EXPECT_EQ(failed.step, "inf_pass");
    EXPECT_EQ(failed.operation, "CreateProcess");
    EXPECT_TRUE(
        text::ToUtf8(failed.object).starts_with("C:\\Windows\\system32\\pnputil.exe -f -d "))
        << text::ToUtf8(failed.object);
    EXPECT_EQ(failed.error, port::ERROR_PATH_NOT_FOUND);  // nothing is left in system32
  }
  // A run that went through reports nothing.
  sim::Machine clean = SampleMachine();
  EXPECT_TRUE(RunOnMachine(clean, {u"i|0|C:\\Drivers\\Pkg"}).journal.failed_steps.empty());
}

}  // namespace
