// The machine-file reader on arbitrary bytes: it either gives a machine or throws its one-line
// error, and a machine it gives is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/sim/machine_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Relative mount folders resolve against a folder that does not exist, so that no input
  // depends on what the host happens to hold.
  const std::string base = "/nonexistent-fuzz-base";
  sim::Machine machine;
  try {
    machine = sim::ParseMachine(text, "fuzz", base);
  } catch (const sim::MachineFileError& error) {
    if (std::string_view(error.what()).find('\n') != std::string_view::npos) __builtin_trap();
    return 0;
  }

  const std::string written = sim::SerializeMachine(machine);
  sim::Machine again;
  try {
    again = sim::ParseMachine(written, "written", base);
  } catch (const sim::MachineFileError& error) {
    std::fprintf(stderr, "written machine does not read back: %s\n%s\n", error.what(),
                 written.c_str());
    __builtin_trap();
  }
  if (!(again == machine)) {
    std::fprintf(stderr, "written machine reads back different:\n%s\n", written.c_str());
    __builtin_trap();
  }
  return 0;
}
