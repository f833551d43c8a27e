// A small model of the removal rules, written from the rules themselves and independent of the
// installer's code: given a machine before a run, which device instances the run must remove,
// which files it must delete and which exit code it must end with. It reads the machine's data
// and the compiled-in ID tables, nothing else of the installer.
#pragma once

#include <map>
#include <string>

#include "platform/sim/machine.h"

namespace property {

// Keyed by the upper-cased instance ID or path (Windows compares them without regard to case);
// the value says why the rules ask for it.
using Verdicts = std::map<std::u16string, std::string>;

struct Expectation {
  int exitCode = 1;
  Verdicts removedDevices;
  Verdicts deletedFiles;
  // Every device and store file the run examines that is left in place, with the reason.
  Verdicts keptDevices;
  Verdicts keptFiles;
};

// `i|0|<package folder>` and `x|0|<package folder>` on the machine as it is before the run.
Expectation ExpectInstall(const sim::Machine& machine, const std::u16string& packageFolder);
Expectation ExpectRemoval(const sim::Machine& machine, const std::u16string& packageFolder);

std::u16string Key(std::u16string_view idOrPath);

}  // namespace property
