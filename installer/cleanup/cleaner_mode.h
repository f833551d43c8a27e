// The mode of the INF-store cleaner and its device pass: report only, or act.
#pragma once

#include <cstdint>

inline constexpr int32_t kCleanerModePreview = 1;  // report what would be done; change nothing
inline constexpr int32_t kCleanerModeRemoval = 2;  // remove device instances and INF files

// Process-wide; starts as preview. The pre-install purge sets removal before it runs the cleaner.
extern thread_local int32_t gCleanerMode;  // per thread: a fleet runs a program per thread

// Every reader applies the same rule: 1 is preview, any other value is removal.
inline bool CleanerInPreviewMode() { return gCleanerMode == kCleanerModePreview; }
