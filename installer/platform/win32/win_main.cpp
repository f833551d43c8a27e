// Entry point of lodestar64.exe: a program of the graphical subsystem that never opens a window.
#include <windows.h>
// clang-format off: shellapi.h needs windows.h first.
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"

namespace {

// The program's arguments after its own name, split by the usual Windows rules.
std::vector<std::u16string> ProgramArguments() {
  std::vector<std::u16string> arguments;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return arguments;
  for (int i = 1; i < count; ++i)
    arguments.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  ::LocalFree(argv);
  return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const int exitCode = RunLodestar64(ProgramArguments());
  std::fflush(stdout);
  return exitCode;
}
