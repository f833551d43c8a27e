// Taking the driver package off the system: the maker's cleaner tool, DPInst for five INF files,
// the serial driver's power-management value and a re-enumeration of the device tree.
#include "cleanup/uninstall.h"

#include <array>
#include <string>

#include "devmgr/device_manager.h"
#include "devmgr/device_steps.h"
#include "devmgr/driver_services.h"
#include "diagnostics/run_notes.h"
#include "install/tool_runner.h"
#include "platform/handles.h"
#include "text/format.h"

thread_local port::Memory gPnpUtilFileDataRaw;

namespace {

constexpr size_t kPnpUtilBlockBytes = 1048576;

}  // namespace

void DeleteRegValue(const char16_t* subKey, const char16_t* valueName,
                    cDeviceManagerLogger* logger) {
  if (subKey == nullptr || subKey[0] == u'\0') {
    logger->Log(u"Invalid argument passed to DeleteRegValue()");
    return;
  }
  port::HKEY opened = nullptr;
  const port::LSTATUS openStatus =
      port::RegOpenKeyExW(port::HkeyLocalMachine(), subKey, 0, port::KEY_ALL_ACCESS, &opened);
  // A key or value that is not there is as good as deleted; any other refusal keeps the value.
  if (openStatus != port::ERROR_SUCCESS) {
    logger->Log(textfmt::FormatW(u"RegOpenKeyEx( %s ) = %u", subKey, openStatus).c_str());
    if (openStatus != port::ERROR_FILE_NOT_FOUND)
      diag::ReportRefusal("RegOpenKeyEx", subKey, openStatus);
    return;
  }
  const port::UniqueRegKey key(opened);
  const port::LSTATUS deleteStatus = port::RegDeleteValueW(key.Get(), valueName);
  if (deleteStatus != port::ERROR_SUCCESS) {
    logger->Log(textfmt::FormatW(u"RegDeleteKey( %s ) = %u", valueName, deleteStatus).c_str());
    if (deleteStatus != port::ERROR_FILE_NOT_FOUND)
      diag::ReportRefusal("RegDeleteValue", std::u16string(subKey) + u"\\" + valueName,
                          deleteStatus);
  }
}

bool cDeviceManager::Uninstall(std::u16string packageDir) {
  if (!LocateDriverFiles(packageDir)) return false;
  diag::NoteStep(diag::RunStep::kUninstall);

  // A tool that could not be started fails the removal; the sequence still runs to its end.
  const ToolRun cleaner = RunCleanerTool();
  bool toolsSucceeded = ToolStarted(cleaner, mLogger);
  // What the maker's tool returns means nothing agreed; a non-zero code is shown, not judged.
  if (toolsSucceeded && cleaner.exitCode != 0)
    diag::PrintMessageW(u"%s ended with exit code 0x%08X\n", cleaner.application, cleaner.exitCode);

  // DPInst's result fails the removal for the three INF files the package must have; the
  // filter and WinUSB files are optional and passed on even when missing, so DPInst's failure
  // for them is reported and not judged.
  struct PackageInf {
    const std::u16string& path;
    bool required;
  };
  const std::array<PackageInf, 5> infs = {{{mWwanInfPath, true},
                                           {mModemInfPath, true},
                                           {mSerialInfPath, true},
                                           {mFilterInfPath, false},
                                           {mWinUsbInfPath, false}}};

  gPnpUtilFileDataRaw = port::AllocateMemory(kPnpUtilBlockBytes);
  if (!gPnpUtilFileDataRaw) {
    diag::PrintMessage("error: no memory for gPnpUtilFileDataRaw\n");
    diag::ReportRefusal("malloc", u"gPnpUtilFileDataRaw, 1048576 bytes",
                        port::ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }

  // One after the other, each waited for; a file that is missing is still passed on.
  for (const PackageInf& inf : infs) {
    const ToolRun dpinst = RunDpinstUninstall(inf.path);
    if (!ToolStarted(dpinst, mLogger)) {
      toolsSucceeded = false;
      continue;
    }
    ReportDpinstRestart(dpinst, mLogger);
    if (!DecodeDpinstResult(dpinst.exitCode).failure) continue;
    if (!inf.required) {
      diag::PrintMessageW(u"%s: %s was not uninstalled (optional) [0x%08X]\n", dpinst.application,
                          inf.path, dpinst.exitCode);
      continue;
    }
    mLogger->Log(textfmt::FormatW(u"%s: %s was not uninstalled [0x%08X]", dpinst.application,
                                  inf.path, dpinst.exitCode)
                     .c_str());
    diag::PrintMessageW(u"Error: %s: %s was not uninstalled [0x%08X]\n", dpinst.application,
                        inf.path, dpinst.exitCode);
    diag::NoteFailedStep("DPInst /U", inf.path, dpinst.exitCode);  // its result
    toolsSucceeded = false;
  }

  const std::u16string serviceKey = kSerialServiceKey + mDriverSuffix;
  DeleteRegValue(serviceKey.c_str(), kSelectiveSuspendValue, mLogger);

  ReenumerateDeviceTree();

  gPnpUtilFileDataRaw.reset();
  return toolsSucceeded;
}
