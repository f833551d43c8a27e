// One run of the INF-store cleaner: the banners and the mode, the file buffer, the device pass
// (stale_devices.cpp), the INF pass (inf_scan.cpp) and the registry step, in that order.
#include "cleanup/inf_store_cleaner.h"

#include "cleanup/cleaner_mode.h"
#include "cleanup/stale_devices.h"
#include "devmgr/driver_services.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/run_notes.h"
#include "platform/handles.h"

thread_local port::Memory gFileDataRaw;
thread_local int32_t gInfFileCount = 0;

namespace {

void PrintBanner(const char* title) {
  port::SYSTEMTIME now{};
  port::GetLocalTime(&now);
  const int wow64 = IsRunningUnderWow64() ? 1 : 0;
  diag::PrintMessage("[%02d:%02d:%02d.%03d] %s (%d files) WOW64-%d\n", now.wHour, now.wMinute,
                     now.wSecond, now.wMilliseconds, title, gInfFileCount, wow64);
}

void DeletePowerManagementValues() {
  diag::NoteStep(diag::RunStep::kPowerValues);
  for (const char16_t* key : kDriverServiceKeys) {
    for (const char16_t* value : kPowerManagementValues) {
      port::HKEY opened = nullptr;
      const port::LSTATUS opening =
          port::RegOpenKeyExW(port::HkeyLocalMachine(), key, 0, port::KEY_WRITE, &opened);
      if (opening != port::ERROR_SUCCESS) {
        diag::PrintMessage("   Warning: service key not found\n");
        // A key that is there but refused keeps its value.
        if (opening != port::ERROR_FILE_NOT_FOUND)
          diag::ReportRefusal("RegOpenKeyEx", key, opening);
        continue;
      }
      port::UniqueRegKey serviceKey(opened);
      // A value that is not there is as good as deleted.
      const port::LSTATUS deletion = port::RegDeleteValueW(serviceKey.Get(), value);
      if (deletion != port::ERROR_SUCCESS && deletion != port::ERROR_FILE_NOT_FOUND)
        diag::ReportRefusal("RegDeleteValue", std::u16string(key) + u"\\" + value, deletion);
    }
  }
}

}  // namespace

bool IsRunningUnderWow64() {
  const auto isWow64Process = reinterpret_cast<port::PFN_IsWow64Process>(
      port::GetProcAddress(port::GetModuleHandleW(u"kernel32"), "IsWow64Process"));
  if (isWow64Process == nullptr) {
    diag::PrintMessage("WOW64 info unavailable\n");
    return false;
  }
  int wow64 = 0;
  if (!isWow64Process(port::GetCurrentProcess(), &wow64)) {
    diag::PrintMessage("Failed to know if running under WOW64\n");
    return false;
  }
  return wow64 != 0;
}

int32_t RunInfStoreCleaner() {
  PrintBanner("=== Start of Scanning ===");
  if (CleanerInPreviewMode())
    diag::PrintMessage("   Mode: Preview\n\n");
  else
    diag::PrintMessage("   Mode: Removal\n\n");

  gFileDataRaw = port::AllocateMemory(kFileDataSize);
  if (!gFileDataRaw) {
    diag::PrintMessage("error: no memory for gFileDataRaw\n");
    diag::ReportRefusal("malloc", u"gFileDataRaw, 1048576 bytes", port::ERROR_NOT_ENOUGH_MEMORY);
    return 1;
  }
  RemoveStaleDevices();
  ScanInfFolder();
  DeletePowerManagementValues();
  gFileDataRaw.reset();

  PrintBanner("=== End of Scanning ===");
  diag::PrintMessage("\n");
  return 0;
}
