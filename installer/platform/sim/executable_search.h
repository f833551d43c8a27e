// How CreateProcessW finds the file a command line or an application name names.
#pragma once

#include <string>
#include <string_view>

#include "platform/port.h"
#include "platform/sim/machine.h"

namespace sim::backend {

struct FoundExecutable {
  port::DWORD error = 0;
  const File* file = nullptr;
  std::u16string path;  // the full path of the file that runs
};

// `explicit_name` is CreateProcessW's lpApplicationName: that file runs, completed against the
// current folder when it has no path, never searched for and never given ".exe". Otherwise the
// token is the command line's first word, searched for as a bare executable name.
FoundExecutable FindExecutable(std::u16string_view token, bool explicit_name);
// The executable a command line names: a quoted first token, or, unquoted, the shortest run of
// blank-separated words that names a file (as CreateProcessW tries "C:\Program" first).
FoundExecutable ExecutableOf(std::u16string_view command_line);

}  // namespace sim::backend
