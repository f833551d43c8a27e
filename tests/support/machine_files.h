// The files of a simulated machine, as tests put them there.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sim/machine.h"

// A file holding these bytes.
sim::File FileOf(std::string bytes);

// An executable the machine can start: "pnputil", "dpinst", "cleaner", "cmd" with their effects,
// "plain" with none; it returns `exitCode`.
sim::File ToolFile(std::string kind, uint32_t exitCode = 0);

// A folder.
sim::File FolderFile();
