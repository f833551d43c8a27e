/*
 * Resets the installer's process-wide state through the application's own ResetProcessState.
 */
#include "support/process_state.h"

#include "app/application.h"

void StartFreshProcess() { ResetProcessState(); }
