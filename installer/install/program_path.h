// The running program's own path, read once per use with the buffer size the program uses for
// paths: the tool runner starts the tools from its folder, and the run log records it.
#pragma once

#include <string>

#include "platform/port.h"

// The program's paths fit this many characters with their terminating null.
inline constexpr port::DWORD kProgramPathBuffer = 260;

struct ProgramPath {
  std::u16string path;    // as far as it was read; empty when the read failed
  port::DWORD error = 0;  // why the read failed
  bool complete = false;  // the whole path fit the buffer
};

ProgramPath ReadProgramPath();
