// Windows codes the tests name that the port does not define. Where the port defines a code
// (port::ERROR_ACCESS_DENIED, port::CR_REMOVE_VETOED, port::PROCESSOR_ARCHITECTURE_AMD64, ...),
// tests use the port's name.
#pragma once

#include <cstdint>

namespace win_codes {

inline constexpr uint32_t ERROR_CRC = 23;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_CANCELLED = 1223;

// The exit code of a process that ended on an access violation.
inline constexpr uint32_t STATUS_ACCESS_VIOLATION = 0xC0000005;

}  // namespace win_codes
