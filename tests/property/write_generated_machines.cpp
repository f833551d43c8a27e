// Writes machines of the property test's generator as machine files, for checks that read the
// files themselves (the machine-file schema):
//
//   write_generated_machines DIR COUNT
//
// Seeds 1 to COUNT, every other one with the generator's rarer options, each as DIR/seed-N.json.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/sim/machine_file.h"
#include "property/machine_generator.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_generated_machines DIR COUNT\n");
    return 64;
  }
  const std::string folder = argv[1];
  char* end = nullptr;
  const unsigned long long count = std::strtoull(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0') {
    std::fprintf(stderr, "write_generated_machines: COUNT is not a number: %s\n", argv[2]);
    return 64;
  }
  try {
    for (uint64_t seed = 1; seed <= count; ++seed) {
      property::GeneratorOptions options;
      options.oddStoreNames = seed % 2 == 1;
      options.lockedInfBesideSameBase = seed % 2 == 0;
      sim::WriteMachineFile(property::GenerateMachine(seed, options),
                            folder + "/seed-" + std::to_string(seed) + ".json");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "write_generated_machines: %s\n", e.what());
    return 1;
  }
  return 0;
}
