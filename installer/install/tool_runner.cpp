#include "install/tool_runner.h"

#include "app/format.h"
#include "platform/handles.h"
#include "platform/port.h"

namespace {

uint16_t NativeArchitecture() {
  port::SYSTEM_INFO info{};
  port::GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

// Starts the command line with the platform's search for a bare executable name and waits for
// the child to end. Redirection is off from before the start until the child has ended. A tool
// that cannot be started is silently skipped, as its callers expect.
void LaunchAndWait(const std::u16string& commandLine) {
  const port::HMODULE kernel32 = port::GetModuleHandleW(u"kernel32.dll");
  void* redirectionState = nullptr;
  if (auto disable = reinterpret_cast<port::PFN_Wow64DisableWow64FsRedirection>(
          port::GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection")))
    disable(&redirectionState);

  // CreateProcessW may write to the command line, so it gets its own writable copy, as long as
  // the command line needs: a path cut to a fixed buffer could name another folder or file.
  std::u16string buffer = commandLine;
  port::STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  port::PROCESS_INFORMATION process{};
  if (port::CreateProcessW(nullptr, buffer.data(), false, 0, nullptr, &startup, &process)) {
    port::UniqueKernelObject processHandle(process.hProcess);
    port::UniqueKernelObject threadHandle(process.hThread);
    port::WaitForSingleObject(processHandle.Get(), port::INFINITE);
    port::DWORD exitCode = 0;
    port::GetExitCodeProcess(processHandle.Get(), &exitCode);
  }

  if (auto revert = reinterpret_cast<port::PFN_Wow64RevertWow64FsRedirection>(
          port::GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection")))
    revert(redirectionState);
}

}  // namespace

void RunCleanerTool() {
  const char16_t* commandLine = u"Vxdclr32.exe";
  switch (NativeArchitecture()) {
    case port::PROCESSOR_ARCHITECTURE_AMD64:
      commandLine = u"Vxdclr64.exe";
      break;
    case port::PROCESSOR_ARCHITECTURE_ARM:
      commandLine = u"Vxdclrarm.exe";
      break;
    case port::PROCESSOR_ARCHITECTURE_ARM64:
      commandLine = u"Vxdclrarm64.exe";
      break;
  }
  LaunchAndWait(commandLine);
}

void RunDpinstUninstall(std::u16string infPath) {
  if (NativeArchitecture() == port::PROCESSOR_ARCHITECTURE_AMD64)
    LaunchAndWait(fmt::FormatW(u"dpinst64.exe /U \"%s\" /Q", infPath));
  else
    LaunchAndWait(fmt::FormatW(u"dpinst32.exe  /U \"%s\" /Q", infPath));
}

void RunDpinstInstall(std::u16string folderPath) {
  switch (NativeArchitecture()) {
    case port::PROCESSOR_ARCHITECTURE_INTEL:
      LaunchAndWait(fmt::FormatW(u"dpinst32.exe  /LM /SA /SW /F /PATH  \"%s", folderPath));
      break;
    case port::PROCESSOR_ARCHITECTURE_AMD64:
      LaunchAndWait(fmt::FormatW(u"dpinst64.exe  /LM /SA /SW /F /PATH \"%s", folderPath));
      break;
    default:
      LaunchAndWait(fmt::FormatW(u"dpinst32.exe   /LM /SA /SW /F /PATH \"%s", folderPath));
      break;
  }
}
