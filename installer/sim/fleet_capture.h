// Captures of a fleet into one shared folder (lodestar64-sim.exe --capture DIR --per-pc): each
// PC writes its own subfolder, named by its host name and the time of the capture, and its
// copies go into the fleet's one copy of each file. --anonymize takes its key from a file or
// from the environment, never from the program.
#pragma once

#include <optional>
#include <string>

#include "platform/sim/machine.h"

namespace fleet {

// The environment variable that may hold the key of --anonymize (the bytes of the key).
inline constexpr const char* kKeyVariable = "LODESTAR64_SIM_KEY";

// "HOST-YYYYMMDD-HHMMSS": the host name with anything but letters, digits, "-", "_" and "."
// made "_" (a name that is a folder name on every system), and the time of the capture.
std::string PerPcFolderName(const std::string& host, const sim::LocalTime& time);

// The key: the bytes of `key_file` (one line end at its end dropped) or, without a file, of the
// environment variable. The reason when there is none or it cannot be read.
struct Key {
  std::string bytes;
  std::string problem;  // empty: the key was read
};
Key ReadKey(const std::optional<std::string>& key_file);

}  // namespace fleet
