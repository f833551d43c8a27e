// The Linux front end has no live PC to read; a capture made on Windows runs with --machine.
#include <stdexcept>

#include "platform/sim/machine_file.h"
#include "sim/preview.h"

bool PreviewAvailable() { return false; }

sim::Machine ReadThisPc(const PreviewRequest&) {
  throw sim::MachineFileError("the live PC can only be read by lodestar64-sim.exe on Windows");
}
