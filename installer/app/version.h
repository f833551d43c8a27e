// The program's version: one constant for every place that shows it. The build hands in the
// project's version (CMakeLists.txt).
#pragma once

namespace app {

inline constexpr const char* kProgramVersion = LODESTAR_VERSION;

}  // namespace app
