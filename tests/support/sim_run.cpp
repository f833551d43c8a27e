/*
 * Runs the installer on a simulated machine and gathers its exit code, output and journal.
 * OutputCapture takes over the output sink and the debug hook while it lives, so nested captures
 * must end in the reverse order of their start. RunOnMachine empties the machine's journal for the
 * run, copies it into the result, and then puts earlier entries of the lists it names back in
 * front.
 */
#include "support/sim_run.h"

#include "app/application.h"
#include "platform/sim/machine_file.h"
#include "text/text.h"

OutputCapture::OutputCapture() {
  previous_sink_ =
      sim::SetStandardOutputSink([this](std::string_view utf8) { standard_output_ += utf8; });
  previous_hook_ = sim::SetDebugOutputHook(
      [this](std::u16string_view text) { debug_output_.push_back(text::ToUtf8(text)); });
}

OutputCapture::~OutputCapture() {
  sim::SetStandardOutputSink(std::move(previous_sink_));
  sim::SetDebugOutputHook(std::move(previous_hook_));
}

RunResult RunOnMachine(sim::Machine& machine, const std::vector<std::u16string>& args) {
  sim::Journal before = machine.journal;
  machine.journal = sim::Journal{};
  RunResult result;
  {
    OutputCapture capture;
    JournalNotesScope notes;
    sim::MachineScope scope(machine);
    result.exit_code = RunLodestar64(args);
    // Has to be read inside the block, as the capture ends with it.
    result.standard_output = capture.StandardOutput();
    result.debug_output = capture.DebugOutput();
  }
  // Copied before earlier entries go back in, so the result holds this run alone.
  result.journal = machine.journal;
  // The machine keeps the whole history: earlier entries first.
  sim::Journal& all = machine.journal;
  auto prepend = [](auto& into, const auto& earlier) {
    into.insert(into.begin(), earlier.begin(), earlier.end());
  };
  prepend(all.processes, before.processes);
  prepend(all.debug_output, before.debug_output);
  prepend(all.removed_devices, before.removed_devices);
  prepend(all.property_changes, before.property_changes);
  prepend(all.restarts, before.restarts);
  prepend(all.reenumerations, before.reenumerations);
  prepend(all.deleted_files, before.deleted_files);
  prepend(all.deleted_registry_values, before.deleted_registry_values);
  all.slept_ms += before.slept_ms;
  return result;
}

sim::Machine MachineFromJson(std::string_view json) { return sim::ParseMachine(json, "machine"); }

sim::Machine SampleMachine() { return sim::SampleMachine(); }
