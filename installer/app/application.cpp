#include "app/application.h"

#include <algorithm>

#include "app/command_line.h"
#include "app/run_lock.h"
#include "app/run_log.h"
#include "cleanup/cleaner_mode.h"
#include "cleanup/inf_store_cleaner.h"
#include "cleanup/uninstall.h"
#include "devmgr/device_manager.h"
#include "devmgr/id_tables.h"
#include "diagnostics/diagnostics.h"
#include "install/program_path.h"
#include "install/purge.h"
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

  const ProgramPath program = ReadProgramPath();
  if (program.path.empty()) {
    // Without its own folder the run can find neither DPInst nor the cleaner tool.
    if (program.error != 0)
      diag::ReportRefusal("GetModuleFileName", u"the program's own path", program.error);
    return false;
  }
  // A cut path names another folder: the tools would not be found there, after the devices and
  // the store's INF copies were already gone.
  if (!program.complete) {
    diag::PrintMessage(
        "Error: the program's path is too long (%u characters or more): nothing was done; run "
        "lodestar64.exe from a folder with a shorter path\n",
        kProgramPathBuffer);
    return false;
  }
  const std::u16string_view path = program.path;
  if (static_cast<size_t>(std::count(path.begin(), path.end(), u'\\')) < kMinimumBackslashes)
    return false;

  const std::u16string oemName = kEditionOemName;
  diag::PrintMessage("<rlb>oemName=%ws\n", oemName);

  diag::ResetFailedSteps();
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
  // A removal, deletion or start that was refused on the way fails the run; each printed its
  // line. Best-effort steps (the rescan, the re-enumerations) do not count.
  if (mExitCode == 0 && diag::FailedSteps() > 0) mExitCode = 1;
  return true;
}

int CLodestar64App::ExitInstance() { return mExitCode; }

int RunLodestar64(const std::vector<std::u16string>& arguments) {
  // Locals are destroyed in reverse order, so the mutex is released only after the log is gone.
  const app::RunLock lock;
  if (!lock.Held()) return 1;
  app::RunLog log(arguments);
  log.RecordStandardOutput(lock.Printed());
  CLodestar64App app;
  app.InitInstance(arguments);
  const int exitCode = app.ExitInstance();
  log.Finish(exitCode);
  return exitCode;
}

void ResetProcessState() {
  gPurgeExcludedIds.clear();
  gCleanerMode = kCleanerModePreview;
  gInfFileCount = 0;
  gFileDataRaw.reset();
  gPnpUtilFileDataRaw.reset();
  diag::ResetFailedSteps();
}
