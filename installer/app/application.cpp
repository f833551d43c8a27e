#include "app/application.h"

#include <algorithm>
#include <array>

#include "app/command_line.h"
#include "app/run_log.h"
#include "devmgr/device_manager.h"
#include "devmgr/id_tables.h"
#include "diagnostics/diagnostics.h"
#include "platform/port.h"

namespace {

// The program must lie at least two folder levels below a root.
constexpr size_t kMinimumBackslashes = 3;

}  // namespace

bool CLodestar64App::InitInstance(const std::vector<std::u16string>& arguments) {
  CDriverCommandLineInfo commandLine;
  ParseCommandLine(arguments, commandLine);
  if (!commandLine.mValid) {
    mExitCode = 2;
    return false;
  }

  std::array<char16_t, 260> programPath{};
  const port::DWORD length =
      port::GetModuleFileNameW(nullptr, programPath.data(), programPath.size());
  if (length == 0) return false;
  const std::u16string_view path(programPath.data(), std::min<size_t>(length, programPath.size()));
  if (static_cast<size_t>(std::count(path.begin(), path.end(), u'\\')) < kMinimumBackslashes)
    return false;

  const std::u16string oemName = kEditionOemName;
  diag::PrintMessage("<rlb>oemName=%ws\n", oemName);

  cDebugLogger logger;
  {
    cDeviceManager deviceManager(oemName.c_str(), &logger);
    if (commandLine.mInstall) {
      if (deviceManager.Install(commandLine.GetPackageDir())) {
        deviceManager.RescanAfterInstall();
        mExitCode = 0;
      }
    } else if (commandLine.mUninstall) {
      deviceManager.RemovePackageDevices();
      if (deviceManager.Uninstall(commandLine.GetPackageDir())) mExitCode = 0;
    }
  }
  return true;
}

int CLodestar64App::ExitInstance() { return mExitCode; }

int RunLodestar64(const std::vector<std::u16string>& arguments) {
  app::RunLog log(arguments);
  CLodestar64App app;
  app.InitInstance(arguments);
  const int exitCode = app.ExitInstance();
  log.Finish(exitCode);
  return exitCode;
}
