// Whole runs on arbitrary machines: the machine-file reader turns the bytes into a machine (or
// refuses them), then an install and a removal run on it. Whatever the machine holds, a run must
// end with an exit code: no crash, no endless walk, nothing the sanitizers object to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "cleanup/cleaner_mode.h"
#include "cleanup/inf_store_cleaner.h"
#include "diagnostics/run_notes.h"
#include "install/purge.h"
#include "platform/sim/hooks.h"
#include "platform/sim/journal.h"
#include "platform/sim/machine_file.h"

namespace {

// Each input starts from the state a new process has.
void ResetProcessState() {
  gPurgeExcludedIds.clear();
  gCleanerMode = kCleanerModePreview;
  gInfFileCount = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::SetStandardOutputSink([](std::string_view) {});
  sim::SetDebugOutputHook([](std::u16string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sim::Machine machine;
  try {
    machine = sim::ParseMachine(text, "fuzz", "/nonexistent-fuzz-base");
  } catch (const sim::MachineFileError&) {
    return 0;
  }
  for (const char16_t* request : {u"i|0|C:\\Drivers\\Pkg", u"x|0|C:\\Drivers\\Pkg"}) {
    ResetProcessState();
    sim::JournalNotes notes;  // the journal's side of the run, too
    diag::RunObserverScope observing(&notes);
    sim::MachineScope scope(machine);
    const int exitCode = RunLodestar64(std::vector<std::u16string>{request});
    if (exitCode < 0 || exitCode > 2) __builtin_trap();
  }
  return 0;
}
