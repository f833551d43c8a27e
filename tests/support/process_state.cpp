#include "support/process_state.h"

#include "cleanup/cleaner_mode.h"
#include "cleanup/inf_store_cleaner.h"
#include "cleanup/uninstall.h"
#include "diagnostics/diagnostics.h"
#include "install/purge.h"

void StartFreshProcess() {
  gPurgeExcludedIds.clear();
  gCleanerMode = kCleanerModePreview;
  gInfFileCount = 0;
  gFileDataRaw.reset();
  gPnpUtilFileDataRaw.reset();
  diag::ResetFailedSteps();
}
