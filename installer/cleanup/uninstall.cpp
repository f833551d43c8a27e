// Taking the driver package off the system: the maker's cleaner tool, DPInst for five INF files,
// the serial driver's power-management value and a re-enumeration of the device tree.
#include "cleanup/uninstall.h"

#include <array>
#include <string>

#include "devmgr/device_manager.h"
#include "devmgr/device_steps.h"
#include "install/tool_runner.h"
#include "platform/handles.h"
#include "text/format.h"

port::Memory gPnpUtilFileDataRaw;

namespace {

constexpr size_t kPnpUtilBlockBytes = 1048576;
constexpr const char16_t* kSerialServiceKey = u"SYSTEM\\CurrentControlSet\\Services\\vxusbser";
constexpr const char16_t* kSelectiveSuspendValue = u"VXDriverSelectiveSuspendIdleTime";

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
  if (openStatus != port::ERROR_SUCCESS) {
    logger->Log(textfmt::FormatW(u"RegOpenKeyEx( %s ) = %u", subKey, openStatus).c_str());
    return;
  }
  const port::UniqueRegKey key(opened);
  const port::LSTATUS deleteStatus = port::RegDeleteValueW(key.Get(), valueName);
  if (deleteStatus != port::ERROR_SUCCESS)
    logger->Log(textfmt::FormatW(u"RegDeleteKey( %s ) = %u", valueName, deleteStatus).c_str());
}

bool cDeviceManager::Uninstall(std::u16string packageDir) {
  if (!LocateDriverFiles(packageDir)) return false;
  port::NoteStep(port::RunStep::kUninstall);

  // A tool that could not be started fails the removal; the sequence still runs to its end.
  // DPInst's results are not read here: two of the five INF files are optional and are passed on
  // even when missing, and what DPInst reports for a missing INF is not something to fail on.
  bool toolsSucceeded = ToolStarted(RunCleanerTool(), mLogger);

  const std::array<std::u16string, 5> infPaths = {mWwanInfPath, mModemInfPath, mSerialInfPath,
                                                  mFilterInfPath, mWinUsbInfPath};

  gPnpUtilFileDataRaw = port::AllocateMemory(kPnpUtilBlockBytes);
  if (!gPnpUtilFileDataRaw) {
    diag::PrintMessage("error: no memory for gPnpUtilFileDataRaw\n");
    return false;
  }

  // One after the other, each waited for; a file that is missing is still passed on.
  for (const std::u16string& infPath : infPaths)
    toolsSucceeded = ToolStarted(RunDpinstUninstall(infPath), mLogger) && toolsSucceeded;

  const std::u16string serviceKey = kSerialServiceKey + mDriverSuffix;
  DeleteRegValue(serviceKey.c_str(), kSelectiveSuspendValue, mLogger);

  ReenumerateDeviceTree();

  gPnpUtilFileDataRaw.reset();
  return toolsSucceeded;
}
