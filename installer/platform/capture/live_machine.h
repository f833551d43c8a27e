// The preview's reader of the live PC: what the installer would see on this PC, read through
// calls that only read, as a simulated machine. Nothing here changes the PC; the run then goes
// on the simulated machine.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/capture_folder.h"
#include "platform/sim/machine.h"

namespace capture {

struct LiveRequest {
  std::u16string program;         // the installer's path; empty: lodestar64.exe beside this program
  std::u16string package_folder;  // the package folder the arguments name; empty: none
  // A capture is written: the store files it copies are chosen, which reads the store's INF
  // files. Without one the run alone needs nothing of that.
  bool capture = true;
};

struct LiveMachine {
  sim::Machine machine;
  // The mounted folders and which of their files a capture copies.
  std::vector<sim::CapturedFolder> folders;
  // What could not be read and how the machine stands in for it, one line each.
  std::vector<std::string> notes;
};

LiveMachine ReadLiveMachine(const LiveRequest& request);

}  // namespace capture
