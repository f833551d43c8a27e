#include "cleanup/cleaner_mode.h"

thread_local int32_t gCleanerMode = kCleanerModePreview;
