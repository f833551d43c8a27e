// DPInst's exit code, for the DPInst of a test machine to return: bit 31 says a driver package
// could not be installed (kDpinstPackageFailed), bit 30 that Windows needs a restart, and the three
// low bytes count the packages that failed, that were only staged and that were installed.
#pragma once

#include <cstdint>

#include "install/tool_runner.h"

inline constexpr uint32_t kDpinstNeedsRestart = 0x40000000;

constexpr uint32_t DpinstCounts(uint8_t failed, uint8_t staged, uint8_t installed) {
  return uint32_t{failed} << 16 | uint32_t{staged} << 8 | installed;
}

// The result of a run in which one package could not be installed.
inline constexpr uint32_t kDpinstOnePackageFailed = kDpinstPackageFailed | DpinstCounts(1, 0, 0);
