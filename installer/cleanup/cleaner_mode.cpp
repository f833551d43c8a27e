/*
 * Defines the mode variable the cleaner's code shares.
 */
#include "cleanup/cleaner_mode.h"

// Without the initializer it would be zero, which reads as removal.
int32_t gCleanerMode = kCleanerModePreview;
