// The running program's own path, read once per use with the buffer size the program uses for
// paths.
#pragma once

#include <string>

#include "platform/port.h"

namespace app {

struct ProgramPath {
  std::u16string path;    // as far as it was read; empty when the read failed
  port::DWORD error = 0;  // why the read failed
  bool complete = false;  // the whole path fit the buffer
};

ProgramPath ReadProgramPath();

}  // namespace app
