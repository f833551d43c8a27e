// Faults a test asks the simulated machine for (the machine file's "faults" list).
#pragma once

#include <cstdint>
#include <string>

#include "platform/sim/machine.h"

// A call of the port that fails with `error`; with `match`, only calls whose text argument
// (command line, path, instance ID, entry point) contains it.
sim::Fault CallFault(std::string call, uint32_t error, std::u16string match = u"");

// An allocation of exactly `bytes` that fails, as Windows fails it (ERROR_NOT_ENOUGH_MEMORY).
sim::Fault AllocFault(uint64_t bytes);
