// Running the installer on a simulated machine from tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/run_notes.h"
#include "platform/sim/hooks.h"
#include "platform/sim/journal.h"
#include "platform/sim/machine.h"

// The program's exit codes.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitInvalidCommandLine = 2;

struct RunResult {
  int exit_code = 0;
  std::string standard_output;
  std::vector<std::string> debug_output;  // UTF-8, one entry per message
  sim::Journal journal;                   // what this run did (the machine's journal grows too)
};

// Runs RunLodestar64 on the machine (the machine is changed by the run, as a real one).
RunResult RunOnMachine(sim::Machine& machine, const std::vector<std::u16string>& args);

// A machine from machine-file text; throws std::runtime_error on errors.
sim::Machine MachineFromJson(std::string_view json);

// The embedded sample machine.
sim::Machine SampleMachine();

// Captures standard output and debug output while it lives (for tests calling subsystem
// functions directly on a machine installed with sim::MachineScope).
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  std::string StandardOutput() const { return standard_output_; }
  const std::vector<std::string>& DebugOutput() const { return debug_output_; }

 private:
  std::string standard_output_;
  std::vector<std::string> debug_output_;
  sim::OutputSink previous_sink_;
  sim::DebugHook previous_hook_;
};

// Files the run notes (steps, INF verdicts) into the journal of the machine in use while it
// lives, as lodestar64-sim does around a run. RunOnMachine has one; tests that call subsystem
// functions directly and read the journal's steps or `inf_files` make their own.
class JournalNotesScope {
 public:
  JournalNotesScope() : observing_(&notes_) {}

 private:
  sim::JournalNotes notes_;
  diag::RunObserverScope observing_;
};
