// lodestar64-sim --summary: an account of one run that a person reads in seconds, built from
// the machine before the run, the journal and the exit code, never from what the run printed:
// rewording a message of the program cannot change it. Its texts are the simulator's own;
// lodestar64.exe prints none of them.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/machine.h"

struct RunAccount {
  std::vector<std::u16string> arguments;  // as lodestar64.exe got them
  const sim::Machine& before;             // the machine as the run found it
  const sim::Machine& after;              // and as it left it
  const sim::Journal& journal;            // what the run did
  int exit_code = 0;
};

std::string Summarise(const RunAccount& run);
