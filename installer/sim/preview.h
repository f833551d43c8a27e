// The preview of this PC (lodestar64-sim.exe on Windows): the machine is read from the live PC
// through calls that only read, optionally written to a capture folder, and the run then goes
// on the simulated machine. Elsewhere the preview is not available.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/machine.h"

struct PreviewRequest {
  std::optional<std::string> program;     // --program: the installer's path on the PC
  std::optional<std::string> capture;     // --capture: the capture folder to write
  std::vector<std::u16string> arguments;  // the installer's arguments (they name the package)
  // --per-pc: the capture goes into capture/HOST-YYYYMMDD-HHMMSS, its copies into the fleet's
  // one copy of each file (capture/inf-pool).
  bool per_pc = false;
  // --anonymize: the key of the stand-ins for serial numbers, user and host names.
  std::optional<std::string> anonymize_key;
};

// False where the front end cannot read a live PC.
bool PreviewAvailable();

// Reads this PC into a machine and writes the capture folder when asked. Lines on what could
// not be read go to standard error as "capture: ...". Throws sim::MachineFileError when the
// capture folder cannot be written or the machine read is not valid.
sim::Machine ReadThisPc(const PreviewRequest& request);
