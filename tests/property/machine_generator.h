// A seeded generator of random, valid simulated machines for the property test of the removal
// rules: devices of both makers and of others, present and not, composite interfaces, driver
// store INF files of many classes, encodings and names, the package folder, the tools and
// faults. The same seed always gives the same machine.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sim/machine.h"

namespace property {

struct GeneratorOptions {
  // Store INF files whose names a started command line would read differently (blanks, &, %, ^),
  // among them names that begin with the name of another store file.
  bool oddStoreNames = true;
  // Before Windows 6, a qualifying INF that cannot be deleted directly beside an unrelated
  // oemN.x.inf: the del fallback's pattern oemN.* takes the unrelated file too.
  bool lockedInfBesideSameBase = false;
};

// The folder every generated machine keeps its driver package in.
inline constexpr const char16_t* kPackageFolder = u"C:\\Drivers\\Pkg";

sim::Machine GenerateMachine(uint64_t seed, const GeneratorOptions& options);

}  // namespace property
