// Removing one OEM INF file from the driver store: pnputil on Windows 6 and later, the file's own
// deletion (and del for what is left) before; in preview mode only the command is shown.
#pragma once

#include <string>

#include "diagnostics/run_notes.h"

// DeleteOemInf, telling what became of the file: kRemove (deleted, or its removal started),
// kPreview, or why it was skipped (kUnsafeName, kDelTakesMore, kNameTooLong).
diag::InfVerdict RemoveOemInf(const std::u16string& fullPath, const std::u16string& fileName,
                              const char* encoding);
