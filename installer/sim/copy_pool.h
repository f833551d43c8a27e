// One copy of each file in a fleet folder: the captures of a fleet hold the same INF files (and
// package files) again and again. Each file a capture copied (the files its capture-files.txt
// lists in its subfolders) is kept once, in FLEET/inf-pool/ under the SHA-256 of its bytes, and
// the capture's copy becomes a hard link to it: the capture's folder and its machine.json stay
// as they were, so any reader, older ones too, reads it as before.
//
// Safe to stop at any moment: a pool file is made (linked) before anything refers to it, and a
// capture's copy is replaced by renaming a link of the pool file over it, at once, so every
// copy always has its bytes. Only files a capture listed are replaced, and only by the same
// bytes; anything else in a capture folder is left alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fleet {

inline constexpr const char* kPoolFolder = "inf-pool";

struct PoolResult {
  uint64_t captures = 0;              // capture folders looked at
  uint64_t files = 0;                 // copies looked at
  uint64_t linked = 0;                // copies made links of the pool now
  uint64_t new_in_pool = 0;           // distinct files the pool gained
  uint64_t bytes_freed = 0;           // what the copies linked now had taken apart
  std::vector<std::string> problems;  // a copy left as it is, with the reason
};

// Every capture below `fleet_folder` (as --fleet finds them).
PoolResult PoolFleet(const std::filesystem::path& fleet_folder);
// One capture folder of the fleet (after a capture into the fleet folder).
void PoolCapture(const std::filesystem::path& fleet_folder,
                 const std::filesystem::path& capture_folder, PoolResult& result);

}  // namespace fleet
