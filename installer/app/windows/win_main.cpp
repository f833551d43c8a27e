// Entry point of lodestar64.exe: a program of the graphical subsystem that never opens a window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/application.h"

namespace {

// The program's arguments after its own name, as the C runtime split them at start-up (the
// list that an application framework's command-line walk goes through).
std::vector<std::u16string> ProgramArguments() {
  std::vector<std::u16string> arguments;
  if (__wargv == nullptr) return arguments;
  for (int i = 1; i < __argc; ++i)
    arguments.emplace_back(reinterpret_cast<const char16_t*>(__wargv[i]));
  return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const int exitCode = RunLodestar64(ProgramArguments());
  std::fflush(stdout);
  return exitCode;
}
