// The tools the machine can start (pnputil, DPInst, the cleaner, cmd) and what each does to the
// machine when it runs.
#pragma once

#include <string_view>

#include "platform/sim/machine.h"

namespace sim::backend {

// Applies what the tool does when it starts (files it deletes or copies).
void ApplyToolEffects(const File& tool, std::u16string_view command_line);

}  // namespace sim::backend
