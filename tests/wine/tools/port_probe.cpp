// Drives single pieces of the installer on the win32 backend, so the Wine suite can check them
// without running a whole installation:
//   port_probe cleaner               the tool runner's calls, one each
//   port_probe uninstall <INF path>
//   port_probe install <folder>
//   port_probe version               prints the Windows version the port reports
//   port_probe inf <INF path>        opens the INF as the cleaner does and prints
//                                    "open <error> <error line>" and, when it opened,
//                                    "class <error> <required size> <characters returned>"
#include <cstdio>
#include <cwchar>
#include <string>

#include "install/tool_runner.h"
#include "platform/handles.h"
#include "platform/port.h"

namespace {

void ProbeInf(const std::u16string& path) {
  port::DWORD errorLine = 0xFFFF;
  port::UniqueInf inf(
      port::SetupOpenInfFileW(path.c_str(), nullptr, port::INF_STYLE_WIN4, &errorLine));
  std::printf("open 0x%X %u\n", inf.Valid() ? 0u : static_cast<unsigned>(port::GetLastError()),
              static_cast<unsigned>(errorLine));
  if (!inf.Valid()) return;
  port::INFCONTEXT context{};
  if (!port::SetupFindFirstLineW(inf.Get(), u"Version", u"Class", &context)) {
    std::printf("class 0x%X 0 0\n", static_cast<unsigned>(port::GetLastError()));
    return;
  }
  std::u16string text(8192, u'\0');
  port::DWORD required = 0;
  const bool read = port::SetupGetLineTextW(&context, nullptr, nullptr, nullptr, text.data(),
                                            static_cast<port::DWORD>(text.size()), &required);
  std::printf("class 0x%X %u %zu\n", read ? 0u : static_cast<unsigned>(port::GetLastError()),
              static_cast<unsigned>(required), std::u16string(text.c_str()).size());
}

}  // namespace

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
  } else if (operation == L"inf" && argc == 3) {
    ProbeInf(argument);
  } else {
    return 2;
  }
  return 0;
}
