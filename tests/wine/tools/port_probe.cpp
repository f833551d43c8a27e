// Drives single pieces of the installer on the win32 backend, so the Wine suite can check them
// without running a whole installation:
//   port_probe cleaner               the tool runner's calls, one each
//   port_probe uninstall <INF path>
//   port_probe install <folder>
//   port_probe version               prints the Windows version the port reports
#include <cstdio>
#include <cwchar>
#include <string>

#include "install/tool_runner.h"
#include "platform/port.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring operation = argv[1];
  const std::u16string argument =
      argc > 2 ? std::u16string(reinterpret_cast<const char16_t*>(argv[2])) : std::u16string();
  if (operation == L"cleaner" && argc == 2) {
    RunCleanerTool();
  } else if (operation == L"uninstall" && argc == 3) {
    RunDpinstUninstall(argument);
  } else if (operation == L"install" && argc == 3) {
    RunDpinstInstall(argument);
  } else if (operation == L"version" && argc == 2) {
    port::OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!port::GetVersionExW(&version)) return 1;
    std::printf("%u.%u\n", static_cast<unsigned>(version.dwMajorVersion),
                static_cast<unsigned>(version.dwMinorVersion));
  } else {
    return 2;
  }
  return 0;
}
